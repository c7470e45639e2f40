// The firmware upload plug-in of the terminal host: its identifiers and names.
#pragma once

#include <TerminalHost.h>

namespace firmware {

// The plug-in, its view and its registration take their identity from these constants, whose GUIDs
// are parsed from text in constant expressions. A registered host finds the class by its CLSID, so
// a changed value needs a new registration.
constexpr qvp::com::CLSID CLSID_TerminalPlugin = qvp::com::MakeGuid("{388AE917-57ED-4213-ABE9-324DBFD69665}");
constexpr qvp::com::GUID kPluginId = qvp::com::MakeGuid("{6F680E4E-8970-462A-BF83-0D0FE65485E8}");
constexpr qvp::com::GUID kViewId = qvp::com::MakeGuid("{8E913B4F-AFA8-4A9B-9B0A-25310BCBFC7D}");
constexpr qvp::com::GUID LIBID_FirmwareUpload = qvp::com::MakeGuid("{DFA205FC-0E88-41D2-9D77-59A3AEBCE906}");
constexpr qvp::com::GUID APPID_FirmwareUpload = qvp::com::MakeGuid("{0DB6881F-C77D-4376-AC15-7F4506B4A482}");

// Differs from the version-independent name just by the closing ".1"; the two are registered
// together.
constexpr const char kProgId[] = "VeskarTerminalQvFirmwareUpload.TerminalPlugin.1";
constexpr const char kVersionIndependentProgId[] = "VeskarTerminalQvFirmwareUpload.TerminalPlugin";
constexpr const char kPluginName[] = "VeskarTerminal QvFirmwareUpload";
constexpr const char kViewName[] = "Loader View";

}  // namespace firmware
