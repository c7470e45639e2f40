// qv-regsvr: registers the classes of a server module of the binaries folder in the class registry,
// or removes them (-u), by calling the module's own registration entry point.
#include <dlfcn.h>

#include <cstdio>
#include <cstring>
#include <string>

#include <qvp/com/creation.h>

using namespace qvp::com;

namespace {

const char kUsage[] =
    "usage: qv-regsvr [-u] MODULE\n"
    "  Registers the classes of MODULE (a file name in the binaries folder, or a path into it);\n"
    "  -u removes them. Exit status: 0 done, 1 the module refused or failed, 2 bad arguments.\n";

int Fail(const char* aFormat, const std::string& aModule, const std::string& aDetail, HRESULT aResult) {
  fprintf(stderr, "qv-regsvr: ");
  fprintf(stderr, aFormat, aModule.c_str(), aDetail.c_str());
  fprintf(stderr, " (0x%08X)\n", static_cast<uint32_t>(aResult));
  return 1;
}

}  // namespace

int main(int argc, char** argv) {
  bool lUnregister = false;
  const char* lModule = nullptr;
  for (int i = 1; i < argc; ++i) {
    if (strcmp(argv[i], "--help") == 0 || strcmp(argv[i], "-h") == 0) {
      fputs(kUsage, stdout);
      return 0;
    }
    if (strcmp(argv[i], "-u") == 0 && !lUnregister && lModule == nullptr) {
      lUnregister = true;
    } else if (argv[i][0] != '-' && argv[i][0] != '\0' && lModule == nullptr) {
      lModule = argv[i];
    } else {
      fputs(kUsage, stderr);
      return 2;
    }
  }
  if (lModule == nullptr) {
    fputs(kUsage, stderr);
    return 2;
  }
  const std::string lPath = ServerModulePath(lModule);
  std::string lReason;
  void* lHandle = LoadServerModule(lPath, &lReason);
  if (lHandle == nullptr) return Fail("cannot load %s: %s", lModule, lReason, CO_E_DLLNOTFOUND);
  const char* lEntry = lUnregister ? "DllUnregisterServer" : "DllRegisterServer";
  auto lFunction = reinterpret_cast<DllRegisterServerFunction>(dlsym(lHandle, lEntry));
  if (lFunction == nullptr) return Fail("%s has no entry point %s", lModule, lEntry, E_NOTIMPL);
  const HRESULT lResult = lFunction();
  if (FAILED(lResult)) return Fail("%s failed in %s", lEntry, lModule, lResult);
  printf("qv-regsvr: %s in %s succeeded\n", lEntry, lModule);
  return 0;
}
