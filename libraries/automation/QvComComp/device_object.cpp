// The device object of QvComComp: one QvDevice in front of scripts, with its connection through a
// configuration object, its settings, port transfers, serial bridge and the extensions' plain members.
#include <cstring>
#include <algorithm>
#include <initializer_list>
#include <new>
#include <string>
#include <vector>

#include <QvChannel.h>
#include <QvConfig.h>
#include <QvDevice.h>
#include <QvErrorInfo.h>

#include "com_comp.h"

namespace qvauto {

// DeviceTable() ties the interface's name and IID to its member list; Device::Table hands it to
// the automation base.
QVAUTO_DEFINE_TABLE(DeviceTable, "IQvDevice", IID_IQvDevice, QVAUTO_IQVDEVICE_MEMBERS)

namespace {

// A value that must fit the narrower type the library takes, with the name it is refused by. A setting
// that does not fit is refused rather than cut to its low bits: the cut value would be another setting
// than the one the script asked for (a delay of 65536 would become 0), written without a word.
struct Narrowed {
  // Kept signed, as the script gave it, so that Fits can refuse a negative value before any cast
  // turns it into a large positive one.
  int32_t mValue;
  // The width of the library's parameter in bits, 8 or 16 in this code. It has to stay below 32,
  // because Fits shifts 1u by it.
  uint32_t mBits;
  // Not copied: the callers pass string literals, which outlive the check.
  const char* mText;
};

// Nearly every scripted member goes through Run, which fetches the QvDevice or refuses the call.
// The member then checks its arguments, calls the library with locals of the library's own types,
// copies those to the script's 32-bit outputs and turns the QvResult into an HRESULT with
// SetStatusError. Status and Value shorten the two commonest forms. The only state this class adds
// to its bases is mConfigToken, which must not outlive the device whose configuration it stands
// for.
class Device final : public AutoObject<Device, IQvDevice>, public Wrapper<QvDevice> {
 public:
  static constexpr const char* kClassName = "Device";
  static constexpr bool kTraces = true;
  static constexpr CLSID kClsid = CLSID_QvDevice;
  // The argument is not read. Its type alone tells which interface's table is wanted.
  static const DispInterface& Table(IQvDevice*) { return DeviceTable(); }

  // The wrapper gets the same identity that GetConfig later registers with the lent configuration
  // handle.
  Device() { SetIdentity(Identity()); }
  // FinalRelease has to run first, since its Detach is what lets go of the library object.
  // Destroying a Device by another path while it still holds one trips this assertion.
  ~Device() override { assert(mObj == nullptr); }

  // The base is set up first, and its failure is returned before any QvDevice is created, so there
  // is nothing to undo on that path.
  HRESULT FinalConstruct() {
    if (HRESULT lResult = AutoObject::FinalConstruct(); FAILED(lResult)) return lResult;
    // This form of new passes the source file and line on to the allocation function. The device
    // goes straight to the wrapper, which holds it until Detach or a successful SetPrivateHandle.
    return Attach(new (__FILE__, __LINE__) QvDevice(), true);
  }
  void FinalRelease() override {
    // The token goes before Detach because it refers to a configuration that lives inside the
    // device. In the reverse order a configuration object could still resolve the handle to memory
    // of a device that is already gone.
    ReleaseConfigToken();
    Detach();
    AutoObject::FinalRelease();
  }

  // The refusals made in this class and the library's failures both end here, so scripts see them
  // in one form.
  HRESULT SetError(uint32_t aCode, const char* aText) override { return Fail(aCode, aText); }
  // The device's own last error message.
  HRESULT SetStatusError(uint32_t aCode) override {
    // Code 0 is the library's success. The error information is not read then, so a message left
    // from an earlier failure cannot leak into a successful call.
    if (aCode == 0) return S_OK;
    // The message is fetched from the device now, not when the call failed. Call this directly
    // after the failed library call, before another call on the same device can replace the
    // message. Without a device, lInfo keeps the state its constructor gave it.
    QvErrorInfo lInfo;
    if (const QvDevice* lDevice = Object(); lDevice != nullptr) lDevice->GetErrorInfo(&lInfo);
    return SetError(aCode, lInfo.mMessage);
  }

  // The flags answer without a library object.
  HRESULT get_FLAG_COMMAND_ONLY(int32_t* aVal) override { return Flag(aVal, QvDevice::FLAG_COMMAND_ONLY); }
  HRESULT get_FLAG_SET_IP_ON_CONNECT(int32_t* aVal) override {
    return Flag(aVal, QvDevice::FLAG_SET_IP_ON_CONNECT);
  }
  HRESULT get_FLAG_MULTICAST_NO_DATA(int32_t* aVal) override {
    return Flag(aVal, QvDevice::FLAG_MULTICAST_NO_DATA);
  }
  HRESULT get_FLAG_NO_DATA_LINK_CHECK_ON_ERROR(int32_t* aVal) override {
    return Flag(aVal, QvDevice::FLAG_NO_DATA_LINK_CHECK_ON_ERROR);
  }
  HRESULT GetPrivateHandle(int32_t* aHandle) override { return Wrapper::GetPrivateHandle(aHandle); }
  HRESULT SetPrivateHandle(int32_t aHandle, int32_t aDelete) override {
    // The pointer is remembered because the result code alone does not tell whether the device was
    // exchanged. Comparing mObj before and after does, whatever the wrapper returned.
    QvDevice* lBefore = mObj;
    const HRESULT lResult = Wrapper::SetPrivateHandle(aHandle, aDelete);
    // Configuration objects lent the previous device's configuration read as not initialised now.
    if (mObj != lBefore) ReleaseConfigToken();
    return lResult;
  }

