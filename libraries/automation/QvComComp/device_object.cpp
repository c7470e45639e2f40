// The device object of QvComComp: one QvDevice in front of scripts, with its connection through a
// configuration object, its settings, port transfers, serial bridge and the extensions' plain members.
#include <cstring>
#include <algorithm>
#include <initializer_list>
#include <list>
#include <new>
#include <string>
#include <vector>

#include <QvChannel.h>
#include <QvConfig.h>
#include <QvDevice.h>
#include <QvErrorInfo.h>

#include "com_comp.h"

namespace qvauto {

namespace {

DispArg In(const char* aName, VARTYPE aType = VT_I4) { return {aName, aType, ArgDir::In}; }
DispArg Out(const char* aName, VARTYPE aType = VT_I4) { return {aName, aType, ArgDir::Out}; }
DispArg Ret(VARTYPE aType = VT_I4) { return {"aVal", aType, ArgDir::Retval}; }
std::vector<DispArg> Ins(std::initializer_list<const char*> aNames) {
  std::vector<DispArg> lArgs;
  for (const char* lName : aNames) lArgs.push_back(In(lName));
  return lArgs;
}
std::vector<DispArg> Outs(std::vector<DispArg> aFirst, std::initializer_list<const char*> aNames) {
  for (const char* lName : aNames) aFirst.push_back(Out(lName));
  return aFirst;
}

const char* const kGPIONames[] = {"aGPIO0", "aGPIO1", "aGPIO2", "aGPIO3", "aGPIO4",  "aGPIO5",
                                  "aGPIO6", "aGPIO7", "aGPIO8", "aGPIO9", "aGPIO10", "aGPIO11",
                                  "aCC1",   "aCC2",   "aCC3",   "aCC4"};

}  // namespace

const DispInterface& DeviceTable() {
  static const DispInterface lTable = [] {
    DispInterface lInterface{"IQvDevice", IID_IQvDevice, "IQvDevice Interface", {}};
    auto lMethod = [&](DISPID aId, const char* aName, std::vector<DispArg> aArgs) {
      lInterface.mMembers.push_back({aId, aName, DISPATCH_METHOD, std::move(aArgs), ""});
    };
    auto lGet = [&](DISPID aId, const char* aName, VARTYPE aType = VT_I4, std::vector<DispArg> aFirst = {}) {
      aFirst.push_back(Ret(aType));
      lInterface.mMembers.push_back({aId, aName, DISPATCH_PROPERTYGET, std::move(aFirst), ""});
    };
    auto lPut = [&](DISPID aId, const char* aName) {
      lInterface.mMembers.push_back({aId, aName, DISPATCH_PROPERTYPUT, {In("aVal")}, ""});
    };
    auto lGetPut = [&](DISPID aId, const char* aName) {
      lGet(aId, aName);
      lPut(aId, aName);
    };
    std::vector<DispArg> lGPIOIn;
    std::vector<DispArg> lGPIOOut;
    for (const char* lName : kGPIONames) {
      lGPIOIn.push_back(In(lName));
      lGPIOOut.push_back(Out(lName));
    }
    lGet(1, "IsConnected");
    lGet(2, "Config", VT_UNKNOWN);
    lGet(3, "IsStatusChanged");
    lGetPut(4, "DataGenEnable");
    lMethod(5, "GetId", Outs({}, {"aDevId", "aModId", "aSubId"}));
    lGetPut(6, "PacketSize");
    lGetPut(7, "AnswerTimeOut");
    lGetPut(8, "FirstPacketTimeOut");
    lGetPut(9, "PacketTimeOut");
    lGetPut(10, "RequestTimeOut");
    lMethod(11, "Connect", {In("aConfig", VT_UNKNOWN), In("aIndex"), In("aFlags")});
    lMethod(12, "Disconnect", {});
    lMethod(13, "ConfigPort", {In("aPort"), In("aConfig", VT_BSTR)});
    lMethod(14, "ResetAnswerQueue", {In("aPort")});
    lMethod(15, "FlushData", {In("aChannel", VT_UNKNOWN)});
    lMethod(16, "Reset", {});
    lMethod(17, "ResetLink", {});
    lMethod(18, "ResetModule", {});
    lMethod(19, "WriteGPIO", Ins({"aSet", "aClear"}));
    lMethod(20, "ReadGPIO", Outs({}, {"aCtrl", "aIn"}));
    lMethod(21, "GetPrivateHandle", {Out("aHandle")});
    lMethod(22, "SetPrivateHandle", Ins({"aHandle", "aDelete"}));
    lMethod(23, "GetPulseGenerator",
            Outs(Ins({"aIndex"}), {"aDelay", "aWidth", "aGranularity", "aPeriodic", "aLevelTriggered"}));
    lMethod(24, "SetPulseGenerator",
            Ins({"aIndex", "aDelay", "aWidth", "aGranularity", "aPeriodic", "aLevelTriggered"}));
    lMethod(25, "SetGPIOLookUpTable", {In("aProgram", VT_BSTR)});
    lMethod(26, "SetGPIOConfiguration",
            Ins({"aLI0", "aLI1", "aLI2", "aLI3", "aLI4", "aLI5", "aLI6", "aLI7"}));
    lMethod(27, "GetGPIOConfiguration",
            Outs({}, {"aLI0", "aLI1", "aLI2", "aLI3", "aLI4", "aLI5", "aLI6", "aLI7"}));
    lMethod(28, "SetGPIOFunction", Ins({"aGPIO0", "aGPIO1", "aGPIO2", "aGPIO3"}));
    lMethod(29, "GetGPIOFunction", Outs({}, {"aGPIO0", "aGPIO1", "aGPIO2", "aGPIO3"}));
    lGet(30, "IsMulticastSlave");
    lMethod(31, "SendCommand", {In("aPort"), In("aCmd", VT_BSTR), In("aInfo")});
    lMethod(32, "ReceiveAnswer", {In("aPort"), In("aSize"), In("aInfo"), Out("lOut", VT_BSTR)});
    lMethod(33, "SendCommandBin", {In("aPort"), In("aData", VT_ARRAY | VT_UI1), In("aSize"), In("aInfo")});
    lMethod(34, "ReceiveAnswerBin",
            {In("aPort"),
             {"aData", VT_ARRAY | VT_UI1, ArgDir::InOut},
             {"aSize", VT_I4, ArgDir::InOut},
             In("aInfo")});
    lGet(35, "Config2", VT_DISPATCH);
    lMethod(36, "Connect2", {In("aConfig", VT_DISPATCH), In("aIndex"), In("aFlags")});
    lMethod(37, "FlushData2", {In("aChannel", VT_DISPATCH)});
    lMethod(38, "EnableSystemSerialPort", {In("aPort"), In("aSystemPort", VT_UI2), In("aConfig", VT_BSTR)});
    lMethod(39, "DisableSystemSerialPort", {});
    lGet(40, "SystemSerialPortEnabled");
    lGet(41, "PulseGeneratorCount");
    lMethod(42, "SetPulseGenerator2",
            Ins({"aIndex", "aDelay", "aWidth", "aGranularity", "aPeriodic", "aTriggerMode"}));
    lMethod(43, "GetPulseGenerator2",
            Outs(Ins({"aIndex"}), {"aDelay", "aWidth", "aGranularity", "aPeriodic", "aTriggerMode"}));
    lGet(44, "SupportsDebouncing");
    lMethod(45, "SetDebouncing", Ins({"aInput0", "aInput1"}));
    lMethod(46, "GetDebouncing", Outs({}, {"aInput0", "aInput1"}));
    lGet(47, "RescalerCount");
    lMethod(48, "SetRescaler",
            Ins({"aIndex", "aGranularity", "aMultiplicator", "aDivider", "aInput", "aBackupEnabled",
                 "aBackupInput", "aBackupWindow"}));
    lMethod(49, "GetRescaler",
            Outs(Ins({"aIndex"}), {"aGranularity", "aMultiplicator", "aDivider", "aInput", "aBackupEnabled",
                                   "aBackupInput", "aBackupWindow"}));
    lMethod(50, "GetRescalerInputFrequency", {In("aIndex"), Out("aFrequency", VT_R8)});
    lMethod(
        51, "GetBestRescalerSettings",
        Outs({In("aIndex"), In("aTargetFrequency", VT_R8)}, {"aGranularity", "aMultiplicator", "aDivider"}));
    lGet(52, "DelayerCount");
    lMethod(53, "SetDelayer", Ins({"aIndex", "aDelay", "aReference", "aInput"}));
    lMethod(54, "GetDelayer", Outs(Ins({"aIndex"}), {"aDelay", "aReference", "aInput"}));
    lGet(55, "CounterCount");
    lMethod(56, "SetCounter", Ins({"aIndex", "aUpEvent", "aDownEvent", "aClearEvent", "aClearInput"}));
    lMethod(57, "GetCounter",
            Outs(Ins({"aIndex"}), {"aUpEvent", "aDownEvent", "aClearEvent", "aClearInput"}));
    lMethod(58, "SetCounterCompareValue", {In("aIndex"), In("aValue", VT_UI4)});
    lMethod(59, "GetCounterCompareValue", {In("aIndex"), Out("aValue", VT_UI4)});
    lMethod(60, "GetCurrentCounterValue", {In("aIndex"), Out("aValue", VT_UI4)});
    lGet(61, "SupportsTimestampCounter");
    lGet(62, "SupportsTimestampTriggers");
    lGet(63, "TimestampTriggerFIFOFull");
    lGet(64, "TimestampTriggerFIFOEmpty");
    lMethod(65, "SetTimestampCounter",
            Ins({"aGranularity", "aSetMode", "aSetInput", "aClearMode", "aClearInput", "aCounterSelect",
                 "aBroadcast"}));
    lMethod(
        66, "GetTimestampCounter",
        Outs({}, {"aGranularity", "aSetMode", "aSetInput", "aClearMode", "aClearInput", "aCounterSelect"}));
    lGetPut(67, "TimestampCounterSetValue");
    lGet(68, "TimestampCounterCurrentValue");
    lMethod(69, "SetTimestampTrigger", Ins({"aMask", "aCounter", "aTime"}));
    lMethod(70, "ClearTimestampTriggers", {});
    lMethod(71, "SetGPIOFunction2", lGPIOIn);
    lMethod(72, "GetGPIOFunction2", lGPIOOut);
    lGet(73, "SupportsGPIOFunctionSelect");
    lPut(74, "TimestampCounterSetValueBroadcast");
    lMethod(75, "WriteGPIOBroadcast", Ins({"aSet", "aClear"}));
    lMethod(76, "SetDebouncingEx", Ins({"aInput0", "aInput1", "aInput2", "aInput3"}));
    lMethod(77, "GetDebouncingEx", Outs({}, {"aInput0", "aInput1", "aInput2", "aInput3"}));
    lGet(78, "RescalerSize");
    lGet(79, "ChannelCount");
    lGet(80, "AnswerQueueSize", VT_I4, {In("aPort")});
    lGetPut(81, "InterPacketDelay");
    lGet(82, "FLAG_COMMAND_ONLY");
    lGet(83, "FLAG_SET_IP_ON_CONNECT");
    lGet(84, "FLAG_MULTICAST_NO_DATA");
    lGetPut(85, "CommandRetryCount");
    lGet(86, "FLAG_NO_DATA_LINK_CHECK_ON_ERROR");
    lGet(87, "CanEnableGPIOInterrupts");
    lGetPut(88, "GPIOInterrupts");
    static std::list<std::string> lHelps;  // the table's help strings live as long as the table
    for (DispMember& lMember : lInterface.mMembers) {
      lHelps.push_back(std::string(lMember.mKind == DISPATCH_METHOD ? "method " : "property ") +
                       lMember.mName);
      lMember.mHelp = lHelps.back().c_str();
    }
    return lInterface;
  }();
  return lTable;
}

namespace {

// A value that must fit the narrower type the library takes, with the name it is refused by.
struct Narrowed {
  int32_t mValue;
  uint32_t mBits;
  const char* mText;
};

class Device final : public AutoObject<Device, IQvDevice>, public Wrapper<QvDevice> {
 public:
  static constexpr const char* kClassName = "Device";
  static constexpr bool kTraces = true;
  static constexpr CLSID kClsid = CLSID_QvDevice;
  static const DispInterface& Table(IQvDevice*) { return DeviceTable(); }

