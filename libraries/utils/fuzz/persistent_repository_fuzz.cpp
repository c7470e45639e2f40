// Fuzz target of the parameter XML: any bytes as a settings file, loaded into repositories of every
// parameter type, grouped and not, at the root and one level down, then saved, written and read back.
// A failed load must be recorded with its code and leave the cursor where the load started.
#include <cstdint>
#include <cstdlib>
#include <string>

#include "QvPersistentRepository.h"
#include "QvXMLDocument.h"
#include "fuzz_input.h"

namespace {

class FuzzRepository : public QvPersistentRepository {
 public:
  FuzzRepository(const char* aName, uint32_t aID, bool aGrouped) : QvPersistentRepository(aName, aID) {
    AddParameter("Name", QV_PARAMETER_STRING, 0, QvString("none"));
    AddParameter("Width", QV_PARAMETER_INTEGER, int64_t(0), int64_t(4096), 1, int64_t(640));
    AddParameter("Gain (dB)", QV_PARAMETER_FLOATING_POINT, -10.0, 10.0, 2, 0.0);
    AddParameter("Enabled", QV_PARAMETER_BOOL, int64_t(0), int64_t(1), 3, int64_t(0));
    AddParameter("Mode", QV_PARAMETER_ENUM, 4, QvString("Off"));
    for (const char* lText : {"Off", "On", "Auto"}) AddEnumParameterValue(4u, lText);
    AddParameter("Exposure", QV_PARAMETER_FLOAT, 0.0, 1000.0, 5, 10.0);
    AddParameter("Packet Size", QV_PARAMETER_INTEGER_7, int64_t(0), int64_t(9000), 6, int64_t(1500));
    AddParameter("Status", QV_PARAMETER_INTEGER, int64_t(0), int64_t(100), 7, int64_t(0));
    SetPersistent(7, false);
    AddParameter("Serial/Number", QV_PARAMETER_STRING, 8, QvString("SN-1"));
    SetReadOnly(8, true);
    AddParameter("Offset", QV_PARAMETER_INTEGER, INT64_MIN, INT64_MAX, 0xFFFFFFFEu, int64_t(0));
    AddParameter("Key", QV_PARAMETER_STRING, 9, QvString("k"));
    SetMandatory(9, aID == 13);
    GroupParametersInXML(aGrouped);
  }
};

void Load(QvXMLDocument& aDocument, FuzzRepository& aRepository) {
  QvString lBefore;
  aDocument.GetName(lBefore);
  QvResult lResult = aRepository.LoadFromXML(aDocument);
  QvString lAfter;
  aDocument.GetName(lAfter);
  if (lResult != QV_RESULT_OK && aRepository.GetErrorInfo(nullptr) != lResult) abort();
  if (lBefore != lAfter) abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* aData, size_t aSize) {
  std::string lInput = qvfuzz::WriteInput("input.xml", aData, aSize);

  QvXMLDocument lDocument(lInput.c_str());
  if (lDocument.LoadDocument() != QV_RESULT_OK) return 0;
  FuzzRepository lCamera("Camera", 7, true);
  FuzzRepository lPlain("Camera", 7, false);
  FuzzRepository lUnnumbered("Camera", 13, true);
  Load(lDocument, lCamera);
  Load(lDocument, lPlain);
  Load(lDocument, lUnnumbered);
  if (lDocument.GotoFirstChild() == QV_RESULT_OK) {
    Load(lDocument, lCamera);
    Load(lDocument, lPlain);
    lDocument.GotoParentElement();
  }

  // Whatever was loaded is saved next to what the file holds, written and read back.
  lCamera.SaveToXML(lDocument);
  lPlain.SaveToXML(lDocument);
  if (lDocument.WriteToFile() != QV_RESULT_OK) return 0;
  QvXMLDocument lAgain(lInput.c_str());
  if (lAgain.LoadDocument() == QV_RESULT_OK) Load(lAgain, lCamera);
  return 0;
}