  // The other members need the library object.
  HRESULT get_IsConnected(int32_t* aVal) override {
    // Truth is handed out as 1 or 0 here and in the other yes/no members, not as the -1 that
    // VARIANT_TRUE uses. A script should test for non-zero rather than compare with -1.
    return Value(aVal, [](QvDevice& d) { return d.IsConnected() ? 1 : 0; });
  }
  HRESULT get_Config(IUnknown** aVal) override {
    // get_Config and get_Config2 differ only in the pointer type they return; the template
    // GetConfig deduces it from aVal, so both lend the same handle.
    return Run([&](QvDevice& d) { return GetConfig(d, aVal); });
  }
  HRESULT get_Config2(IQvConfig** aVal) override {
    return Run([&](QvDevice& d) { return GetConfig(d, aVal); });
  }
  HRESULT get_IsStatusChanged(int32_t* aVal) override {
    return Value(aVal, [](QvDevice& d) { return d.GetChangedStatus() ? 1 : 0; });
  }
  HRESULT get_DataGenEnable(int32_t* aVal) override {
    return Run([&](QvDevice& d) {
      // The local starts as false and is copied out even when the call fails. The getters below
      // follow the same pattern, so after an error the script finds defined values rather than
      // leftovers, and must go by the result to tell a real 0 from a failure.
      bool lOn = false;
      const QvResult lResult = d.GetDataGenEnable(&lOn);
      *aVal = lOn ? 1 : 0;
      return SetStatusError(lResult);
    });
  }
  HRESULT put_DataGenEnable(int32_t aVal) override {
    return Status([&](QvDevice& d) { return d.SetDataGenEnable(aVal != 0); });
  }
  HRESULT GetId(int32_t* aDevId, int32_t* aModId, int32_t* aSubId) override {
    return Run([&](QvDevice& d) {
      uint8_t lDevice = 0, lModule = 0, lSub = 0;
      // The null in the last place leaves out the fourth value, for which this interface has no
      // output.
      const QvResult lResult = d.GetId(&lDevice, &lModule, &lSub, nullptr);
      *aDevId = lDevice;
      *aModId = lModule;
      *aSubId = lSub;
      return SetStatusError(lResult);
    });
  }
  HRESULT get_PacketSize(int32_t* aVal) override {
    return Run([&](QvDevice& d) {
      uint32_t lSize = 0;
      const QvResult lResult = d.GetPacketSize(&lSize);
      Put(aVal, lSize);
      return SetStatusError(lResult);
    });
  }
  HRESULT put_PacketSize(int32_t aVal) override {
    // The value is passed on bit for bit without a range check here, so -1 arrives as 4294967295
    // and the library decides whether to accept it. The time-outs and the retry count below are
    // handled alike.
    return Status([&](QvDevice& d) { return d.SetPacketSize(U(aVal)); });
  }
  HRESULT get_AnswerTimeOut(int32_t* aVal) override {
    return Value(aVal, [](QvDevice& d) { return d.GetAnswerTimeOut(); });
  }
  HRESULT put_AnswerTimeOut(int32_t aVal) override {
    return Status([&](QvDevice& d) { return d.SetAnswerTimeOut(U(aVal)); });
  }
  HRESULT get_FirstPacketTimeOut(int32_t* aVal) override {
    return Value(aVal, [](QvDevice& d) { return d.GetFirstPacketTimeOut(); });
  }
  HRESULT put_FirstPacketTimeOut(int32_t aVal) override {
    return Status([&](QvDevice& d) { return d.SetFirstPacketTimeOut(U(aVal)); });
  }
  HRESULT get_PacketTimeOut(int32_t* aVal) override {
    return Value(aVal, [](QvDevice& d) { return d.GetPacketTimeOut(); });
  }
  HRESULT put_PacketTimeOut(int32_t aVal) override {
    return Status([&](QvDevice& d) { return d.SetPacketTimeOut(U(aVal)); });
  }
  HRESULT get_RequestTimeOut(int32_t* aVal) override {
    return Value(aVal, [](QvDevice& d) { return d.GetRequestTimeOut(); });
  }
  HRESULT put_RequestTimeOut(int32_t aVal) override {
    // Unlike the other time-outs, this one is written through the general parameter call, while
    // its getter uses a named method.
    return Status([&](QvDevice& d) { return d.SetParameter(device_parameter::REQUEST_TIMEOUT, U(aVal)); });
  }
  HRESULT Connect(IUnknown* aConfig, int32_t aIndex, int32_t aFlags) override {
    // Connect and Connect2 share ConnectTo. An IQvConfig pointer converts to IUnknown, and
    // ConnectTo queries for IQvConfig again in either case, so both give the same errors.
    return Run([&](QvDevice& d) { return ConnectTo(d, aConfig, aIndex, U(aFlags)); });
  }
  HRESULT Connect2(IQvConfig* aConfig, int32_t aIndex, int32_t aFlags) override {
    return Run([&](QvDevice& d) { return ConnectTo(d, aConfig, aIndex, U(aFlags)); });
  }
  HRESULT Disconnect() override {
    return Status([](QvDevice& d) { return d.Disconnect(); });
  }
  HRESULT ConfigPort(int32_t aPort, BSTR aConfig) override {
    return Run([&](QvDevice& d) {
      // A null BSTR is refused before Narrow sees it. An empty but non-null string still goes to
      // the library.
      if (aConfig == nullptr) return SetError(kInvalidArgument, "Invalid config");
      // The narrowed text is a temporary that lives until the end of this full expression, so the
      // pointer from c_str stays valid throughout the library call. Storing that pointer in a
      // variable first would leave it dangling.
      return SetStatusError(d.ConfigPort(U(aPort), QvString(Narrow(aConfig).c_str())));
    });
  }
  HRESULT ResetAnswerQueue(int32_t aPort) override {
    return Status([&](QvDevice& d) { return d.ResetAnswerQueue(U(aPort)); });
  }
  HRESULT FlushData(IUnknown* aChannel) override {
    return Run([&](QvDevice& d) { return FlushChannel(d, aChannel); });
  }
  HRESULT FlushData2(IQvChannel* aChannel) override {
    return Run([&](QvDevice& d) { return FlushChannel(d, aChannel); });
  }
  HRESULT Reset() override {
    return Status([](QvDevice& d) { return d.Reset(); });
  }
  HRESULT ResetLink() override {
    return Status([](QvDevice& d) { return d.ResetLink(); });
  }
  HRESULT ResetModule() override {
    return Status([](QvDevice& d) { return d.ResetModule(); });
  }
  HRESULT WriteGPIO(int32_t aSet, int32_t aClear) override { return WriteOutputs(aSet, aClear, false); }
  HRESULT WriteGPIOBroadcast(int32_t aSet, int32_t aClear) override {
    return WriteOutputs(aSet, aClear, true);
  }
  HRESULT ReadGPIO(int32_t* aCtrl, int32_t* aIn) override {
    return Run([&](QvDevice& d) {
      uint16_t lControl = 0, lInputs = 0;
      const QvResult lResult = d.ReadGPIO(&lControl, &lInputs);
      *aCtrl = lControl;
      *aIn = lInputs;
      return SetStatusError(lResult);
    });
  }
  HRESULT GetPulseGenerator(int32_t aIndex, int32_t* aDelay, int32_t* aWidth, int32_t* aGranularity,
                            int32_t* aPeriodic, int32_t* aLevelTriggered) override {
    return Run([&](QvDevice& d) {
      // The locals have the exact widths the library writes. Passing the script's int32_t pointers
      // instead would leave their upper bytes unset.
      uint16_t lDelay = 0, lWidth = 0;
      uint8_t lGranularity = 0;
      bool lPeriodic = false, lLevel = false;
      // The type of the last pointer selects the library's overload: a bool* reads the level flag
      // here, while GetPulseGenerator2 passes a uint8_t* and reads the trigger mode.
      const QvResult lResult = d.GetPulseGenerator(static_cast<uint16_t>(aIndex), &lDelay, &lWidth,
                                                   &lGranularity, &lPeriodic, &lLevel);
      *aDelay = lDelay;
      *aWidth = lWidth;
      *aGranularity = lGranularity;
      *aPeriodic = lPeriodic ? 1 : 0;
      *aLevelTriggered = lLevel ? 1 : 0;
      return SetStatusError(lResult);
    });
  }
  HRESULT SetPulseGenerator(int32_t aIndex, int32_t aDelay, int32_t aWidth, int32_t aGranularity,
                            int32_t aPeriodic, int32_t aLevelTriggered) override {
    return Run([&](QvDevice& d) {
      // The settings are checked together before the library is called, so a refused call changes
      // nothing on the device. The first value that does not fit names the error: a delay of 65536
      // with a granularity of 300 reports the delay.
      if (HRESULT r = Fits({{aDelay, 16, "Invalid delay"},
                            {aWidth, 16, "Invalid width"},
                            {aGranularity, 8, "Invalid granularity"}});
          r != S_OK)
        return r;
      // The comparison with 0 makes the last argument a bool, which selects the level flag
      // overload. Any non-zero input, 2 for instance, counts as true.
      return SetStatusError(d.SetPulseGenerator(
          static_cast<uint16_t>(aIndex), static_cast<uint16_t>(aDelay), static_cast<uint16_t>(aWidth),
          static_cast<uint8_t>(aGranularity), aPeriodic != 0, aLevelTriggered != 0));
    });
  }
  HRESULT SetPulseGenerator2(int32_t aIndex, int32_t aDelay, int32_t aWidth, int32_t aGranularity,
                             int32_t aPeriodic, int32_t aTriggerMode) override {
    return Run([&](QvDevice& d) {
      if (HRESULT r = Fits({{aDelay, 16, "Invalid delay"},
                            {aWidth, 16, "Invalid width"},
                            {aGranularity, 8, "Invalid granularity"},
                            {aTriggerMode, 8, "Invalid trigger mode"}});
          r != S_OK)
        return r;
      // The cast to uint8_t does more than narrow: it selects the trigger mode overload. Replacing
      // it with a comparison would call the bool overload and reduce mode 2 to true.
      return SetStatusError(d.SetPulseGenerator(
          static_cast<uint16_t>(aIndex), static_cast<uint16_t>(aDelay), static_cast<uint16_t>(aWidth),
          static_cast<uint8_t>(aGranularity), aPeriodic != 0, static_cast<uint8_t>(aTriggerMode)));
    });
  }
  HRESULT GetPulseGenerator2(int32_t aIndex, int32_t* aDelay, int32_t* aWidth, int32_t* aGranularity,
                             int32_t* aPeriodic, int32_t* aTriggerMode) override {
    return Run([&](QvDevice& d) {
      uint16_t lDelay = 0, lWidth = 0;
      uint8_t lGranularity = 0, lMode = 0;
      bool lPeriodic = false;
      const QvResult lResult = d.GetPulseGenerator(static_cast<uint16_t>(aIndex), &lDelay, &lWidth,
                                                   &lGranularity, &lPeriodic, &lMode);
      *aDelay = lDelay;
      *aWidth = lWidth;
      *aGranularity = lGranularity;
      *aPeriodic = lPeriodic ? 1 : 0;
      *aTriggerMode = lMode;
      return SetStatusError(lResult);
    });
  }
  HRESULT SetGPIOLookUpTable(BSTR aProgram) override {
    return Run([&](QvDevice& d) {
      if (aProgram == nullptr) return SetError(kInvalidArgument, "Invalid program");
      return SetStatusError(d.SetGPIOLookUpTable(QvString(Narrow(aProgram).c_str())));
    });
  }
  HRESULT SetGPIOConfiguration(int32_t aLI0, int32_t aLI1, int32_t aLI2, int32_t aLI3, int32_t aLI4,
                               int32_t aLI5, int32_t aLI6, int32_t aLI7) override {
    // Collecting the arguments in an array lets Bytes deduce the count from its type. The order
    // here must match the order in which v is passed on below.
    const int32_t lIn[] = {aLI0, aLI1, aLI2, aLI3, aLI4, aLI5, aLI6, aLI7};
    return Run([&](QvDevice& d) {
      uint8_t v[8];
      // v is uninitialised, and after a refusal it is filled only up to the offending value. It
      // may therefore be used only once Bytes has returned S_OK.
      if (HRESULT r = Bytes(lIn, v, "Invalid input selection"); r != S_OK) return r;
      return SetStatusError(d.SetGPIOConfiguration(v[0], v[1], v[2], v[3], v[4], v[5], v[6], v[7]));
    });
  }
  HRESULT GetGPIOConfiguration(int32_t* aLI0, int32_t* aLI1, int32_t* aLI2, int32_t* aLI3, int32_t* aLI4,
                               int32_t* aLI5, int32_t* aLI6, int32_t* aLI7) override {
    // The array holds the script's output pointers in the library's order, so that entry i of v
    // goes to output i. The lambda may capture it by reference because Run calls the lambda before
    // it returns.
    int32_t* const lOut[] = {aLI0, aLI1, aLI2, aLI3, aLI4, aLI5, aLI6, aLI7};
    return Run([&](QvDevice& d) {
      uint8_t v[8] = {};
      const QvResult lResult = d.GetGPIOConfiguration(&v[0], &v[1], &v[2], &v[3], &v[4], &v[5], &v[6], &v[7]);
      for (size_t i = 0; i < 8; ++i) *lOut[i] = v[i];
      return SetStatusError(lResult);
    });
  }
  HRESULT SetGPIOFunction(int32_t aGPIO0, int32_t aGPIO1, int32_t aGPIO2, int32_t aGPIO3) override {
    // Only four functions are given here, but SetFunctions still writes sixteen: the other twelve
    // go to the library as 0. A script that has set those with SetGPIOFunction2 has to use that
    // member again to keep them.
    const int32_t lIn[] = {aGPIO0, aGPIO1, aGPIO2, aGPIO3};
    return SetFunctions(lIn);
  }
  HRESULT SetGPIOFunction2(int32_t aGPIO0, int32_t aGPIO1, int32_t aGPIO2, int32_t aGPIO3, int32_t aGPIO4,
                           int32_t aGPIO5, int32_t aGPIO6, int32_t aGPIO7, int32_t aGPIO8, int32_t aGPIO9,
                           int32_t aGPIO10, int32_t aGPIO11, int32_t aCC1, int32_t aCC2, int32_t aCC3,
                           int32_t aCC4) override {
    // The four CC values follow the twelve GPIO values, so they take places 12 to 15 in
    // SetFunctions. GetGPIOFunction2 reads them back from the same places.
    const int32_t lIn[] = {aGPIO0, aGPIO1, aGPIO2,  aGPIO3,  aGPIO4, aGPIO5, aGPIO6, aGPIO7,
                           aGPIO8, aGPIO9, aGPIO10, aGPIO11, aCC1,   aCC2,   aCC3,   aCC4};
    return SetFunctions(lIn);
  }
  HRESULT GetGPIOFunction(int32_t* aGPIO0, int32_t* aGPIO1, int32_t* aGPIO2, int32_t* aGPIO3) override {
    int32_t* const lOut[] = {aGPIO0, aGPIO1, aGPIO2, aGPIO3};
    return Run([&](QvDevice& d) {
      // The getter asks for four values through a shorter call, whereas the setter with four
      // arguments passes sixteen.
      uint8_t v[4] = {};
      const QvResult lResult = d.GetGPIOFunction(&v[0], &v[1], &v[2], &v[3]);
      for (size_t i = 0; i < 4; ++i) *lOut[i] = v[i];
      return SetStatusError(lResult);
    });
  }
  HRESULT GetGPIOFunction2(int32_t* aGPIO0, int32_t* aGPIO1, int32_t* aGPIO2, int32_t* aGPIO3,
                           int32_t* aGPIO4, int32_t* aGPIO5, int32_t* aGPIO6, int32_t* aGPIO7,
                           int32_t* aGPIO8, int32_t* aGPIO9, int32_t* aGPIO10, int32_t* aGPIO11,
                           int32_t* aCC1, int32_t* aCC2, int32_t* aCC3, int32_t* aCC4) override {
    int32_t* const lOut[] = {aGPIO0, aGPIO1, aGPIO2,  aGPIO3,  aGPIO4, aGPIO5, aGPIO6, aGPIO7,
                             aGPIO8, aGPIO9, aGPIO10, aGPIO11, aCC1,   aCC2,   aCC3,   aCC4};
    return Run([&](QvDevice& d) {
      uint8_t v[16] = {};
      const QvResult lResult =
          d.GetGPIOFunction(&v[0], &v[1], &v[2], &v[3], &v[4], &v[5], &v[6], &v[7], &v[8], &v[9], &v[10],
                            &v[11], &v[12], &v[13], &v[14], &v[15]);
      for (size_t i = 0; i < 16; ++i) *lOut[i] = v[i];
      return SetStatusError(lResult);
    });
  }
  HRESULT get_IsMulticastSlave(int32_t* aVal) override {
    // Whether the device takes part in a group's stream as a slave, the one that another host controls:
    // what the property's name asks, not whether the device is connected, which IsConnected answers.
    return Value(aVal, [](QvDevice& d) {
      // Both conditions are needed. Mode 1 with the master parameter set gives 0, mode 1 without
      // it gives 1, and in another mode the result is 0 without the second parameter being read.
      return d.GetParameterInt(device_parameter::DATA_SENDING_MODE) == 1 &&
                     !d.GetParameterBool(device_parameter::DATA_SENDING_MODE_MASTER)
                 ? 1
                 : 0;
    });
  }
  HRESULT SendCommand(int32_t aPort, BSTR aCmd, int32_t aInfo) override {
    return Run([&](QvDevice& d) { return SendText(d, U(aPort), aCmd, U(aInfo)); });
  }
  HRESULT ReceiveAnswer(int32_t aPort, int32_t aSize, int32_t aInfo, BSTR* lOut) override {
    return Run([&](QvDevice& d) { return ReceiveText(d, U(aPort), aSize, U(aInfo), lOut); });
  }
  HRESULT SendCommandBin(int32_t aPort, SAFEARRAY* aData, int32_t aSize, int32_t aInfo) override {
    return Run([&](QvDevice& d) { return SendBytes(d, U(aPort), aData, aSize, U(aInfo)); });
  }
  HRESULT ReceiveAnswerBin(int32_t aPort, SAFEARRAY** aData, int32_t* aSize, int32_t aInfo) override {
    // The array is passed by value, so the answer is written into the one the script supplied; it
    // is never replaced or resized. aSize goes in as the space to use and comes back as the
    // library's count.
    return Run([&](QvDevice& d) { return ReceiveBytes(d, U(aPort), *aData, aSize, U(aInfo)); });
  }
  HRESULT EnableSystemSerialPort(int32_t aPort, uint16_t aSystemPort, BSTR aConfig) override {
    return Run([&](QvDevice& d) {
      if (aConfig == nullptr) return SetError(kInvalidArgument, "Invalid config");
      return SetStatusError(d.EnableSystemSerialPort(U(aPort), aSystemPort, Narrow(aConfig).c_str()));
    });
  }
  HRESULT DisableSystemSerialPort() override {
    return Status([](QvDevice& d) { return d.DisableSystemSerialPort(); });
  }
  HRESULT get_SystemSerialPortEnabled(int32_t* aVal) override {
    return Value(aVal, [](QvDevice& d) { return d.IsSystemSerialPortEnabled() ? 1 : 0; });
  }
  HRESULT get_PulseGeneratorCount(int32_t* aVal) override {
    return Value(aVal, [](QvDevice& d) { return d.GetPulseGeneratorCount(); });
  }
  HRESULT get_SupportsDebouncing(int32_t* aVal) override {
    return Value(aVal, [](QvDevice& d) { return d.SupportsDebouncing() ? 1 : 0; });
  }
  HRESULT SetDebouncing(int32_t aInput0, int32_t aInput1) override {
    // The two inputs not named here are sent as 0, so this call also overwrites what
    // SetDebouncingEx may have set for them.
    const int32_t lIn[] = {aInput0, aInput1};
    return SetDebouncingOf(lIn);
  }
  HRESULT SetDebouncingEx(int32_t aInput0, int32_t aInput1, int32_t aInput2, int32_t aInput3) override {
    const int32_t lIn[] = {aInput0, aInput1, aInput2, aInput3};
    return SetDebouncingOf(lIn);
  }
  HRESULT GetDebouncing(int32_t* aInput0, int32_t* aInput1) override {
    return Run([&](QvDevice& d) {
      uint16_t v[2] = {};
      const QvResult lResult = d.GetDebouncing(&v[0], &v[1]);
      *aInput0 = v[0];
      *aInput1 = v[1];
      return SetStatusError(lResult);
    });
  }
  HRESULT GetDebouncingEx(int32_t* aInput0, int32_t* aInput1, int32_t* aInput2, int32_t* aInput3) override {
    int32_t* const lOut[] = {aInput0, aInput1, aInput2, aInput3};
    return Run([&](QvDevice& d) {
      uint16_t v[4] = {};
      const QvResult lResult = d.GetDebouncing(&v[0], &v[1], &v[2], &v[3]);
      for (size_t i = 0; i < 4; ++i) *lOut[i] = v[i];
      return SetStatusError(lResult);
    });
  }
  HRESULT get_RescalerCount(int32_t* aVal) override {
    return Value(aVal, [](QvDevice& d) { return d.GetRescalerCount(); });
  }
  HRESULT SetRescaler(int32_t aIndex, int32_t aGranularity, int32_t aMultiplicator, int32_t aDivider,
                      int32_t aInput, int32_t aBackupEnabled, int32_t aBackupInput,
                      int32_t aBackupWindow) override {
    return Run([&](QvDevice& d) {
      // The widths differ by parameter: the divider and the backup window take 16 bits, the others
      // 8. A divider of 1000 passes, whereas a multiplicator of 1000 is refused. The backup input
      // must fit even when aBackupEnabled is 0.
      if (HRESULT r = Fits({{aGranularity, 8, "Invalid granularity"},
                            {aMultiplicator, 8, "Invalid multiplicator"},
                            {aDivider, 16, "Invalid divider"},
                            {aInput, 8, "Invalid input"},
                            {aBackupInput, 8, "Invalid backup input"},
                            {aBackupWindow, 16, "Invalid backup window"}});
          r != S_OK)
        return r;
      return SetStatusError(d.SetRescaler(
          static_cast<uint16_t>(aIndex), static_cast<uint8_t>(aGranularity),
          static_cast<uint8_t>(aMultiplicator), static_cast<uint16_t>(aDivider), static_cast<uint8_t>(aInput),
          aBackupEnabled != 0, static_cast<uint8_t>(aBackupInput), static_cast<uint16_t>(aBackupWindow)));
    });
  }
  HRESULT GetRescaler(int32_t aIndex, int32_t* aGranularity, int32_t* aMultiplicator, int32_t* aDivider,
                      int32_t* aInput, int32_t* aBackupEnabled, int32_t* aBackupInput,
                      int32_t* aBackupWindow) override {
    return Run([&](QvDevice& d) {
      uint8_t lGranularity = 0, lMultiplier = 0, lInput = 0, lBackupInput = 0;
      uint16_t lDivider = 0, lWindow = 0;
      bool lBackup = false;
      const QvResult lResult = d.GetRescaler(static_cast<uint16_t>(aIndex), &lGranularity, &lMultiplier,
                                             &lDivider, &lInput, &lBackup, &lBackupInput, &lWindow);
      *aGranularity = lGranularity;
      *aMultiplicator = lMultiplier;
      *aDivider = lDivider;
      *aInput = lInput;
      *aBackupEnabled = lBackup ? 1 : 0;
      *aBackupInput = lBackupInput;
      *aBackupWindow = lWindow;
      return SetStatusError(lResult);
    });
  }
  HRESULT GetRescalerInputFrequency(int32_t aIndex, double* aFrequency) override {
    return Run([&](QvDevice& d) {
      double lFrequency = 0;
      const QvResult lResult = d.GetRescalerInputFrequency(static_cast<uint16_t>(aIndex), &lFrequency);
      *aFrequency = lFrequency;
      return SetStatusError(lResult);
    });
  }
  HRESULT GetBestRescalerSettings(int32_t aIndex, double aTargetFrequency, int32_t* aGranularity,
                                  int32_t* aMultiplicator, int32_t* aDivider) override {
    return Run([&](QvDevice& d) {
      uint8_t lGranularity = 0, lMultiplier = 0;
      // The library gives this divider in 32 bits, while SetRescaler accepts 16. A result of 70000
      // is reported here as it is, but passing it on to SetRescaler is refused with "Invalid
      // divider".
      uint32_t lDivider = 0;
      const QvResult lResult = d.GetBestRescalerSettings(static_cast<uint16_t>(aIndex), aTargetFrequency,
                                                         &lGranularity, &lMultiplier, &lDivider);
      *aGranularity = lGranularity;
      *aMultiplicator = lMultiplier;
      Put(aDivider, lDivider);
      return SetStatusError(lResult);
    });
  }
  HRESULT get_DelayerCount(int32_t* aVal) override {
    return Value(aVal, [](QvDevice& d) { return d.GetDelayerCount(); });
  }
  HRESULT SetDelayer(int32_t aIndex, int32_t aDelay, int32_t aReference, int32_t aInput) override {
    return Run([&](QvDevice& d) {
      if (HRESULT r = Fits({{aDelay, 16, "Invalid delay"},
                            {aReference, 8, "Invalid reference"},
                            {aInput, 8, "Invalid input"}});
          r != S_OK)
        return r;
      return SetStatusError(d.SetDelayer(static_cast<uint16_t>(aIndex), static_cast<uint16_t>(aDelay),
                                         static_cast<uint8_t>(aReference), static_cast<uint8_t>(aInput)));
    });
  }
  HRESULT GetDelayer(int32_t aIndex, int32_t* aDelay, int32_t* aReference, int32_t* aInput) override {
    return Run([&](QvDevice& d) {
      uint16_t lDelay = 0;
      uint8_t lReference = 0, lInput = 0;
      const QvResult lResult = d.GetDelayer(static_cast<uint16_t>(aIndex), &lDelay, &lReference, &lInput);
      *aDelay = lDelay;
      *aReference = lReference;
      *aInput = lInput;
      return SetStatusError(lResult);
    });
  }
  HRESULT get_CounterCount(int32_t* aVal) override {
    return Value(aVal, [](QvDevice& d) { return d.GetCounterCount(); });
  }
  HRESULT SetCounter(int32_t aIndex, int32_t aUpEvent, int32_t aDownEvent, int32_t aClearEvent,
                     int32_t aClearInput) override {
    return Run([&](QvDevice& d) {
      if (HRESULT r = Fits({{aUpEvent, 8, "Invalid up event"},
                            {aDownEvent, 8, "Invalid down event"},
                            {aClearEvent, 8, "Invalid clear event"},
                            {aClearInput, 8, "Invalid clear input"}});
          r != S_OK)
        return r;
      return SetStatusError(d.SetCounter(static_cast<uint16_t>(aIndex), static_cast<uint8_t>(aUpEvent),
                                         static_cast<uint8_t>(aDownEvent), static_cast<uint8_t>(aClearEvent),
                                         static_cast<uint8_t>(aClearInput)));
    });
  }
  HRESULT GetCounter(int32_t aIndex, int32_t* aUpEvent, int32_t* aDownEvent, int32_t* aClearEvent,
                     int32_t* aClearInput) override {
    int32_t* const lOut[] = {aUpEvent, aDownEvent, aClearEvent, aClearInput};
    return Run([&](QvDevice& d) {
      uint8_t v[4] = {};
      const QvResult lResult = d.GetCounter(static_cast<uint16_t>(aIndex), &v[0], &v[1], &v[2], &v[3]);
      for (size_t i = 0; i < 4; ++i) *lOut[i] = v[i];
      return SetStatusError(lResult);
    });
  }
  HRESULT SetCounterCompareValue(int32_t aIndex, uint32_t aValue) override {
    // Counter values are unsigned in the interface itself, so they need neither U nor Put and are
    // not range checked: the full 32 bits are valid.
    return Status(
        [&](QvDevice& d) { return d.SetCounterCompareValue(static_cast<uint16_t>(aIndex), aValue); });
  }
  HRESULT GetCounterCompareValue(int32_t aIndex, uint32_t* aValue) override {
    return Run([&](QvDevice& d) {
      uint32_t lCounter = 0;
      const QvResult lResult = d.GetCounterCompareValue(static_cast<uint16_t>(aIndex), &lCounter);
      *aValue = lCounter;
      return SetStatusError(lResult);
    });
  }
  HRESULT GetCurrentCounterValue(int32_t aIndex, uint32_t* aValue) override {
    return Run([&](QvDevice& d) {
      uint32_t lCounter = 0;
      const QvResult lResult = d.GetCurrentCounterValue(static_cast<uint16_t>(aIndex), &lCounter);
      *aValue = lCounter;
      return SetStatusError(lResult);
    });
  }
  HRESULT get_SupportsTimestampCounter(int32_t* aVal) override {
    return Value(aVal, [](QvDevice& d) { return d.SupportsTimestampCounter() ? 1 : 0; });
  }
  HRESULT get_SupportsTimestampTriggers(int32_t* aVal) override {
    return Value(aVal, [](QvDevice& d) { return d.SupportsTimestampTriggers() ? 1 : 0; });
  }
  HRESULT get_TimestampTriggerFIFOFull(int32_t* aVal) override {
    return Value(aVal, [](QvDevice& d) { return d.IsTimestampTriggerFIFOFull() ? 1 : 0; });
  }
  HRESULT get_TimestampTriggerFIFOEmpty(int32_t* aVal) override {
    return Value(aVal, [](QvDevice& d) { return d.IsTimestampTriggerFIFOEmpty() ? 1 : 0; });
  }
  HRESULT SetTimestampCounter(int32_t aGranularity, int32_t aSetMode, int32_t aSetInput, int32_t aClearMode,
                              int32_t aClearInput, int32_t aCounterSelect, int32_t aBroadcast) override {
    const int32_t lIn[] = {aGranularity, aSetMode, aSetInput, aClearMode, aClearInput, aCounterSelect};
    return Run([&](QvDevice& d) {
      uint8_t v[6];
      // One text covers all six settings, so the error does not tell which of them was out of
      // range. The broadcast switch is not among them, as it is only compared with 0.
      if (HRESULT r = Bytes(lIn, v, "Invalid time stamp setting"); r != S_OK) return r;
      return SetStatusError(d.SetTimestampCounter(v[0], v[1], v[2], v[3], v[4], v[5], aBroadcast != 0));
    });
  }
  HRESULT GetTimestampCounter(int32_t* aGranularity, int32_t* aSetMode, int32_t* aSetInput,
                              int32_t* aClearMode, int32_t* aClearInput, int32_t* aCounterSelect) override {
    int32_t* const lOut[] = {aGranularity, aSetMode, aSetInput, aClearMode, aClearInput, aCounterSelect};
    return Run([&](QvDevice& d) {
      uint8_t v[6] = {};
      const QvResult lResult = d.GetTimestampCounter(&v[0], &v[1], &v[2], &v[3], &v[4], &v[5]);
      for (size_t i = 0; i < 6; ++i) *lOut[i] = v[i];
      return SetStatusError(lResult);
    });
  }
  HRESULT get_TimestampCounterSetValue(int32_t* aVal) override {
    return Run([&](QvDevice& d) {
      uint32_t lSet = 0;
      const QvResult lResult = d.GetTimestampCounterSetValue(&lSet);
      // A time stamp above 2147483647 appears negative to the script: 3000000000 is read as
      // -1294967296. Writing that number back through the setter restores the same 32 bits.
      Put(aVal, lSet);
      return SetStatusError(lResult);
    });
  }
  HRESULT put_TimestampCounterSetValue(int32_t aVal) override {
    // The last argument is all that separates this property from the broadcast one below.
    return Status([&](QvDevice& d) { return d.SetTimestampCounterSetValue(U(aVal), false); });
  }
  HRESULT put_TimestampCounterSetValueBroadcast(int32_t aVal) override {
    return Status([&](QvDevice& d) { return d.SetTimestampCounterSetValue(U(aVal), true); });
  }
  HRESULT get_TimestampCounterCurrentValue(int32_t* aVal) override {
    return Run([&](QvDevice& d) {
      uint32_t lNow = 0;
      const QvResult lResult = d.GetTimestampCounterCurrentValue(&lNow);
      Put(aVal, lNow);
      return SetStatusError(lResult);
    });
  }
  HRESULT SetTimestampTrigger(int32_t aMask, int32_t aCounter, int32_t aTime) override {
    return Run([&](QvDevice& d) {
      // Only the counter is held to 8 bits here. The time keeps its 32 bits, so a negative aTime
      // stands for a value in the upper half of the unsigned range and must not be refused.
      if (HRESULT r = Fits({{aCounter, 8, "Invalid counter"}}); r != S_OK) return r;
      return SetStatusError(
          d.SetTimestampTrigger(static_cast<uint16_t>(aMask), static_cast<uint8_t>(aCounter), U(aTime)));
    });
  }
  HRESULT ClearTimestampTriggers() override {
    return Status([](QvDevice& d) { return d.ClearTimestampTriggers(); });
  }
  HRESULT get_SupportsGPIOFunctionSelect(int32_t* aVal) override {
    return Value(aVal, [](QvDevice& d) { return d.SupportsGPIOFunctionSelect() ? 1 : 0; });
  }
  HRESULT get_RescalerSize(int32_t* aVal) override {
    return Value(aVal, [](QvDevice& d) { return d.GetRescalerSize(); });
  }
  HRESULT get_ChannelCount(int32_t* aVal) override {
    return Value(aVal, [](QvDevice& d) { return d.GetChannelCount(); });
  }
  HRESULT get_AnswerQueueSize(int32_t aPort, int32_t* aVal) override {
    return Value(aVal, [&](QvDevice& d) { return d.GetAnswerQueueSize(U(aPort)); });
  }
  HRESULT get_InterPacketDelay(int32_t* aVal) override {
    return Run([&](QvDevice& d) {
      uint16_t lDelay = 0;
      const QvResult lResult = d.GetInterPacketDelay(&lDelay);
      *aVal = lDelay;
      return SetStatusError(lResult);
    });
  }
  HRESULT put_InterPacketDelay(int32_t aVal) override {
    return Run([&](QvDevice& d) {
      // The limit is 65535. A delay of 65536 is refused rather than written as 0, which would
      // silently remove the delay.
      if (HRESULT r = Fits({{aVal, 16, "Invalid inter-packet delay"}}); r != S_OK) return r;
      return SetStatusError(d.SetInterPacketDelay(static_cast<uint16_t>(aVal)));
    });
  }
  HRESULT get_CommandRetryCount(int32_t* aVal) override {
    return Value(aVal, [](QvDevice& d) { return d.GetCommandRetryCount(); });
  }
  HRESULT put_CommandRetryCount(int32_t aVal) override {
    return Status([&](QvDevice& d) { return d.SetCommandRetryCount(U(aVal)); });
  }
  HRESULT get_CanEnableGPIOInterrupts(int32_t* aVal) override {
    return Value(aVal, [](QvDevice& d) { return d.CanEnableGPIOInterrupts() ? 1 : 0; });
  }
  HRESULT get_GPIOInterrupts(int32_t* aVal) override {
    return Run([&](QvDevice& d) {
      uint16_t lMask = 0;
      const QvResult lResult = d.GetGPIOInterrupts(&lMask);
      // This getter differs from its neighbours: on failure the script's variable keeps its old
      // value instead of becoming 0.
      if (lResult == QV_RESULT_OK) *aVal = lMask;
      return SetStatusError(lResult);
    });
  }
  HRESULT put_GPIOInterrupts(int32_t aVal) override {
    return Status([&](QvDevice& d) { return d.SetGPIOInterrupts(static_cast<uint16_t>(U(aVal))); });
  }