  Device() { SetIdentity(Identity()); }
  ~Device() override { assert(mObj == nullptr); }

  HRESULT FinalConstruct() {
    if (HRESULT lResult = AutoObject::FinalConstruct(); FAILED(lResult)) return lResult;
    return Attach(new (__FILE__, __LINE__) QvDevice(), true);
  }
  void FinalRelease() override {
    ReleaseConfigToken();
    Detach();
    AutoObject::FinalRelease();
  }

  HRESULT SetError(uint32_t aCode, const char* aText) override { return Fail(aCode, aText); }
  // The device's own last error message.
  HRESULT SetStatusError(uint32_t aCode) override {
    if (aCode == 0) return S_OK;
    QvErrorInfo lInfo;
    if (const QvDevice* lDevice = Object(); lDevice != nullptr) lDevice->GetErrorInfo(&lInfo);
    return SetError(aCode, lInfo.mMessage);
  }

  HRESULT Call(IQvDevice*, const DispMember& aMember, void* const* a) {
    const bool lPut = aMember.mKind == DISPATCH_PROPERTYPUT;
    auto L = [a](size_t aIndex) { return Arg<int32_t>(a, aIndex); };
    auto U = [a](size_t aIndex) { return static_cast<uint32_t>(Arg<int32_t>(a, aIndex)); };
    auto lOut = [a](size_t aIndex, uint32_t aValue) {
      Arg<int32_t>(a, aIndex) = static_cast<int32_t>(aValue);
    };
    auto lFlag = [&](uint32_t aValue) {
      lOut(0, aValue);
      return S_OK;
    };
    // The flags answer without a library object.
    switch (aMember.mId) {
      case 82:
        return lFlag(QvDevice::FLAG_COMMAND_ONLY);
      case 83:
        return lFlag(QvDevice::FLAG_SET_IP_ON_CONNECT);
      case 84:
        return lFlag(QvDevice::FLAG_MULTICAST_NO_DATA);
      case 86:
        return lFlag(QvDevice::FLAG_NO_DATA_LINK_CHECK_ON_ERROR);
      case 21:
        return Wrapper::GetPrivateHandle(&Arg<int32_t>(a, 0));
      case 22:
        return ReplaceDevice(L(0), L(1));
      default:
        break;
    }
    QvDevice* d = Object();
    if (d == nullptr) return SetError(kNotInitialized, kNotInitializedText);
    auto S = [this](QvResult aResult) { return SetStatusError(aResult); };
    auto lValue = [&](uint32_t aValue) {
      lOut(0, aValue);
      return S_OK;
    };
    switch (aMember.mId) {
      case 1:
        return lValue(d->IsConnected() ? 1 : 0);
      case 2:
      case 35:
        return GetConfig(*d, &Arg<IUnknown*>(a, 0));
      case 3:
        return lValue(d->GetChangedStatus() ? 1 : 0);
      case 4: {
        if (lPut) return S(d->SetDataGenEnable(L(0) != 0));
        bool lOn = false;
        const QvResult lResult = d->GetDataGenEnable(&lOn);
        lOut(0, lOn ? 1 : 0);
        return S(lResult);
      }
      case 5: {
        uint8_t lDevice = 0, lModule = 0, lSub = 0;
        const QvResult lResult = d->GetId(&lDevice, &lModule, &lSub, nullptr);
        lOut(0, lDevice);
        lOut(1, lModule);
        lOut(2, lSub);
        return S(lResult);
      }
      case 6: {
        if (lPut) return S(d->SetPacketSize(U(0)));
        uint32_t lSize = 0;
        const QvResult lResult = d->GetPacketSize(&lSize);
        lOut(0, lSize);
        return S(lResult);
      }
      case 7:
        return lPut ? S(d->SetAnswerTimeOut(U(0))) : lValue(d->GetAnswerTimeOut());
      case 8:
        return lPut ? S(d->SetFirstPacketTimeOut(U(0))) : lValue(d->GetFirstPacketTimeOut());
      case 9:
        return lPut ? S(d->SetPacketTimeOut(U(0))) : lValue(d->GetPacketTimeOut());
      case 10:
        return lPut ? S(d->SetParameter(device_parameter::REQUEST_TIMEOUT, U(0)))
                    : lValue(d->GetRequestTimeOut());
      case 11:
        return Connect(*d, Arg<IUnknown*>(a, 0), L(1), U(2));
      case 36:
        return Connect(*d, Arg<IDispatch*>(a, 0), L(1), U(2));
      case 12:
        return S(d->Disconnect());
      case 13:
        if (Arg<BSTR>(a, 1) == nullptr) return SetError(kInvalidArgument, "Invalid config");
        return S(d->ConfigPort(U(0), QvString(Narrow(Arg<BSTR>(a, 1)).c_str())));
      case 14:
        return S(d->ResetAnswerQueue(U(0)));
      case 15:
        return FlushData(*d, Arg<IUnknown*>(a, 0));
      case 37:
        return FlushData(*d, Arg<IDispatch*>(a, 0));
      case 16:
        return S(d->Reset());
      case 17:
        return S(d->ResetLink());
      case 18:
        return S(d->ResetModule());
      case 19:
        return S(d->WriteGPIO(static_cast<uint16_t>(U(0)), static_cast<uint16_t>(U(1)), false));
      case 75:
        return S(d->WriteGPIO(static_cast<uint16_t>(U(0)), static_cast<uint16_t>(U(1)), true));
      case 20: {
        uint16_t lControl = 0, lInputs = 0;
        const QvResult lResult = d->ReadGPIO(&lControl, &lInputs);
        lOut(0, lControl);
        lOut(1, lInputs);
        return S(lResult);
      }
      case 23: {
        uint16_t lDelay = 0, lWidth = 0;
        uint8_t lGranularity = 0;
        bool lPeriodic = false, lLevel = false;
        const QvResult lResult = d->GetPulseGenerator(static_cast<uint16_t>(U(0)), &lDelay, &lWidth,
                                                      &lGranularity, &lPeriodic, &lLevel);
        lOut(1, lDelay);
        lOut(2, lWidth);
        lOut(3, lGranularity);
        lOut(4, lPeriodic ? 1 : 0);
        lOut(5, lLevel ? 1 : 0);
        return S(lResult);
      }
      case 24:
        if (HRESULT r = Fits(
                {{L(1), 16, "Invalid delay"}, {L(2), 16, "Invalid width"}, {L(3), 8, "Invalid granularity"}});
            r != S_OK)
          return r;
        return S(d->SetPulseGenerator(static_cast<uint16_t>(U(0)), static_cast<uint16_t>(U(1)),
                                      static_cast<uint16_t>(U(2)), static_cast<uint8_t>(U(3)), L(4) != 0,
                                      L(5) != 0));
      case 42:
        if (HRESULT r = Fits({{L(1), 16, "Invalid delay"},
                              {L(2), 16, "Invalid width"},
                              {L(3), 8, "Invalid granularity"},
                              {L(5), 8, "Invalid trigger mode"}});
            r != S_OK)
          return r;
        return S(d->SetPulseGenerator(static_cast<uint16_t>(U(0)), static_cast<uint16_t>(U(1)),
                                      static_cast<uint16_t>(U(2)), static_cast<uint8_t>(U(3)), L(4) != 0,
                                      static_cast<uint8_t>(U(5))));
      case 43: {
        uint16_t lDelay = 0, lWidth = 0;
        uint8_t lGranularity = 0, lMode = 0;
        bool lPeriodic = false;
        const QvResult lResult = d->GetPulseGenerator(static_cast<uint16_t>(U(0)), &lDelay, &lWidth,
                                                      &lGranularity, &lPeriodic, &lMode);
        lOut(1, lDelay);
        lOut(2, lWidth);
        lOut(3, lGranularity);
        lOut(4, lPeriodic ? 1 : 0);
        lOut(5, lMode);
        return S(lResult);
      }
      case 25:
        if (Arg<BSTR>(a, 0) == nullptr) return SetError(kInvalidArgument, "Invalid program");
        return S(d->SetGPIOLookUpTable(QvString(Narrow(Arg<BSTR>(a, 0)).c_str())));
      case 26: {
        uint8_t v[8];
        for (size_t i = 0; i < 8; ++i) {
          if (HRESULT r = Fits({{L(i), 8, "Invalid input selection"}}); r != S_OK) return r;
          v[i] = static_cast<uint8_t>(U(i));
        }
        return S(d->SetGPIOConfiguration(v[0], v[1], v[2], v[3], v[4], v[5], v[6], v[7]));
      }
      case 27: {
        uint8_t v[8] = {};
        const QvResult lResult =
            d->GetGPIOConfiguration(&v[0], &v[1], &v[2], &v[3], &v[4], &v[5], &v[6], &v[7]);
        for (size_t i = 0; i < 8; ++i) lOut(i, v[i]);
        return S(lResult);
      }
      case 28:
      case 71: {
        const size_t lCount = aMember.mId == 28 ? 4 : 16;
        uint8_t v[16] = {};
        for (size_t i = 0; i < lCount; ++i) {
          if (HRESULT r = Fits({{L(i), 8, "Invalid function"}}); r != S_OK) return r;
          v[i] = static_cast<uint8_t>(U(i));
        }
        return S(d->SetGPIOFunction(v[0], v[1], v[2], v[3], v[4], v[5], v[6], v[7], v[8], v[9], v[10], v[11],
                                    v[12], v[13], v[14], v[15]));
      }
      case 29: {
        uint8_t v[4] = {};
        const QvResult lResult = d->GetGPIOFunction(&v[0], &v[1], &v[2], &v[3]);
        for (size_t i = 0; i < 4; ++i) lOut(i, v[i]);
        return S(lResult);
      }
      case 72: {
        uint8_t v[16] = {};
        const QvResult lResult =
            d->GetGPIOFunction(&v[0], &v[1], &v[2], &v[3], &v[4], &v[5], &v[6], &v[7], &v[8], &v[9], &v[10],
                               &v[11], &v[12], &v[13], &v[14], &v[15]);
        for (size_t i = 0; i < 16; ++i) lOut(i, v[i]);
        return S(lResult);
      }
      case 30:
        // A slave receives a group's stream that another host controls.
        return lValue(d->GetParameterInt(device_parameter::DATA_SENDING_MODE) == 1 &&
                              !d->GetParameterBool(device_parameter::DATA_SENDING_MODE_MASTER)
                          ? 1
                          : 0);
      case 31:
        return SendCommand(*d, U(0), Arg<BSTR>(a, 1), U(2));
      case 32:
        return ReceiveAnswer(*d, U(0), L(1), U(2), &Arg<BSTR>(a, 3));
      case 33:
        return SendCommandBin(*d, U(0), Arg<SAFEARRAY*>(a, 1), L(2), U(3));
      case 34:
        return ReceiveAnswerBin(*d, U(0), Arg<SAFEARRAY*>(a, 1), &Arg<int32_t>(a, 2), U(3));
      case 38:
        if (Arg<BSTR>(a, 2) == nullptr) return SetError(kInvalidArgument, "Invalid config");
        return S(d->EnableSystemSerialPort(U(0), Arg<uint16_t>(a, 1), Narrow(Arg<BSTR>(a, 2)).c_str()));
      case 39:
        return S(d->DisableSystemSerialPort());
      case 40:
        return lValue(d->IsSystemSerialPortEnabled() ? 1 : 0);
      case 41:
        return lValue(d->GetPulseGeneratorCount());
      case 44:
        return lValue(d->SupportsDebouncing() ? 1 : 0);
      case 45:
      case 76: {
        const size_t lCount = aMember.mId == 45 ? 2 : 4;
        uint16_t v[4] = {};
        for (size_t i = 0; i < lCount; ++i) {
          if (HRESULT r = Fits({{L(i), 16, "Invalid debouncing value"}}); r != S_OK) return r;
          v[i] = static_cast<uint16_t>(U(i));
        }
        return S(d->SetDebouncing(v[0], v[1], v[2], v[3]));
      }
      case 46: {
        uint16_t v[2] = {};
        const QvResult lResult = d->GetDebouncing(&v[0], &v[1]);
        lOut(0, v[0]);
        lOut(1, v[1]);
        return S(lResult);
      }
      case 77: {
        uint16_t v[4] = {};
        const QvResult lResult = d->GetDebouncing(&v[0], &v[1], &v[2], &v[3]);
        for (size_t i = 0; i < 4; ++i) lOut(i, v[i]);
        return S(lResult);
      }
      case 47:
        return lValue(d->GetRescalerCount());
      case 48:
        if (HRESULT r = Fits({{L(1), 8, "Invalid granularity"},
                              {L(2), 8, "Invalid multiplicator"},
                              {L(3), 16, "Invalid divider"},
                              {L(4), 8, "Invalid input"},
                              {L(6), 8, "Invalid backup input"},
                              {L(7), 16, "Invalid backup window"}});
            r != S_OK)
          return r;
        return S(d->SetRescaler(static_cast<uint16_t>(U(0)), static_cast<uint8_t>(U(1)),
                                static_cast<uint8_t>(U(2)), static_cast<uint16_t>(U(3)),
                                static_cast<uint8_t>(U(4)), L(5) != 0, static_cast<uint8_t>(U(6)),
                                static_cast<uint16_t>(U(7))));
      case 49: {
        uint8_t lGranularity = 0, lMultiplier = 0, lInput = 0, lBackupInput = 0;
        uint16_t lDivider = 0, lWindow = 0;
        bool lBackup = false;
        const QvResult lResult = d->GetRescaler(static_cast<uint16_t>(U(0)), &lGranularity, &lMultiplier,
                                                &lDivider, &lInput, &lBackup, &lBackupInput, &lWindow);
        lOut(1, lGranularity);
        lOut(2, lMultiplier);
        lOut(3, lDivider);
        lOut(4, lInput);
        lOut(5, lBackup ? 1 : 0);
        lOut(6, lBackupInput);
        lOut(7, lWindow);
        return S(lResult);
      }
      case 50: {
        double lFrequency = 0;
        const QvResult lResult = d->GetRescalerInputFrequency(static_cast<uint16_t>(U(0)), &lFrequency);
        Arg<double>(a, 1) = lFrequency;
        return S(lResult);
      }
      case 51: {
        uint8_t lGranularity = 0, lMultiplier = 0;
        uint32_t lDivider = 0;
        const QvResult lResult = d->GetBestRescalerSettings(static_cast<uint16_t>(U(0)), Arg<double>(a, 1),
                                                            &lGranularity, &lMultiplier, &lDivider);
        lOut(2, lGranularity);
        lOut(3, lMultiplier);
        lOut(4, lDivider);
        return S(lResult);
      }
      case 52:
        return lValue(d->GetDelayerCount());
      case 53:
        if (HRESULT r = Fits(
                {{L(1), 16, "Invalid delay"}, {L(2), 8, "Invalid reference"}, {L(3), 8, "Invalid input"}});
            r != S_OK)
          return r;
        return S(d->SetDelayer(static_cast<uint16_t>(U(0)), static_cast<uint16_t>(U(1)),
                               static_cast<uint8_t>(U(2)), static_cast<uint8_t>(U(3))));
      case 54: {
        uint16_t lDelay = 0;
        uint8_t lReference = 0, lInput = 0;
        const QvResult lResult = d->GetDelayer(static_cast<uint16_t>(U(0)), &lDelay, &lReference, &lInput);
        lOut(1, lDelay);
        lOut(2, lReference);
        lOut(3, lInput);
        return S(lResult);
      }
      case 55:
        return lValue(d->GetCounterCount());
      case 56:
        if (HRESULT r = Fits({{L(1), 8, "Invalid up event"},
                              {L(2), 8, "Invalid down event"},
                              {L(3), 8, "Invalid clear event"},
                              {L(4), 8, "Invalid clear input"}});
            r != S_OK)
          return r;
        return S(d->SetCounter(static_cast<uint16_t>(U(0)), static_cast<uint8_t>(U(1)),
                               static_cast<uint8_t>(U(2)), static_cast<uint8_t>(U(3)),
                               static_cast<uint8_t>(U(4))));
      case 57: {
        uint8_t v[4] = {};
        const QvResult lResult = d->GetCounter(static_cast<uint16_t>(U(0)), &v[0], &v[1], &v[2], &v[3]);
        for (size_t i = 0; i < 4; ++i) lOut(i + 1, v[i]);
        return S(lResult);
      }
      case 58:
        return S(d->SetCounterCompareValue(static_cast<uint16_t>(U(0)), Arg<uint32_t>(a, 1)));
      case 59:
      case 60: {
        uint32_t lCounter = 0;
        const QvResult lResult = aMember.mId == 59
                                     ? d->GetCounterCompareValue(static_cast<uint16_t>(U(0)), &lCounter)
                                     : d->GetCurrentCounterValue(static_cast<uint16_t>(U(0)), &lCounter);
        Arg<uint32_t>(a, 1) = lCounter;
        return S(lResult);
      }
      case 61:
        return lValue(d->SupportsTimestampCounter() ? 1 : 0);
      case 62:
        return lValue(d->SupportsTimestampTriggers() ? 1 : 0);
      case 63:
        return lValue(d->IsTimestampTriggerFIFOFull() ? 1 : 0);
      case 64:
        return lValue(d->IsTimestampTriggerFIFOEmpty() ? 1 : 0);
      case 65: {
        uint8_t v[6];
        for (size_t i = 0; i < 6; ++i) {
          if (HRESULT r = Fits({{L(i), 8, "Invalid time stamp setting"}}); r != S_OK) return r;
          v[i] = static_cast<uint8_t>(U(i));
        }
        return S(d->SetTimestampCounter(v[0], v[1], v[2], v[3], v[4], v[5], L(6) != 0));
      }
      case 66: {
        uint8_t v[6] = {};
        const QvResult lResult = d->GetTimestampCounter(&v[0], &v[1], &v[2], &v[3], &v[4], &v[5]);
        for (size_t i = 0; i < 6; ++i) lOut(i, v[i]);
        return S(lResult);
      }
      case 67: {
        if (lPut) return S(d->SetTimestampCounterSetValue(U(0), false));
        uint32_t lSet = 0;
        const QvResult lResult = d->GetTimestampCounterSetValue(&lSet);
        lOut(0, lSet);
        return S(lResult);
      }
      case 74:
        return S(d->SetTimestampCounterSetValue(U(0), true));
      case 68: {
        uint32_t lNow = 0;
        const QvResult lResult = d->GetTimestampCounterCurrentValue(&lNow);
        lOut(0, lNow);
        return S(lResult);
      }
      case 69:
        if (HRESULT r = Fits({{L(1), 8, "Invalid counter"}}); r != S_OK) return r;
        return S(d->SetTimestampTrigger(static_cast<uint16_t>(U(0)), static_cast<uint8_t>(U(1)), U(2)));
      case 70:
        return S(d->ClearTimestampTriggers());
      case 73:
        return lValue(d->SupportsGPIOFunctionSelect() ? 1 : 0);
      case 78:
        return lValue(d->GetRescalerSize());
      case 79:
        return lValue(d->GetChannelCount());
      case 80:
        Arg<int32_t>(a, 1) = static_cast<int32_t>(d->GetAnswerQueueSize(U(0)));
        return S_OK;
      case 81: {
        if (lPut) {
          if (HRESULT r = Fits({{L(0), 16, "Invalid inter-packet delay"}}); r != S_OK) return r;
          return S(d->SetInterPacketDelay(static_cast<uint16_t>(U(0))));
        }
        uint16_t lDelay = 0;
        const QvResult lResult = d->GetInterPacketDelay(&lDelay);
        lOut(0, lDelay);
        return S(lResult);
      }
      case 85:
        return lPut ? S(d->SetCommandRetryCount(U(0))) : lValue(d->GetCommandRetryCount());
      case 87:
        return lValue(d->CanEnableGPIOInterrupts() ? 1 : 0);
      case 88: {
        if (lPut) return S(d->SetGPIOInterrupts(static_cast<uint16_t>(U(0))));
        uint16_t lMask = 0;
        const QvResult lResult = d->GetGPIOInterrupts(&lMask);
        if (lResult == QV_RESULT_OK) lOut(0, lMask);
        return S(lResult);
      }
      default:
        return DISP_E_MEMBERNOTFOUND;
    }
  }

