// Fuzz target of the parameter description files: any bytes as a description file, read for a few
// repository identifiers. A failure must be recorded with its code.
#include <cstdint>
#include <cstdlib>
#include <string>

#include "QvParameterRepository.h"
#include "fuzz_input.h"

namespace {

class FuzzRepository : public QvParameterRepository {
 public:
  FuzzRepository() : QvParameterRepository("Described", 3) {
    for (uint32_t lID : {0u, 1u, 0xAu, 0xFFu, 0xFFFFFFFEu}) {
      AddParameter(QvString(std::to_string(lID).c_str()), QV_PARAMETER_INTEGER, int64_t(0), int64_t(1), lID,
                   int64_t(0));
    }
    AddParameter("Automatic", QV_PARAMETER_STRING, QV_PARAMETER_INVALID_VALUE, QvString());
  }

  void Load(const char* aFileName, uint32_t aRepositoryID) {
    QvResult lResult = LoadParameterDescription(aFileName, aRepositoryID);
    if (lResult != QV_RESULT_OK && GetErrorInfo(nullptr) != lResult) abort();
    for (uint32_t i = 0; i < GetParameterCount(); ++i) GetParameterDescriptionByIndex(i).length();
  }
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* aData, size_t aSize) {
  std::string lInput = qvfuzz::WriteInput("descriptions.xml", aData, aSize);

  FuzzRepository lRepository;
  lRepository.Load(lInput.c_str(), QV_PARAMETER_INVALID_VALUE);
  lRepository.Load(lInput.c_str(), 0xFF);
  lRepository.Load(lInput.c_str(), 0x80000000u);
  return 0;
}