 private:
  // Keeps the bit pattern: -1 becomes 4294967295. This is how a script that has only signed
  // integers passes a full 32-bit value or a set of flags.
  static uint32_t U(int32_t aValue) { return static_cast<uint32_t>(aValue); }
  // The inverse of U, so a value that passes through both comes back unchanged. It does not check
  // aTo, which must point to a variable.
  static void Put(int32_t* aTo, uint32_t aValue) { *aTo = static_cast<int32_t>(aValue); }
  // Never touches the device, so scripts can read the flags before anything is connected and even
  // when the wrapper holds no object.
  static HRESULT Flag(int32_t* aVal, uint32_t aFlag) {
    Put(aVal, aFlag);
    return S_OK;
  }

  // A member's library call on the device; 28 when the object holds none.
  template <class F>
  HRESULT Run(F aCall) {
    // The object is fetched anew for each call, because SetPrivateHandle can exchange it between
    // two calls. A member must not keep the reference it gets here beyond the lambda.
    QvDevice* lDevice = Object();
    if (lDevice == nullptr) return SetError(kNotInitialized, kNotInitializedText);
    return aCall(*lDevice);
  }
  // A library call whose status is the member's result.
  template <class F>
  HRESULT Status(F aCall) {
    // aCall runs to its end before SetStatusError asks the device for its last error, so the
    // message belongs to this very call.
    return Run([&](QvDevice& d) { return SetStatusError(aCall(d)); });
  }
  // A value the library gives, as the member's 32-bit output.
  template <class F>
  HRESULT Value(int32_t* aVal, F aRead) {
    return Run([&](QvDevice& d) {
      // For library calls that return the value itself and no status: such a member succeeds
      // whenever a device is held. It writes aVal only in that case, so after the refusal in Run
      // the output is untouched.
      Put(aVal, static_cast<uint32_t>(aRead(d)));
      return S_OK;
    });
  }