  // The interface's members run the member of the dispatch table with the same identifier.
  HRESULT get_IsConnected(int32_t* aVal) override {
    void* const lArgs[] = {aVal};
    return Member(1, DISPATCH_PROPERTYGET, lArgs);
  }
  HRESULT get_Config(IUnknown** aVal) override {
    void* const lArgs[] = {aVal};
    return Member(2, DISPATCH_PROPERTYGET, lArgs);
  }
  HRESULT get_IsStatusChanged(int32_t* aVal) override {
    void* const lArgs[] = {aVal};
    return Member(3, DISPATCH_PROPERTYGET, lArgs);
  }
  HRESULT get_DataGenEnable(int32_t* aVal) override {
    void* const lArgs[] = {aVal};
    return Member(4, DISPATCH_PROPERTYGET, lArgs);
  }
  HRESULT put_DataGenEnable(int32_t aVal) override {
    void* const lArgs[] = {&aVal};
    return Member(4, DISPATCH_PROPERTYPUT, lArgs);
  }
  HRESULT GetId(int32_t* aDevId, int32_t* aModId, int32_t* aSubId) override {
    void* const lArgs[] = {aDevId, aModId, aSubId};
    return Member(5, DISPATCH_METHOD, lArgs);
  }
  HRESULT get_PacketSize(int32_t* aVal) override {
    void* const lArgs[] = {aVal};
    return Member(6, DISPATCH_PROPERTYGET, lArgs);
  }
  HRESULT put_PacketSize(int32_t aVal) override {
    void* const lArgs[] = {&aVal};
    return Member(6, DISPATCH_PROPERTYPUT, lArgs);
  }
  HRESULT get_AnswerTimeOut(int32_t* aVal) override {
    void* const lArgs[] = {aVal};
    return Member(7, DISPATCH_PROPERTYGET, lArgs);
  }
  HRESULT put_AnswerTimeOut(int32_t aVal) override {
    void* const lArgs[] = {&aVal};
    return Member(7, DISPATCH_PROPERTYPUT, lArgs);
  }
  HRESULT get_FirstPacketTimeOut(int32_t* aVal) override {
    void* const lArgs[] = {aVal};
    return Member(8, DISPATCH_PROPERTYGET, lArgs);
  }
  HRESULT put_FirstPacketTimeOut(int32_t aVal) override {
    void* const lArgs[] = {&aVal};
    return Member(8, DISPATCH_PROPERTYPUT, lArgs);
  }
  HRESULT get_PacketTimeOut(int32_t* aVal) override {
    void* const lArgs[] = {aVal};
    return Member(9, DISPATCH_PROPERTYGET, lArgs);
  }
  HRESULT put_PacketTimeOut(int32_t aVal) override {
    void* const lArgs[] = {&aVal};
    return Member(9, DISPATCH_PROPERTYPUT, lArgs);
  }
  HRESULT get_RequestTimeOut(int32_t* aVal) override {
    void* const lArgs[] = {aVal};
    return Member(10, DISPATCH_PROPERTYGET, lArgs);
  }
  HRESULT put_RequestTimeOut(int32_t aVal) override {
    void* const lArgs[] = {&aVal};
    return Member(10, DISPATCH_PROPERTYPUT, lArgs);
  }
  HRESULT Connect(IUnknown* aConfig, int32_t aIndex, int32_t aFlags) override {
    void* const lArgs[] = {&aConfig, &aIndex, &aFlags};
    return Member(11, DISPATCH_METHOD, lArgs);
  }
  HRESULT Disconnect() override {
    void* const* lArgs = nullptr;
    return Member(12, DISPATCH_METHOD, lArgs);
  }
  HRESULT ConfigPort(int32_t aPort, BSTR aConfig) override {
    void* const lArgs[] = {&aPort, &aConfig};
    return Member(13, DISPATCH_METHOD, lArgs);
  }
  HRESULT ResetAnswerQueue(int32_t aPort) override {
    void* const lArgs[] = {&aPort};
    return Member(14, DISPATCH_METHOD, lArgs);
  }
  HRESULT FlushData(IUnknown* aChannel) override {
    void* const lArgs[] = {&aChannel};
    return Member(15, DISPATCH_METHOD, lArgs);
  }
  HRESULT Reset() override {
    void* const* lArgs = nullptr;
    return Member(16, DISPATCH_METHOD, lArgs);
  }
  HRESULT ResetLink() override {
    void* const* lArgs = nullptr;
    return Member(17, DISPATCH_METHOD, lArgs);
  }
  HRESULT ResetModule() override {
    void* const* lArgs = nullptr;
    return Member(18, DISPATCH_METHOD, lArgs);
  }
  HRESULT WriteGPIO(int32_t aSet, int32_t aClear) override {
    void* const lArgs[] = {&aSet, &aClear};
    return Member(19, DISPATCH_METHOD, lArgs);
  }
  HRESULT ReadGPIO(int32_t* aCtrl, int32_t* aIn) override {
    void* const lArgs[] = {aCtrl, aIn};
    return Member(20, DISPATCH_METHOD, lArgs);
  }
  HRESULT GetPrivateHandle(int32_t* aHandle) override {
    void* const lArgs[] = {aHandle};
    return Member(21, DISPATCH_METHOD, lArgs);
  }
  HRESULT SetPrivateHandle(int32_t aHandle, int32_t aDelete) override {
    void* const lArgs[] = {&aHandle, &aDelete};
    return Member(22, DISPATCH_METHOD, lArgs);
  }
  HRESULT GetPulseGenerator(int32_t aIndex, int32_t* aDelay, int32_t* aWidth, int32_t* aGranularity,
                            int32_t* aPeriodic, int32_t* aLevelTriggered) override {
    void* const lArgs[] = {&aIndex, aDelay, aWidth, aGranularity, aPeriodic, aLevelTriggered};
    return Member(23, DISPATCH_METHOD, lArgs);
  }
  HRESULT SetPulseGenerator(int32_t aIndex, int32_t aDelay, int32_t aWidth, int32_t aGranularity,
                            int32_t aPeriodic, int32_t aLevelTriggered) override {
    void* const lArgs[] = {&aIndex, &aDelay, &aWidth, &aGranularity, &aPeriodic, &aLevelTriggered};
    return Member(24, DISPATCH_METHOD, lArgs);
  }
  HRESULT SetGPIOLookUpTable(BSTR aProgram) override {
    void* const lArgs[] = {&aProgram};
    return Member(25, DISPATCH_METHOD, lArgs);
  }
  HRESULT SetGPIOConfiguration(int32_t aLI0, int32_t aLI1, int32_t aLI2, int32_t aLI3, int32_t aLI4,
                               int32_t aLI5, int32_t aLI6, int32_t aLI7) override {
    void* const lArgs[] = {&aLI0, &aLI1, &aLI2, &aLI3, &aLI4, &aLI5, &aLI6, &aLI7};
    return Member(26, DISPATCH_METHOD, lArgs);
  }
  HRESULT GetGPIOConfiguration(int32_t* aLI0, int32_t* aLI1, int32_t* aLI2, int32_t* aLI3, int32_t* aLI4,
                               int32_t* aLI5, int32_t* aLI6, int32_t* aLI7) override {
    void* const lArgs[] = {aLI0, aLI1, aLI2, aLI3, aLI4, aLI5, aLI6, aLI7};
    return Member(27, DISPATCH_METHOD, lArgs);
  }
  HRESULT SetGPIOFunction(int32_t aGPIO0, int32_t aGPIO1, int32_t aGPIO2, int32_t aGPIO3) override {
    void* const lArgs[] = {&aGPIO0, &aGPIO1, &aGPIO2, &aGPIO3};
    return Member(28, DISPATCH_METHOD, lArgs);
  }
  HRESULT GetGPIOFunction(int32_t* aGPIO0, int32_t* aGPIO1, int32_t* aGPIO2, int32_t* aGPIO3) override {
    void* const lArgs[] = {aGPIO0, aGPIO1, aGPIO2, aGPIO3};
    return Member(29, DISPATCH_METHOD, lArgs);
  }
  HRESULT get_IsMulticastSlave(int32_t* aVal) override {
    void* const lArgs[] = {aVal};
    return Member(30, DISPATCH_PROPERTYGET, lArgs);
  }
  HRESULT SendCommand(int32_t aPort, BSTR aCmd, int32_t aInfo) override {
    void* const lArgs[] = {&aPort, &aCmd, &aInfo};
    return Member(31, DISPATCH_METHOD, lArgs);
  }
  HRESULT ReceiveAnswer(int32_t aPort, int32_t aSize, int32_t aInfo, BSTR* lOut) override {
    void* const lArgs[] = {&aPort, &aSize, &aInfo, lOut};
    return Member(32, DISPATCH_METHOD, lArgs);
  }
  HRESULT SendCommandBin(int32_t aPort, SAFEARRAY* aData, int32_t aSize, int32_t aInfo) override {
    void* const lArgs[] = {&aPort, &aData, &aSize, &aInfo};
    return Member(33, DISPATCH_METHOD, lArgs);
  }
  HRESULT ReceiveAnswerBin(int32_t aPort, SAFEARRAY** aData, int32_t* aSize, int32_t aInfo) override {
    void* const lArgs[] = {&aPort, aData, aSize, &aInfo};
    return Member(34, DISPATCH_METHOD, lArgs);
  }
  HRESULT get_Config2(IQvConfig** aVal) override {
    void* const lArgs[] = {aVal};
    return Member(35, DISPATCH_PROPERTYGET, lArgs);
  }
  HRESULT Connect2(IQvConfig* aConfig, int32_t aIndex, int32_t aFlags) override {
    IDispatch* lConfig = aConfig;
    void* const lArgs[] = {&lConfig, &aIndex, &aFlags};
    return Member(36, DISPATCH_METHOD, lArgs);
  }
  HRESULT FlushData2(IQvChannel* aChannel) override {
    IDispatch* lChannel = aChannel;
    void* const lArgs[] = {&lChannel};
    return Member(37, DISPATCH_METHOD, lArgs);
  }
  HRESULT EnableSystemSerialPort(int32_t aPort, uint16_t aSystemPort, BSTR aConfig) override {
    void* const lArgs[] = {&aPort, &aSystemPort, &aConfig};
    return Member(38, DISPATCH_METHOD, lArgs);
  }
  HRESULT DisableSystemSerialPort() override {
    void* const* lArgs = nullptr;
    return Member(39, DISPATCH_METHOD, lArgs);
  }
  HRESULT get_SystemSerialPortEnabled(int32_t* aVal) override {
    void* const lArgs[] = {aVal};
    return Member(40, DISPATCH_PROPERTYGET, lArgs);
  }
  HRESULT get_PulseGeneratorCount(int32_t* aVal) override {
    void* const lArgs[] = {aVal};
    return Member(41, DISPATCH_PROPERTYGET, lArgs);
  }
  HRESULT SetPulseGenerator2(int32_t aIndex, int32_t aDelay, int32_t aWidth, int32_t aGranularity,
                             int32_t aPeriodic, int32_t aTriggerMode) override {
    void* const lArgs[] = {&aIndex, &aDelay, &aWidth, &aGranularity, &aPeriodic, &aTriggerMode};
    return Member(42, DISPATCH_METHOD, lArgs);
  }
  HRESULT GetPulseGenerator2(int32_t aIndex, int32_t* aDelay, int32_t* aWidth, int32_t* aGranularity,
                             int32_t* aPeriodic, int32_t* aTriggerMode) override {
    void* const lArgs[] = {&aIndex, aDelay, aWidth, aGranularity, aPeriodic, aTriggerMode};
    return Member(43, DISPATCH_METHOD, lArgs);
  }
  HRESULT get_SupportsDebouncing(int32_t* aVal) override {
    void* const lArgs[] = {aVal};
    return Member(44, DISPATCH_PROPERTYGET, lArgs);
  }
  HRESULT SetDebouncing(int32_t aInput0, int32_t aInput1) override {
    void* const lArgs[] = {&aInput0, &aInput1};
    return Member(45, DISPATCH_METHOD, lArgs);
  }
  HRESULT GetDebouncing(int32_t* aInput0, int32_t* aInput1) override {
    void* const lArgs[] = {aInput0, aInput1};
    return Member(46, DISPATCH_METHOD, lArgs);
  }
  HRESULT get_RescalerCount(int32_t* aVal) override {
    void* const lArgs[] = {aVal};
    return Member(47, DISPATCH_PROPERTYGET, lArgs);
  }
  HRESULT SetRescaler(int32_t aIndex, int32_t aGranularity, int32_t aMultiplicator, int32_t aDivider,
                      int32_t aInput, int32_t aBackupEnabled, int32_t aBackupInput,
                      int32_t aBackupWindow) override {
    void* const lArgs[] = {&aIndex, &aGranularity,   &aMultiplicator, &aDivider,
                           &aInput, &aBackupEnabled, &aBackupInput,   &aBackupWindow};
    return Member(48, DISPATCH_METHOD, lArgs);
  }
  HRESULT GetRescaler(int32_t aIndex, int32_t* aGranularity, int32_t* aMultiplicator, int32_t* aDivider,
                      int32_t* aInput, int32_t* aBackupEnabled, int32_t* aBackupInput,
                      int32_t* aBackupWindow) override {
    void* const lArgs[] = {&aIndex, aGranularity,   aMultiplicator, aDivider,
                           aInput,  aBackupEnabled, aBackupInput,   aBackupWindow};
    return Member(49, DISPATCH_METHOD, lArgs);
  }
  HRESULT GetRescalerInputFrequency(int32_t aIndex, double* aFrequency) override {
    void* const lArgs[] = {&aIndex, aFrequency};
    return Member(50, DISPATCH_METHOD, lArgs);
  }
  HRESULT GetBestRescalerSettings(int32_t aIndex, double aTargetFrequency, int32_t* aGranularity,
                                  int32_t* aMultiplicator, int32_t* aDivider) override {
    void* const lArgs[] = {&aIndex, &aTargetFrequency, aGranularity, aMultiplicator, aDivider};
    return Member(51, DISPATCH_METHOD, lArgs);
  }
  HRESULT get_DelayerCount(int32_t* aVal) override {
    void* const lArgs[] = {aVal};
    return Member(52, DISPATCH_PROPERTYGET, lArgs);
  }
  HRESULT SetDelayer(int32_t aIndex, int32_t aDelay, int32_t aReference, int32_t aInput) override {
    void* const lArgs[] = {&aIndex, &aDelay, &aReference, &aInput};
    return Member(53, DISPATCH_METHOD, lArgs);
  }
  HRESULT GetDelayer(int32_t aIndex, int32_t* aDelay, int32_t* aReference, int32_t* aInput) override {
    void* const lArgs[] = {&aIndex, aDelay, aReference, aInput};
    return Member(54, DISPATCH_METHOD, lArgs);
  }
  HRESULT get_CounterCount(int32_t* aVal) override {
    void* const lArgs[] = {aVal};
    return Member(55, DISPATCH_PROPERTYGET, lArgs);
  }
  HRESULT SetCounter(int32_t aIndex, int32_t aUpEvent, int32_t aDownEvent, int32_t aClearEvent,
                     int32_t aClearInput) override {
    void* const lArgs[] = {&aIndex, &aUpEvent, &aDownEvent, &aClearEvent, &aClearInput};
    return Member(56, DISPATCH_METHOD, lArgs);
  }
  HRESULT GetCounter(int32_t aIndex, int32_t* aUpEvent, int32_t* aDownEvent, int32_t* aClearEvent,
                     int32_t* aClearInput) override {
    void* const lArgs[] = {&aIndex, aUpEvent, aDownEvent, aClearEvent, aClearInput};
    return Member(57, DISPATCH_METHOD, lArgs);
  }
  HRESULT SetCounterCompareValue(int32_t aIndex, uint32_t aValue) override {
    void* const lArgs[] = {&aIndex, &aValue};
    return Member(58, DISPATCH_METHOD, lArgs);
  }
  HRESULT GetCounterCompareValue(int32_t aIndex, uint32_t* aValue) override {
    void* const lArgs[] = {&aIndex, aValue};
    return Member(59, DISPATCH_METHOD, lArgs);
  }
  HRESULT GetCurrentCounterValue(int32_t aIndex, uint32_t* aValue) override {
    void* const lArgs[] = {&aIndex, aValue};
    return Member(60, DISPATCH_METHOD, lArgs);
  }
  HRESULT get_SupportsTimestampCounter(int32_t* aVal) override {
    void* const lArgs[] = {aVal};
    return Member(61, DISPATCH_PROPERTYGET, lArgs);
  }
  HRESULT get_SupportsTimestampTriggers(int32_t* aVal) override {
    void* const lArgs[] = {aVal};
    return Member(62, DISPATCH_PROPERTYGET, lArgs);
  }
  HRESULT get_TimestampTriggerFIFOFull(int32_t* aVal) override {
    void* const lArgs[] = {aVal};
    return Member(63, DISPATCH_PROPERTYGET, lArgs);
  }
  HRESULT get_TimestampTriggerFIFOEmpty(int32_t* aVal) override {
    void* const lArgs[] = {aVal};
    return Member(64, DISPATCH_PROPERTYGET, lArgs);
  }
  HRESULT SetTimestampCounter(int32_t aGranularity, int32_t aSetMode, int32_t aSetInput, int32_t aClearMode,
                              int32_t aClearInput, int32_t aCounterSelect, int32_t aBroadcast) override {
    void* const lArgs[] = {&aGranularity, &aSetMode,       &aSetInput, &aClearMode,
                           &aClearInput,  &aCounterSelect, &aBroadcast};
    return Member(65, DISPATCH_METHOD, lArgs);
  }
  HRESULT GetTimestampCounter(int32_t* aGranularity, int32_t* aSetMode, int32_t* aSetInput,
                              int32_t* aClearMode, int32_t* aClearInput, int32_t* aCounterSelect) override {
    void* const lArgs[] = {aGranularity, aSetMode, aSetInput, aClearMode, aClearInput, aCounterSelect};
    return Member(66, DISPATCH_METHOD, lArgs);
  }
  HRESULT get_TimestampCounterSetValue(int32_t* aVal) override {
    void* const lArgs[] = {aVal};
    return Member(67, DISPATCH_PROPERTYGET, lArgs);
  }
  HRESULT put_TimestampCounterSetValue(int32_t aVal) override {
    void* const lArgs[] = {&aVal};
    return Member(67, DISPATCH_PROPERTYPUT, lArgs);
  }
  HRESULT get_TimestampCounterCurrentValue(int32_t* aVal) override {
    void* const lArgs[] = {aVal};
    return Member(68, DISPATCH_PROPERTYGET, lArgs);
  }
  HRESULT SetTimestampTrigger(int32_t aMask, int32_t aCounter, int32_t aTime) override {
    void* const lArgs[] = {&aMask, &aCounter, &aTime};
    return Member(69, DISPATCH_METHOD, lArgs);
  }
  HRESULT ClearTimestampTriggers() override {
    void* const* lArgs = nullptr;
    return Member(70, DISPATCH_METHOD, lArgs);
  }
  HRESULT SetGPIOFunction2(int32_t aGPIO0, int32_t aGPIO1, int32_t aGPIO2, int32_t aGPIO3, int32_t aGPIO4,
                           int32_t aGPIO5, int32_t aGPIO6, int32_t aGPIO7, int32_t aGPIO8, int32_t aGPIO9,
                           int32_t aGPIO10, int32_t aGPIO11, int32_t aCC1, int32_t aCC2, int32_t aCC3,
                           int32_t aCC4) override {
    void* const lArgs[] = {&aGPIO0, &aGPIO1, &aGPIO2,  &aGPIO3,  &aGPIO4, &aGPIO5, &aGPIO6, &aGPIO7,
                           &aGPIO8, &aGPIO9, &aGPIO10, &aGPIO11, &aCC1,   &aCC2,   &aCC3,   &aCC4};
    return Member(71, DISPATCH_METHOD, lArgs);
  }
  HRESULT GetGPIOFunction2(int32_t* aGPIO0, int32_t* aGPIO1, int32_t* aGPIO2, int32_t* aGPIO3,
                           int32_t* aGPIO4, int32_t* aGPIO5, int32_t* aGPIO6, int32_t* aGPIO7,
                           int32_t* aGPIO8, int32_t* aGPIO9, int32_t* aGPIO10, int32_t* aGPIO11,
                           int32_t* aCC1, int32_t* aCC2, int32_t* aCC3, int32_t* aCC4) override {
    void* const lArgs[] = {aGPIO0, aGPIO1, aGPIO2,  aGPIO3,  aGPIO4, aGPIO5, aGPIO6, aGPIO7,
                           aGPIO8, aGPIO9, aGPIO10, aGPIO11, aCC1,   aCC2,   aCC3,   aCC4};
    return Member(72, DISPATCH_METHOD, lArgs);
  }
  HRESULT get_SupportsGPIOFunctionSelect(int32_t* aVal) override {
    void* const lArgs[] = {aVal};
    return Member(73, DISPATCH_PROPERTYGET, lArgs);
  }
  HRESULT put_TimestampCounterSetValueBroadcast(int32_t aVal) override {
    void* const lArgs[] = {&aVal};
    return Member(74, DISPATCH_PROPERTYPUT, lArgs);
  }
  HRESULT WriteGPIOBroadcast(int32_t aSet, int32_t aClear) override {
    void* const lArgs[] = {&aSet, &aClear};
    return Member(75, DISPATCH_METHOD, lArgs);
  }
  HRESULT SetDebouncingEx(int32_t aInput0, int32_t aInput1, int32_t aInput2, int32_t aInput3) override {
    void* const lArgs[] = {&aInput0, &aInput1, &aInput2, &aInput3};
    return Member(76, DISPATCH_METHOD, lArgs);
  }
  HRESULT GetDebouncingEx(int32_t* aInput0, int32_t* aInput1, int32_t* aInput2, int32_t* aInput3) override {
    void* const lArgs[] = {aInput0, aInput1, aInput2, aInput3};
    return Member(77, DISPATCH_METHOD, lArgs);
  }
  HRESULT get_RescalerSize(int32_t* aVal) override {
    void* const lArgs[] = {aVal};
    return Member(78, DISPATCH_PROPERTYGET, lArgs);
  }
  HRESULT get_ChannelCount(int32_t* aVal) override {
    void* const lArgs[] = {aVal};
    return Member(79, DISPATCH_PROPERTYGET, lArgs);
  }
  HRESULT get_AnswerQueueSize(int32_t aPort, int32_t* aVal) override {
    void* const lArgs[] = {&aPort, aVal};
    return Member(80, DISPATCH_PROPERTYGET, lArgs);
  }
  HRESULT get_InterPacketDelay(int32_t* aVal) override {
    void* const lArgs[] = {aVal};
    return Member(81, DISPATCH_PROPERTYGET, lArgs);
  }
  HRESULT put_InterPacketDelay(int32_t aVal) override {
    void* const lArgs[] = {&aVal};
    return Member(81, DISPATCH_PROPERTYPUT, lArgs);
  }
  HRESULT get_FLAG_COMMAND_ONLY(int32_t* aVal) override {
    void* const lArgs[] = {aVal};
    return Member(82, DISPATCH_PROPERTYGET, lArgs);
  }
  HRESULT get_FLAG_SET_IP_ON_CONNECT(int32_t* aVal) override {
    void* const lArgs[] = {aVal};
    return Member(83, DISPATCH_PROPERTYGET, lArgs);
  }
  HRESULT get_FLAG_MULTICAST_NO_DATA(int32_t* aVal) override {
    void* const lArgs[] = {aVal};
    return Member(84, DISPATCH_PROPERTYGET, lArgs);
  }
  HRESULT get_CommandRetryCount(int32_t* aVal) override {
    void* const lArgs[] = {aVal};
    return Member(85, DISPATCH_PROPERTYGET, lArgs);
  }
  HRESULT put_CommandRetryCount(int32_t aVal) override {
    void* const lArgs[] = {&aVal};
    return Member(85, DISPATCH_PROPERTYPUT, lArgs);
  }
  HRESULT get_FLAG_NO_DATA_LINK_CHECK_ON_ERROR(int32_t* aVal) override {
    void* const lArgs[] = {aVal};
    return Member(86, DISPATCH_PROPERTYGET, lArgs);
  }
  HRESULT get_CanEnableGPIOInterrupts(int32_t* aVal) override {
    void* const lArgs[] = {aVal};
    return Member(87, DISPATCH_PROPERTYGET, lArgs);
  }
  HRESULT get_GPIOInterrupts(int32_t* aVal) override {
    void* const lArgs[] = {aVal};
    return Member(88, DISPATCH_PROPERTYGET, lArgs);
  }
  HRESULT put_GPIOInterrupts(int32_t aVal) override {
    void* const lArgs[] = {&aVal};
    return Member(88, DISPATCH_PROPERTYPUT, lArgs);
  }

