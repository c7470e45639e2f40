// Fuzz target of plain private profile files: any file reads without failing, and a value written
// into it reads back as written while the other sections keep their values.
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>

#include <qvp/private_profile.h>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* aData, size_t aSize) {
  static const std::string sFile = "/tmp/qv-private-profile-fuzz." + std::to_string(getpid()) + ".ini";
  FILE* lFile = fopen(sFile.c_str(), "wb");
  if (lFile == nullptr) return 0;
  fwrite(aData, 1, aSize, lFile);
  fclose(lFile);
  const std::string lBefore = qvp::GetPrivateProfileString("GENERAL", "CONFIG_FILE", "", sFile, 260);
  (void)qvp::GetPrivateProfileInt("GENERAL", "TOP_BOTTOM", 0, sFile);
  const std::string lOther = qvp::GetPrivateProfileString("OTHER", "KEY", "none", sFile);
  if (qvp::WritePrivateProfileString("GENERAL", "TOP_BOTTOM", "1", sFile)) {
    if (qvp::GetPrivateProfileInt("GENERAL", "TOP_BOTTOM", 0, sFile) != 1) abort();
    if (qvp::GetPrivateProfileString("GENERAL", "CONFIG_FILE", "", sFile, 260) != lBefore) abort();
    if (qvp::GetPrivateProfileString("OTHER", "KEY", "none", sFile) != lOther) abort();
  }
  remove(sFile.c_str());
  return 0;
}