  HRESULT WriteOutputs(int32_t aSet, int32_t aClear, bool aBroadcast) {
    return Status([&](QvDevice& d) {
      return d.WriteGPIO(static_cast<uint16_t>(aSet), static_cast<uint16_t>(aClear), aBroadcast);
    });
  }

  // Values that must each fit a byte, in order; the first that does not is refused by aText.
  template <size_t N>
  HRESULT Bytes(const int32_t (&aIn)[N], uint8_t (&aOut)[N], const char* aText) {
    for (size_t i = 0; i < N; ++i) {
      // Stops at the first value outside 0 to 255. With 1, 256, 3 as input, aOut[0] is 1 and the
      // remaining entries are not written, which is why callers must give up on any result but
      // S_OK.
      if (HRESULT r = Fits({{aIn[i], 8, aText}}); r != S_OK) return r;
      aOut[i] = static_cast<uint8_t>(aIn[i]);
    }
    return S_OK;
  }

  // The four GPIO functions or all sixteen; those not given are 0.
  template <size_t N>
  HRESULT SetFunctions(const int32_t (&aIn)[N]) {
    return Run([&](QvDevice& d) {
      // Zeroed because N may be 4: the inputs 1, 2, 3, 4 then give these four followed by twelve
      // zeros. N must not exceed 16, the size of this array.
      uint8_t v[16] = {};
      for (size_t i = 0; i < N; ++i) {
        // The check runs inside Run, so a missing device is reported before a bad value. Nothing
        // reaches the library until the loop has accepted every input.
        if (HRESULT r = Fits({{aIn[i], 8, "Invalid function"}}); r != S_OK) return r;
        v[i] = static_cast<uint8_t>(aIn[i]);
      }
      return SetStatusError(d.SetGPIOFunction(v[0], v[1], v[2], v[3], v[4], v[5], v[6], v[7], v[8], v[9],
                                              v[10], v[11], v[12], v[13], v[14], v[15]));
    });
  }