 private:
  HRESULT Member(DISPID aId, uint16_t aKind, void* const* aArgs) {
    const DispMember* lMember = FindMember(DeviceTable(), aId, aKind);
    return lMember != nullptr ? Call(nullptr, *lMember, aArgs) : DISP_E_MEMBERNOTFOUND;
  }

  HRESULT ReplaceDevice(int32_t aHandle, int32_t aDelete) {
    QvDevice* lBefore = mObj;
    const HRESULT lResult = Wrapper::SetPrivateHandle(aHandle, aDelete);
    // Configuration objects lent the previous device's configuration read as not initialised now.
    if (mObj != lBefore) ReleaseConfigToken();
    return lResult;
  }

  HRESULT Fits(std::initializer_list<Narrowed> aValues) {
    for (const Narrowed& lValue : aValues)
      if (lValue.mValue < 0 || static_cast<uint32_t>(lValue.mValue) >= (1u << lValue.mBits))
        return SetError(kInvalidArgument, lValue.mText);
    return S_OK;
  }

  void ReleaseConfigToken() {
    if (mConfigToken != 0) ReleaseHandle(mConfigToken);
    mConfigToken = 0;
  }

  // A configuration object that borrows the device's configuration and so keeps this object alive.
  HRESULT GetConfig(QvDevice& aDevice, IUnknown** aVal) {
    assert(aVal != nullptr && "aVal != NULL");
    IQvConfig* lMade = nullptr;
    if (FAILED(CreateComObject(CLSID_QvConfig, IID_IQvConfig, lMade)))
      return SetError(kNotEnoughMemory, "Not enough memory");
    *aVal = lMade;
    auto* lConfig = const_cast<QvConfig*>(&aDevice.GetConfig());
    if (mConfigToken == 0 || ResolveHandle<QvConfig>(mConfigToken) != lConfig) {
      ReleaseConfigToken();
      mConfigToken = RegisterHandle(lConfig, Identity());
    }
    return lMade->SetPrivateHandle(static_cast<int32_t>(mConfigToken), 0);
  }

