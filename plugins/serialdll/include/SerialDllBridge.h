// The Camera Link serial plug-in of the terminal host: its identifiers, names, settings blocks,
// transfer parameters and the rules by which it loads a serial library.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include <TerminalHost.h>
#include <qvp/com/variant.h>

namespace serialdll {

constexpr qvp::com::CLSID CLSID_TerminalPlugin = qvp::com::MakeGuid("{1081747F-E424-471A-895C-308A64E1314F}");
constexpr qvp::com::GUID kPluginId = qvp::com::MakeGuid("{91E9414C-6668-4099-8C3D-AC2BB37D78E8}");
constexpr qvp::com::GUID kTransportIds[2] = {qvp::com::MakeGuid("{E6BB353A-655F-43C1-92C1-539064214E04}"),
                                             qvp::com::MakeGuid("{C0C5FF28-F625-4171-8E05-827616174B88}")};
constexpr qvp::com::GUID kSettingsPageIds[2] = {qvp::com::MakeGuid("{BC568915-9396-4DF1-8308-7EF066048D80}"),
                                                qvp::com::MakeGuid("{3B7F850D-8018-4296-B2F9-636D39BD3BF1}")};
constexpr qvp::com::GUID LIBID_SerialDllBridge = qvp::com::MakeGuid("{F5296643-19F3-4388-9FFE-D42847DEC16C}");
constexpr qvp::com::GUID APPID_SerialDllBridge = qvp::com::MakeGuid("{6EA79A7E-6E1C-4DDC-83EA-72EB7516ACC1}");

constexpr const char kProgId[] = "VeskarTerminalQvSerialDllBridge.TerminalPlugin.1";
constexpr const char kVersionIndependentProgId[] = "VeskarTerminalQvSerialDllBridge.TerminalPlugin";
constexpr const char kPluginName[] = "DurnexX Inc. Camera plug-in";
// By transport kind: 0 Camera Link, 1 GigE.
constexpr const char* kKindNames[2] = {"Camera Link", "GigE"};
constexpr const char kGigEDescription[] = "Durnex Inc. serial interface for Orvex GigE";
// The serial library of the GigE cameras, offered only on kind 1.
constexpr const char kGigELibrary[] = "clsertvk.so";
constexpr const char kParametersFile[] = "ClSerial.ini";
constexpr size_t kMaxPath = 260;

struct CameraLinkSettings {
  uint32_t PortNumber = 0xFFFFFFFF;  // none chosen
  char16_t DriverPath[kMaxPath] = {};
};

// Both kinds' blocks, kind 0 first.
using SettingsBlocks = CameraLinkSettings[2];

// The DriverPath of the block the key's prefix ("CameraLink." or "GigE.", any case) names: at most 259
// characters of a BSTR (a null one gives an empty path), VT_NULL an empty path. E_INVALIDARG for a key
// without either prefix or a value of another type.
qvp::com::HRESULT LoadDriverPath(SettingsBlocks& aBlocks, std::u16string_view aKey,
                                 const qvp::com::VARIANT& aValue);
// A new BSTR of that path in aValue.
qvp::com::HRESULT SaveDriverPath(const SettingsBlocks& aBlocks, std::u16string_view aKey,
                                 qvp::com::VARIANT* aValue);
std::string DriverPathUtf8(const CameraLinkSettings& aBlock);
void SetDriverPath(CameraLinkSettings& aBlock, std::string_view aUtf8);

// One direction's transfer parameters.
struct TransferDirection {
  uint32_t MaxTimeout;
  uint32_t MinTimeout;
  uint32_t BuffSize;
  uint32_t ZeroBufferOnError;
  uint32_t CL11TimeoutAsError;
};
struct TransferParameters {
  TransferDirection Write{2000, 20, 1024, 0, 0};
  TransferDirection Read{10, 5, 1, 1, 0};
};
// From aFile; the defaults where it or a key is missing; a BuffSize of 0 becomes 1.
TransferParameters ReadTransferParameters(const std::string& aFile);
// "ClSerial.ini" in the folder of the running program.
std::string TransferParametersFile();
// The time-out of one call for aChunk bytes: aChunk + 10, lowered to MaxTimeout, raised to MinTimeout.
uint32_t CallTimeout(const TransferDirection& aDirection, uint32_t aChunk);

// A library file the plug-in may load: an absolute path to a regular file that belongs to this user
// or root, neither it nor its folder writable by others.
bool IsLoadableLibrary(const std::string& aPath);

}  // namespace serialdll