  // Two debouncing values or four; those not given are 0.
  template <size_t N>
  HRESULT SetDebouncingOf(const int32_t (&aIn)[N]) {
    return Run([&](QvDevice& d) {
      // Four entries whichever member called, so N may be 2 or 4 and the unused places stay 0. The
      // values are 16 bits wide, unlike the 8-bit function numbers above.
      uint16_t v[4] = {};
      for (size_t i = 0; i < N; ++i) {
        if (HRESULT r = Fits({{aIn[i], 16, "Invalid debouncing value"}}); r != S_OK) return r;
        v[i] = static_cast<uint16_t>(aIn[i]);
      }
      return SetStatusError(d.SetDebouncing(v[0], v[1], v[2], v[3]));
    });
  }

  // Accepts 0 up to the largest value of the given width and stops at the first that fails, so the
  // order of the list decides which error a script sees. For 8 bits the limit is 1 << 8 = 256: 255
  // passes, 256 and -1 are refused. Callers may cast to the narrower type without loss after S_OK.
  HRESULT Fits(std::initializer_list<Narrowed> aValues) {
    for (const Narrowed& lValue : aValues)
      if (lValue.mValue < 0 || static_cast<uint32_t>(lValue.mValue) >= (1u << lValue.mBits))
        return SetError(kInvalidArgument, lValue.mText);
    return S_OK;
  }