  HRESULT Connect(QvDevice& aDevice, IUnknown* aConfig, int32_t aIndex, uint32_t aFlags) {
    if (aConfig == nullptr) return SetError(kInvalidArgument, "Invalid configuration list");
    ComPtr<IQvConfig> lObject;
    if (FAILED(aConfig->QueryInterface(IID_IQvConfig, lObject.ReceiveVoid())))
      return SetError(kInvalidArgument, "Invalid object");
    int32_t lHandle = 0;
    if (FAILED(lObject->GetPrivateHandle(&lHandle))) return SetError(17, "Invalid object");
    QvConfig* lConfig = lHandle != 0 ? ResolveHandle<QvConfig>(static_cast<uint32_t>(lHandle)) : nullptr;
    if (lConfig == nullptr) return SetError(kInvalidArgument, "Invalid object state");
    if (QvResult lResult = lConfig->SetParameter(ENTRY_CURRENT_INDEX, static_cast<uint32_t>(aIndex));
        lResult != 0) {
      QvErrorInfo lInfo;
      lConfig->GetErrorInfo(&lInfo);
      return SetError(lResult, lInfo.mMessage);
    }
    return SetStatusError(aDevice.Connect(*lConfig, aFlags));
  }

  // The flush of a channel object's data link.
  HRESULT FlushData(QvDevice& aDevice, IUnknown* aChannel) {
    if (aChannel == nullptr) return SetError(kInvalidArgument, "Invalid channel information");
    ComPtr<IQvChannel> lObject;
    if (FAILED(aChannel->QueryInterface(IID_IQvChannel, lObject.ReceiveVoid())))
      return SetError(kInvalidArgument, "Invalid object");
    int32_t lHandle = 0;
    if (FAILED(lObject->GetPrivateHandle(&lHandle))) return SetError(17, "Invalid object");
    const QvChannel* lChannel =
        lHandle != 0 ? ResolveHandle<QvChannel>(static_cast<uint32_t>(lHandle)) : nullptr;
    if (lChannel == nullptr) return SetError(kInvalidArgument, "Invalid object state");
    return SetStatusError(aDevice.FlushData(*lChannel));
  }

