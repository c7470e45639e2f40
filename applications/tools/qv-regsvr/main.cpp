// qv-regsvr: registers the classes of a server module of the binaries folder in the class registry,
// or removes them (-u), by calling the module's own registration entry point.
#include <dlfcn.h>

#include <cstdio>
#include <cstring>
#include <string>

#include <qvp/com/creation.h>

#include "QvProgramOptions.h"

using namespace qvp::com;

namespace {

const char kUsage[] =
    "usage: qv-regsvr [-u] MODULE\n"
    "  Registers the classes of MODULE (a file name in the binaries folder, or a path into it);\n"
    "  -u, --unregister  removes them\n"
    "  --help, --version  this text; the program's and the kit's version\n"
    "exit status: 0 done, 1 the module refused or failed, 2 bad arguments\n";

// The false marks an option without a value, so "--unregister=yes" is refused; 'u' is its short
// form.
const qv_program_options::Program kProgram{"qv-regsvr", kUsage, {{"unregister", false, 'u'}}};

// aFormat must hold exactly two %s, filled with aModule and then aDetail. The caller may swap the
// roles to suit the sentence, as "%s failed in %s" does with entry point and module. The result is
// printed unsigned, giving eight digits such as 0x80004001, and the returned 1 is main's exit
// status.
int Fail(const char* aFormat, const std::string& aModule, const std::string& aDetail, HRESULT aResult) {
  fprintf(stderr, "qv-regsvr: ");
  fprintf(stderr, aFormat, aModule.c_str(), aDetail.c_str());
  fprintf(stderr, " (0x%08X)\n", static_cast<uint32_t>(aResult));
  return 1;
}

}  // namespace

int main(int argc, char** argv) {
  qv_program_options::Arguments lGiven;
  // Parse gives a negative number to go on; zero or more is the exit status to end with.
  if (const int lStatus = qv_program_options::Parse(argc, argv, kProgram, lGiven); lStatus >= 0)
    return lStatus;
  const bool lUnregister = lGiven.Has("--unregister");
  // An empty operand is refused like a missing one, before it can be turned into a path.
  if (lGiven.mOperands.size() != 1 || lGiven.mOperands[0].empty())
    return qv_program_options::UsageError(kProgram.mName, "give one MODULE");
  const char* lModule = lGiven.mOperands[0].c_str();
  const std::string lPath = ServerModulePath(lModule);
  std::string lReason;
  void* lHandle = LoadServerModule(lPath, &lReason);
  if (lHandle == nullptr) return Fail("cannot load %s: %s", lModule, lReason, CO_E_DLLNOTFOUND);
  // The names are looked up as plain text by dlsym, and both entry points are called through the
  // same function type.
  const char* lEntry = lUnregister ? "DllUnregisterServer" : "DllRegisterServer";
  auto lFunction = reinterpret_cast<DllRegisterServerFunction>(dlsym(lHandle, lEntry));
  if (lFunction == nullptr) return Fail("%s has no entry point %s", lModule, lEntry, E_NOTIMPL);
  const HRESULT lResult = lFunction();
  // FAILED looks at the sign, so a non-negative code other than S_OK counts as success.
  if (FAILED(lResult)) return Fail("%s failed in %s", lEntry, lModule, lResult);
  printf("qv-regsvr: %s in %s succeeded\n", lEntry, lModule);
  return 0;
}
