// The COM port plug-in of the terminal host: its identifiers, names and settings record.
#pragma once

#include <cstdint>

#include <TerminalHost.h>

namespace comport {

constexpr qvp::com::CLSID CLSID_TerminalPlugin = qvp::com::MakeGuid("{C3F24C83-F6B8-40DB-992B-8E3CF4678D73}");
constexpr qvp::com::GUID kPluginId = qvp::com::MakeGuid("{B64D5FFA-B9CD-424D-B613-C900017B6D3B}");
constexpr qvp::com::GUID kTransportId = qvp::com::MakeGuid("{850B47F0-630E-4E23-88BC-3BA72D9F6F9B}");
constexpr qvp::com::GUID kSettingsPageId = qvp::com::MakeGuid("{485950EA-D8A7-4D88-A18F-EA294EF13A70}");
constexpr qvp::com::GUID LIBID_ComPortBridge = qvp::com::MakeGuid("{BBAB53FB-7BDB-434F-88E6-70FD25626A50}");
constexpr qvp::com::GUID APPID_ComPortBridge = qvp::com::MakeGuid("{1AED7D89-6281-44AC-B22A-A5843BDE5A02}");

constexpr const char kProgId[] = "VeskarTerminalQvComPortBridge.TerminalPlugin.1";
constexpr const char kVersionIndependentProgId[] = "VeskarTerminalQvComPortBridge.TerminalPlugin";
constexpr const char kPluginName[] = "VeskarTerminal QvComPortBridge";
constexpr const char kTransportName[] = "Serial Transport";

// Where "COMn" is looked up: the communication library's profile, section "Serial Ports".
constexpr const char kPortRegistryKey[] = "Durnex Inc.";
constexpr const char kPortProfileName[] = "Ostrel Communication Library";

// The one record of a plug-in object, shared by its transports and pages. The codes are the system's
// line-setting codes: parity 0 none, 1 odd, 2 even, 3 mark, 4 space; stop bits 0 one, 1 one and a
// half, 2 two; flow control 0 none, 1 XON/XOFF, 2 hardware.
struct SerialPortSettings {
  int16_t PortNumber = -1;  // n of COMn; negative: no port chosen
  uint32_t BaudRate = 9600;
  uint8_t DataBits = 8;
  uint8_t Parity = 0;
  uint8_t StopBits = 0;
  uint8_t FlowControl = 0;
};

}  // namespace comport