  // The library asserts against an empty command: it is refused here.
  HRESULT SendCommand(QvDevice& aDevice, uint32_t aPort, BSTR aCommand, uint32_t aInfo) {
    const std::string lCommand = Narrow(aCommand);
    if (lCommand.empty()) return SetError(kInvalidArgument, "Invalid command");
    return SetStatusError(aDevice.SendCommand(aPort, reinterpret_cast<const uint8_t*>(lCommand.data()),
                                              static_cast<uint32_t>(lCommand.size()), aInfo));
  }

  HRESULT ReceiveAnswer(QvDevice& aDevice, uint32_t aPort, int32_t aSize, uint32_t aInfo, BSTR* aOut) {
    assert(aOut != nullptr && "lOut != NULL");
    if (aSize < 0) return SetError(kInvalidArgument, "Invalid size");
    std::vector<uint8_t> lBuffer;
    try {
      lBuffer.assign(static_cast<size_t>(aSize), 0);
    } catch (const std::bad_alloc&) {
      return SetError(kNotEnoughMemory, "Not enough memory");
    }
    uint32_t lCount = static_cast<uint32_t>(aSize);
    const QvResult lResult = aDevice.ReceiveAnswer(aPort, lBuffer.data(), lCount, aInfo, 0);
    if (lResult != QV_RESULT_OK) return SetStatusError(lResult);
    const size_t lUsed = std::min<size_t>(lCount, lBuffer.size());
    const auto* lEnd = static_cast<const uint8_t*>(std::memchr(lBuffer.data(), 0, lUsed));
    const size_t lLength = lEnd != nullptr ? static_cast<size_t>(lEnd - lBuffer.data()) : lUsed;
    *aOut = BstrFromUtf8(std::string_view(reinterpret_cast<const char*>(lBuffer.data()), lLength));
    return S_OK;
  }