  void ReleaseConfigToken() {
    // 0 means that no handle is registered. Resetting the token afterwards makes a second call
    // harmless, which matters because both an exchange of the device and FinalRelease come through
    // here.
    if (mConfigToken != 0) ReleaseHandle(mConfigToken);
    mConfigToken = 0;
  }

  // A configuration object that borrows the device's configuration and so keeps this object alive.
  template <class Out>
  HRESULT GetConfig(QvDevice& aDevice, Out** aVal) {
    assert(aVal != nullptr && "aVal != NULL");
    // The new object is made before the token is touched. If creation fails, aVal is not written
    // and an existing token stays valid for the configuration objects that already use it.
    IQvConfig* lMade = nullptr;
    if (FAILED(CreateComObject(CLSID_QvConfig, IID_IQvConfig, lMade)))
      return SetError(kNotEnoughMemory, "Not enough memory");
    *aVal = lMade;
    // The library gives its configuration as const, but handles are registered and resolved as
    // plain QvConfig. The pointer refers to the device's own configuration, not to a copy, so it
    // is valid only as long as the device.
    auto* lConfig = const_cast<QvConfig*>(&aDevice.GetConfig());
    // One token serves repeated reads: the first call registers it, and the next finds that it
    // still resolves to the same configuration and reuses it. If it resolves to something else,
    // the old one is released first so that it is not lost when the member is overwritten. The
    // test for 0 keeps an unset token from being looked up.
    if (mConfigToken == 0 || ResolveHandle<QvConfig>(mConfigToken) != lConfig) {
      ReleaseConfigToken();
      mConfigToken = RegisterHandle(lConfig, Identity());
    }
    // The 0 says that the receiving object must not delete the configuration, which remains part
    // of the device.
    return lMade->SetPrivateHandle(static_cast<int32_t>(mConfigToken), 0);
  }

