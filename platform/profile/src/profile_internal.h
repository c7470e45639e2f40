// Look-ups in parsed profile content, shared by the format and the store.
#pragma once

#include <qvp/profile.h>

namespace qvp {

// Matching ignores ASCII case; null when absent.
ProfileSection* FindSection(std::vector<ProfileSection>& aSections, std::string_view aName);
ProfileValue* FindValue(ProfileSection& aSection, std::string_view aName);
// Replaces the value of that name (keeping the stored spelling of the name) or appends it.
void PutValue(ProfileSection& aSection, const ProfileValue& aValue);

}  // namespace qvp