  // The bytes of a one-dimensional byte array from its lower bound, locked while in use; an array of
  // another kind or shorter than aSize is refused before anything is read or written.
  struct LockedBytes {
    SAFEARRAY* mArray = nullptr;
    uint8_t* mData = nullptr;
    ~LockedBytes() {
      if (mArray != nullptr) SafeArrayUnlock(mArray);
    }
  };
  HRESULT LockArray(SAFEARRAY* aArray, int32_t aSize, LockedBytes& aLocked) {
    if (aArray == nullptr || SafeArrayGetDim(aArray) != 1 || SafeArrayGetElemsize(aArray) != 1)
      return SetError(kInvalidArgument, "Invalid array: one dimension of bytes expected");
    if (aSize < 0 || static_cast<uint32_t>(aSize) > aArray->rgsabound[0].cElements)
      return SetError(kInvalidArgument, "Invalid size: larger than the array");
    if (HRESULT lResult = SafeArrayLock(aArray); FAILED(lResult)) return lResult;
    aLocked.mArray = aArray;
    int32_t lLower = 0;
    if (HRESULT lResult = SafeArrayGetLBound(aArray, 1, &lLower); FAILED(lResult)) return lResult;
    void* lData = nullptr;
    if (HRESULT lResult = SafeArrayPtrOfIndex(aArray, &lLower, &lData); FAILED(lResult)) return lResult;
    aLocked.mData = static_cast<uint8_t*>(lData);
    return S_OK;
  }

