// Module file names through dladdr.
#include <qvp/module_path.h>

#include <qvp/module_load.h>

#include <dlfcn.h>

#include <cstdlib>

namespace qvp {

std::string ModuleFileName(const void* aAddress) {
  Dl_info lInfo{};
  if (aAddress == nullptr || dladdr(aAddress, &lInfo) == 0 || lInfo.dli_fname == nullptr) return {};
  // A module loaded through its open file has the descriptor's name: its path is the one checked.
  if (std::string lLoaded = LoadedModulePath(lInfo.dli_fname); !lLoaded.empty()) return lLoaded;
  // dli_fname is the name the loader was given: make it absolute so that folders derived from it do
  // not depend on the current directory.
  char* lReal = realpath(lInfo.dli_fname, nullptr);
  if (lReal == nullptr) return lInfo.dli_fname;
  std::string lName(lReal);
  free(lReal);
  return lName;
}

std::string ParentFolder(const std::string& aPath) {
  size_t lSlash = aPath.rfind('/');
  if (lSlash == std::string::npos) return {};
  return aPath.substr(0, lSlash == 0 ? 1 : lSlash);
}

}  // namespace qvp
