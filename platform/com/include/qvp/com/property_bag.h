// Property bags: the named values a persistent object loads and saves, in memory or in a profile
// section (integers as integers, everything else as text).
#pragma once

#include <qvp/visibility.h>

#include <map>
#include <string>

#include <qvp/com/variant.h>
#include <qvp/profile.h>

QV_INTERNAL_BEGIN
namespace qvp::com {

// A new bag with one reference. Read of a missing name fails with E_INVALIDARG, as a host's bag does;
// a value is converted to the type preset in the caller's variant (VT_EMPTY: as stored).
IPropertyBag* CreateMemoryPropertyBag() noexcept;
IPropertyBag* CreateProfilePropertyBag(const Profile& aProfile, const std::string& aSection) noexcept;

}  // namespace qvp::com
QV_INTERNAL_END