  HRESULT SendCommandBin(QvDevice& aDevice, uint32_t aPort, SAFEARRAY* aData, int32_t aSize, uint32_t aInfo) {
    LockedBytes lBytes;
    if (HRESULT lResult = LockArray(aData, aSize, lBytes); lResult != S_OK) return lResult;
    if (aSize == 0) return SetError(kInvalidArgument, "Invalid command");
    return SetStatusError(aDevice.SendCommand(aPort, lBytes.mData, static_cast<uint32_t>(aSize), aInfo));
  }

  HRESULT ReceiveAnswerBin(QvDevice& aDevice, uint32_t aPort, SAFEARRAY* aData, int32_t* aSize,
                           uint32_t aInfo) {
    assert(aSize != nullptr && "aSize != NULL");
    LockedBytes lBytes;
    if (HRESULT lResult = LockArray(aData, *aSize, lBytes); lResult != S_OK) return lResult;
    uint32_t lCount = static_cast<uint32_t>(*aSize);
    const QvResult lResult = aDevice.ReceiveAnswer(aPort, lBytes.mData, lCount, aInfo, 0);
    *aSize = static_cast<int32_t>(lCount);
    return SetStatusError(lResult);
  }

  uint32_t mConfigToken = 0;  // the device's configuration as lent to configuration objects
};

}  // namespace

IClassFactory* DeviceFactory() {
  static Factory<Device> lFactory;
  return &lFactory;
}

}  // namespace qvauto
