// The terminal host's plug-in interfaces, as the host declares them: plug-ins implement the object,
// provider, transport, window, settings page and view interfaces, the host the connection it hands to
// a view. Each keeps the binary shape of its slots (IUnknown 0-2, then the members in order); slots
// whose use is the host's own are declared with members that do nothing in the plug-ins.
//
// On this platform an abort event is a waitable handle of the process (qvp::Handle, 0 for none) and a
// window is a QWidget.
#pragma once

#include <cstdint>

#include <qvp/com/interfaces.h>
#include <qvp/waitable.h>

class QWidget;

namespace terminal {

using qvp::com::BSTR;
using qvp::com::GUID;
using qvp::com::HRESULT;
using qvp::com::IID;
using qvp::com::IUnknown;

constexpr GUID CATID_TerminalPlugins = qvp::com::MakeGuid("{A0A0F59A-F420-4B68-953A-6723A5F6FA8A}");

constexpr IID IID_ITerminalObject = qvp::com::MakeGuid("{8B1D54F0-4582-475D-9DD6-73FF624E627C}");
constexpr IID IID_ITerminalPlugin = qvp::com::MakeGuid("{D1549C66-BE00-4470-936D-FB1944F4A30A}");
constexpr IID IID_ITransportProvider = qvp::com::MakeGuid("{07501F32-DB1E-4C22-9303-8C0A56B57D31}");
constexpr IID IID_ISettingsPageProvider = qvp::com::MakeGuid("{E8F1F2AC-DB58-4B3B-B5BF-CDFA848A53D1}");
constexpr IID IID_IViewProvider = qvp::com::MakeGuid("{395DC078-AAF1-4EA7-813C-E2DE1B8BBF3F}");
constexpr IID IID_ITransport = qvp::com::MakeGuid("{BF948152-12F0-42B5-AB25-095A9A3D27C9}");
constexpr IID IID_ITerminalWindow = qvp::com::MakeGuid("{7CD2277F-03AA-4F9B-8D09-C825A6CF8206}");
constexpr IID IID_ISettingsPage = qvp::com::MakeGuid("{DD18EE64-DA17-4F15-A7F9-4ECFEC8D96B8}");
constexpr IID IID_ITerminalView = qvp::com::MakeGuid("{F7ED5B8D-B65A-411A-A873-82C40919366A}");

// Interface pointers handed from a plug-in to the host: both blocks come from CoTaskMemAlloc and the
// host frees them; each element carries one reference.
struct ObjectArray {
  uint32_t Count;
  IUnknown** Objects;
};
// Releases every element and frees both blocks (the host's side of the hand-over).
inline void FreeObjectArray(ObjectArray& aArray) {
  for (uint32_t i = 0; aArray.Objects != nullptr && i < aArray.Count; ++i)
    if (aArray.Objects[i] != nullptr) aArray.Objects[i]->Release();
  qvp::com::CoTaskMemFree(aArray.Objects);
  aArray = {0, nullptr};
}

class ITerminalObject : public IUnknown {
 public:
  virtual HRESULT GetId(GUID* aId) = 0;
  virtual HRESULT GetName(BSTR* aName) = 0;

 protected:
  ~ITerminalObject() = default;
};

class ITerminalPlugin : public ITerminalObject {
 protected:
  ~ITerminalPlugin() = default;
};

class ITransportProvider : public IUnknown {
 public:
  virtual HRESULT GetTransports(ObjectArray* aTransports) = 0;

 protected:
  ~ITransportProvider() = default;
};

class ISettingsPageProvider : public IUnknown {
 public:
  virtual HRESULT GetSettingsPages(ObjectArray* aPages) = 0;

 protected:
  ~ISettingsPageProvider() = default;
};

class IViewProvider : public IUnknown {
 public:
  virtual HRESULT GetViews(ObjectArray* aViews) = 0;

 protected:
  ~IViewProvider() = default;
};

class ITransport : public ITerminalObject {
 public:
  virtual HRESULT Open() = 0;
  virtual HRESULT Close() = 0;
  // A plain result: 1 while closed, 0 while open.
  virtual int32_t IsClosed() = 0;
  // *aCount holds the bytes to write and receives those written; aTimeoutMs 0xFFFFFFFF waits without
  // limit; aAbort ends the wait early when it becomes signalled.
  virtual HRESULT Write(const uint8_t* aData, uint32_t* aCount, qvp::Handle aAbort, uint32_t aTimeoutMs) = 0;
  // *aCount holds the buffer size and receives the bytes read.
  virtual HRESULT Read(uint8_t* aBuffer, uint32_t* aCount, qvp::Handle aAbort, uint32_t aTimeoutMs,
                       int16_t aWaitForFull) = 0;

 protected:
  ~ITransport() = default;
};

class ITerminalWindow : public ITerminalObject {
 public:
  // The icon is an opaque pointer of the host's; null when there is none.
  virtual HRESULT GetIcon(void** aIcon) = 0;
  // A child window of aParent, owned by it.
  virtual HRESULT Create(QWidget* aParent, QWidget** aWindow) = 0;

 protected:
  ~ITerminalWindow() = default;
};

class ISettingsPage : public ITerminalWindow {
 public:
  virtual HRESULT GetKind(int32_t* aKind) = 0;
  virtual HRESULT Apply() = 0;

 protected:
  ~ISettingsPage() = default;
};

// The host's side of a view: how it sends, receives and brackets a transfer.
class ITerminalConnection : public IUnknown {
 public:
  virtual HRESULT HostSlot3() = 0;
  virtual HRESULT HostSlot4() = 0;
  virtual HRESULT HostSlot5() = 0;
  virtual HRESULT HostSlot6() = 0;
  virtual HRESULT WriteChar(uint8_t aChar) = 0;
  virtual HRESULT WriteString(const char* aText) = 0;
  virtual HRESULT HostSlot9() = 0;
  virtual HRESULT Write(const uint8_t* aData, uint32_t* aCount, qvp::Handle aAbort, uint32_t aTimeoutMs) = 0;
  virtual HRESULT Read(uint8_t* aBuffer, uint32_t* aCount, qvp::Handle aAbort, uint32_t aTimeoutMs,
                       int16_t aWaitForFull) = 0;
  virtual HRESULT Lock() = 0;
  virtual HRESULT Unlock() = 0;
  virtual HRESULT EndTransfer() = 0;
  virtual HRESULT BeginTransfer() = 0;

 protected:
  ~ITerminalConnection() = default;
};

// A block of the connection's bytes handed to a view: the count first, the bytes second. A non-zero
// flag asks the view to show the block in place of what it showed before; the third field is unused.
struct DataRecord {
  uint32_t Count;
  const uint8_t* Data;
  uint32_t Reserved;
  int16_t Flag;
};

class ITerminalView : public ITerminalWindow {
 public:
  virtual HRESULT Attach(ITerminalConnection* aConnection) = 0;
  virtual HRESULT Stop() = 0;
  virtual HRESULT OnData(const DataRecord* aRecord) = 0;
  virtual HRESULT HostSlot10() = 0;
  virtual HRESULT HostSlot11() = 0;
  virtual HRESULT GetCommandState(uint32_t aCommand, uint32_t* aState) = 0;

 protected:
  ~ITerminalView() = default;
};

}  // namespace terminal