  // Turns a script's configuration object into the library's QvConfig and connects with the entry
  // at aIndex. The path is object, interface, handle, pointer, and each step has its own refusal,
  // so the text tells how far it got.
  HRESULT ConnectTo(QvDevice& aDevice, IUnknown* aConfig, int32_t aIndex, uint32_t aFlags) {
    if (aConfig == nullptr) return SetError(kInvalidArgument, "Invalid configuration list");
    // Holds a reference to the configuration object until this method returns, and so throughout
    // the connection attempt below.
    ComPtr<IQvConfig> lObject;
    if (FAILED(aConfig->QueryInterface(IID_IQvConfig, lObject.ReceiveVoid())))
      return SetError(kInvalidArgument, "Invalid object");
    int32_t lHandle = 0;
    if (FAILED(lObject->GetPrivateHandle(&lHandle))) return SetError(17, "Invalid object");
    // A handle of 0 means the object carries no configuration, and a handle that was released
    // resolves to null. Both end in the same refusal, so a configuration lent by a device that has
    // since been exchanged is not used.
    QvConfig* lConfig = lHandle != 0 ? ResolveHandle<QvConfig>(static_cast<uint32_t>(lHandle)) : nullptr;
    if (lConfig == nullptr) return SetError(kInvalidArgument, "Invalid object state");
    // The entry is chosen in the script's own configuration object, and that choice remains after
    // the call, whether or not the connection succeeds. A negative index is passed on as a large
    // unsigned number, which is left to the library to judge.
    if (QvResult lResult = lConfig->SetParameter(ENTRY_CURRENT_INDEX, static_cast<uint32_t>(aIndex));
        lResult != 0) {
      // The failure happened in the configuration, so its message must come from there.
      // SetStatusError would ask the device, whose last error has nothing to do with this call.
      QvErrorInfo lInfo;
      lConfig->GetErrorInfo(&lInfo);
      return SetError(lResult, lInfo.mMessage);
    }
    return SetStatusError(aDevice.Connect(*lConfig, aFlags));
  }

  // The flush of a channel object's data link.
  HRESULT FlushChannel(QvDevice& aDevice, IUnknown* aChannel) {
    // The checks follow the order of ConnectTo: null pointer, wrong kind of object, then an object
    // without a usable handle.
    if (aChannel == nullptr) return SetError(kInvalidArgument, "Invalid channel information");
    ComPtr<IQvChannel> lObject;
    if (FAILED(aChannel->QueryInterface(IID_IQvChannel, lObject.ReceiveVoid())))
      return SetError(kInvalidArgument, "Invalid object");
    int32_t lHandle = 0;
    if (FAILED(lObject->GetPrivateHandle(&lHandle))) return SetError(17, "Invalid object");
    // Both a missing handle and one that no longer resolves give null here, so the library is
    // never handed a channel that has gone. lObject keeps the script's object referenced during
    // the flush.
    const QvChannel* lChannel =
        lHandle != 0 ? ResolveHandle<QvChannel>(static_cast<uint32_t>(lHandle)) : nullptr;
    if (lChannel == nullptr) return SetError(kInvalidArgument, "Invalid object state");
    return SetStatusError(aDevice.FlushData(*lChannel));
  }

