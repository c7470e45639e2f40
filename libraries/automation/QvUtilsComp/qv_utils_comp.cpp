// QvUtilsComp: the XML document in front of scripts.
#include <QvErrorInfo.h>
#include <QvXMLDocument.h>

#include "xml_document.h"

namespace qvauto {
namespace {

// Lets scripts create, load, walk and write an XML document through an automation object.
// Initialize makes the library document and gives it to the Wrapper base, which owns it. The
// editing and navigation members then act on it through Run or RunNamed, which turn a library
// result into S_OK or recorded error information. The component record at the end ties the class
// to its factory and dispatch table for the module's entry points.
constexpr CLSID CLSID_QvXMLDocument = MakeGuid("{710396FB-E013-4ED3-9769-EB760A2107A5}");
constexpr GUID LIBID_QVUTILSCOMPLib = MakeGuid("{12E018A6-1367-4822-B8CB-70C82E1F17C5}");

class XMLDocument final : public AutoObject<XMLDocument, IQvXMLDocument>, public Wrapper<QvXMLDocument> {
 public:
  static constexpr const char* kClassName = "XMLDocument";
  static constexpr bool kTraces = true;
  static constexpr CLSID kClsid = CLSID_QvXMLDocument;
  static const DispInterface& Table(IQvXMLDocument*) { return XMLDocumentTable(); }

  // Attach registers a document's token with this identity as owner, so it has to be set before
  // Initialize. With no owner recorded, another wrapper could adopt the token and delete the same
  // document.
  XMLDocument() { SetIdentity(Identity()); }
  void FinalRelease() override {
    assert((mObj != nullptr) || (!mDelete));
    // Deletes the document and releases its token while the object is still whole. Wrapper's
    // destructor calls Detach again, which then finds the fields cleared and does nothing.
    Detach();
    AutoObject::FinalRelease();
  }

  // Joins the two bases: Wrapper reports through this, and Fail adds the class and interface ids.
  // Code 28 comes back as 0x8004001C.
  HRESULT SetError(uint32_t aCode, const char* aText) override { return Fail(aCode, aText); }
  // The document's own last error message.
  HRESULT SetStatusError(uint32_t aCode) override {
    if (aCode == 0) return S_OK;
    QvErrorInfo lInfo;
    if (mObj != nullptr) mObj->GetErrorInfo(&lInfo);
    return SetError(aCode, lInfo.mMessage);
  }

  HRESULT GetPrivateHandle(int32_t* aHandle) override { return Wrapper::GetPrivateHandle(aHandle); }
  HRESULT Initialize(BSTR aFileName) override {
    if (aFileName == nullptr) return SetError(kInvalidArgument, "Invalid name");
    // Attach drops the previous document only once it has the new one, so a repeated Initialize
    // replaces it and tokens handed out for the old one stop resolving.
    return Attach(new (__FILE__, __LINE__) QvXMLDocument(QvString(Narrow(aFileName).c_str())), true);
  }
  HRESULT WriteToFile() override {
    return Run([](QvXMLDocument& d) { return d.WriteToFile(); });
  }
  HRESULT LoadDocument() override {
    return Run([](QvXMLDocument& d) { return d.LoadDocument(); });
  }
  HRESULT CreateDocument(BSTR aRoot) override {
    return RunNamed(aRoot, [](QvXMLDocument& d, const QvString& n) { return d.CreateDocument(n, 1, 0); });
  }
  HRESULT get_Name(BSTR* aName) override {
    assert(aName != nullptr && "aName != NULL");
    if (mObj == nullptr) return SetError(kNotInitialized, "Object is not initialized");
    QvString lName;
    const QvResult lResult = mObj->GetName(lName);
    *aName = BstrFromUtf8(lName.c_str());
    return SetStatusError(static_cast<uint32_t>(lResult));
  }
  HRESULT put_Name(BSTR aName) override {
    return RunNamed(aName, [](QvXMLDocument& d, const QvString& n) { return d.SetName(n); });
  }
  HRESULT CreateElement(BSTR aName) override {
    return RunNamed(aName, [](QvXMLDocument& d, const QvString& n) { return d.CreateElement(n); });
  }
  HRESULT DeleteElement() override {
    return Run([](QvXMLDocument& d) { return d.DeleteElement(); });
  }
  HRESULT GotoElement(BSTR aName) override {
    return RunNamed(aName, [](QvXMLDocument& d, const QvString& n) { return d.GotoElement(n); });
  }
  HRESULT GotoFirstChild() override {
    return Run([](QvXMLDocument& d) { return d.GotoFirstChild(); });
  }
  HRESULT GotoLastChild() override {
    return Run([](QvXMLDocument& d) { return d.GotoLastChild(); });
  }
  HRESULT GotoNextElement() override {
    return Run([](QvXMLDocument& d) { return d.GotoNextElement(); });
  }
  HRESULT GotoParentElement() override {
    return Run([](QvXMLDocument& d) { return d.GotoParentElement(); });
  }
  HRESULT GotoPreviousElement() override {
    return Run([](QvXMLDocument& d) { return d.GotoPreviousElement(); });
  }
  HRESULT get_HasChildElements(int32_t* aResult) override {
    assert(aResult != nullptr && "aResult != NULL");
    // The answer is a plain truth value with no status to translate, so this bypasses Run. The
    // output stays untouched when there is no document.
    if (mObj == nullptr) return SetError(kNotInitialized, "Object is not initialized");
    *aResult = mObj->HasChildElements() ? 1 : 0;
    return S_OK;
  }

 private:
  template <class F>
  HRESULT Run(F aStep) {
    // Testing mObj directly is enough because this class attaches only documents it owns, never
    // borrowed ones.
    if (mObj == nullptr) return SetError(kNotInitialized, "Object is not initialized");
    return SetStatusError(static_cast<uint32_t>(aStep(*mObj)));
  }
  // The text first, then the document.
  template <class F>
  HRESULT RunNamed(BSTR aName, F aStep) {
    // A null name on an uninitialised object therefore reports 18, not 28.
    if (aName == nullptr) return SetError(kInvalidArgument, "Invalid name");
    const QvString lName(Narrow(aName).c_str());
    return Run([&](QvXMLDocument& d) { return aStep(d, lName); });
  }
};

const Component& UtilsComponent() {
  // Built on the first call and kept, so the entry points all work from one record.
  static const Component lComponent{"QvUtilsComp",
                                    LIBID_QVUTILSCOMPLib,
                                    {ClassOf<XMLDocument>("QvXMLDocument", XMLDocumentTable())},
                                    {},
                                    reinterpret_cast<const void*>(&UtilsComponent)};
  return lComponent;
}

}  // namespace
}  // namespace qvauto

QVAUTO_MODULE(qvauto::UtilsComponent, "QvUtilsComp")