  // The library asserts against an empty command: it is refused here.
  HRESULT SendText(QvDevice& aDevice, uint32_t aPort, BSTR aCommand, uint32_t aInfo) {
    // Kept in a named string because both its data and its length are needed in the call below.
    const std::string lCommand = Narrow(aCommand);
    if (lCommand.empty()) return SetError(kInvalidArgument, "Invalid command");
    // The length is that of the narrowed text in bytes, without a terminating zero. A command that
    // needs a terminator or line end has to contain it.
    return SetStatusError(aDevice.SendCommand(aPort, reinterpret_cast<const uint8_t*>(lCommand.data()),
                                              static_cast<uint32_t>(lCommand.size()), aInfo));
  }

  HRESULT ReceiveText(QvDevice& aDevice, uint32_t aPort, int32_t aSize, uint32_t aInfo, BSTR* aOut) {
    assert(aOut != nullptr && "lOut != NULL");
    // Checked before the cast to size_t, which would turn -1 into an enormous allocation.
    if (aSize < 0) return SetError(kInvalidArgument, "Invalid size");
    std::vector<uint8_t> lBuffer;
    // The size comes from the script, so a failed allocation is an expected outcome. It is turned
    // into an error code here because a C++ exception must not cross the COM boundary.
    try {
      lBuffer.assign(static_cast<size_t>(aSize), 0);
    } catch (const std::bad_alloc&) {
      return SetError(kNotEnoughMemory, "Not enough memory");
    }
    // Goes in as the capacity of the buffer and holds the library's count afterwards.
    uint32_t lCount = static_cast<uint32_t>(aSize);
    const QvResult lResult = aDevice.ReceiveAnswer(aPort, lBuffer.data(), lCount, aInfo, 0);
    // On failure the script's string is left unassigned, and the buffer's contents are dropped.
    if (lResult != QV_RESULT_OK) return SetStatusError(lResult);
    // Limits the count to what was allocated, so that the search and the conversion below cannot
    // run past the buffer even if the library reports more than fitted.
    const size_t lUsed = std::min<size_t>(lCount, lBuffer.size());
    // The text ends at the first zero byte, or at the end of the received bytes if there is none.
    // Six bytes "OK", 0, "abc" yield the text "OK"; for answers that may contain zeros,
    // ReceiveAnswerBin returns the bytes whole.
    const auto* lEnd = static_cast<const uint8_t*>(std::memchr(lBuffer.data(), 0, lUsed));
    const size_t lLength = lEnd != nullptr ? static_cast<size_t>(lEnd - lBuffer.data()) : lUsed;
    *aOut = BstrFromUtf8(std::string_view(reinterpret_cast<const char*>(lBuffer.data()), lLength));
    return S_OK;
  }

  // The bytes of a one-dimensional byte array from its lower bound, locked while in use; an array of
  // another kind or shorter than aSize is refused before anything is read or written.
  struct LockedBytes {
    // Set only after the lock has succeeded. While it is null the destructor does nothing, so an
    // array that was never locked is not unlocked.
    SAFEARRAY* mArray = nullptr;
    uint8_t* mData = nullptr;
    // Unlocks on each way out of the using method. Pass the struct by reference, because a copy
    // would unlock the same array twice.
    ~LockedBytes() {
      if (mArray != nullptr) SafeArrayUnlock(mArray);
    }
  };
  HRESULT LockArray(SAFEARRAY* aArray, int32_t aSize, LockedBytes& aLocked) {
    // The dimension is tested before rgsabound[0] is read below, where it then describes the whole
    // array. An element size of 1 makes the element count equal to the byte count; an array of
    // VARIANTs, which many script engines produce, is refused here.
    if (aArray == nullptr || SafeArrayGetDim(aArray) != 1 || SafeArrayGetElemsize(aArray) != 1)
      return SetError(kInvalidArgument, "Invalid array: one dimension of bytes expected");
    // The comparison is with the number of elements, not with the upper bound. An array with
    // bounds 1 to 8 has 8 elements, so a size of 8 passes and 9 is refused.
    if (aSize < 0 || static_cast<uint32_t>(aSize) > aArray->rgsabound[0].cElements)
      return SetError(kInvalidArgument, "Invalid size: larger than the array");
    if (HRESULT lResult = SafeArrayLock(aArray); FAILED(lResult)) return lResult;
    // Recorded straight after the lock, before the next call that can fail, so the early returns
    // below release it as well.
    aLocked.mArray = aArray;
    // Scripts may use arrays that do not start at 0. Asking for the address of the element at the
    // lower bound gives the first byte for bounds 0 to 7 and 1 to 8 alike.
    int32_t lLower = 0;
    if (HRESULT lResult = SafeArrayGetLBound(aArray, 1, &lLower); FAILED(lResult)) return lResult;
    void* lData = nullptr;
    if (HRESULT lResult = SafeArrayPtrOfIndex(aArray, &lLower, &lData); FAILED(lResult)) return lResult;
    aLocked.mData = static_cast<uint8_t*>(lData);
    return S_OK;
  }

  HRESULT SendBytes(QvDevice& aDevice, uint32_t aPort, SAFEARRAY* aData, int32_t aSize, uint32_t aInfo) {
    // Declared before the call and kept until the return, so the array stays locked while the
    // library reads from it.
    LockedBytes lBytes;
    if (HRESULT lResult = LockArray(aData, aSize, lBytes); lResult != S_OK) return lResult;
    // LockArray lets a size of 0 pass because receiving shares it. For a command it is refused
    // here, as SendText does with empty text.
    if (aSize == 0) return SetError(kInvalidArgument, "Invalid command");
    return SetStatusError(aDevice.SendCommand(aPort, lBytes.mData, static_cast<uint32_t>(aSize), aInfo));
  }

  HRESULT ReceiveBytes(QvDevice& aDevice, uint32_t aPort, SAFEARRAY* aData, int32_t* aSize, uint32_t aInfo) {
    assert(aSize != nullptr && "aSize != NULL");
    LockedBytes lBytes;
    // The size the script passed in is checked against the array first, so the library is never
    // offered more room than the array has. On a refusal *aSize keeps its value.
    if (HRESULT lResult = LockArray(aData, *aSize, lBytes); lResult != S_OK) return lResult;
    // A separate unsigned copy, since the library changes it. It is written back below before the
    // status is examined, so the script sees the count after a failure too.
    uint32_t lCount = static_cast<uint32_t>(*aSize);
    const QvResult lResult = aDevice.ReceiveAnswer(aPort, lBytes.mData, lCount, aInfo, 0);
    *aSize = static_cast<int32_t>(lCount);
    return SetStatusError(lResult);
  }

  // 0 while none is lent. It is created on the first read of the configuration and dropped when
  // the device is exchanged or this object is finally released.
  uint32_t mConfigToken = 0;  // the device's configuration as lent to configuration objects
};

}  // namespace

IClassFactory* DeviceFactory() {
  // Constructed on the first call and kept until the process or module ends, so each call returns
  // the same factory. No reference is added here, and the caller must not delete the pointer.
  static Factory<Device> lFactory;
  return &lFactory;
}

}  // namespace qvauto
