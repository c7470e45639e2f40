// QvCamComp: the camera library's grabber and image buffers in front of scripts. A script connects a
// grabber object to a device through a configuration object of QvComComp, grabs into an image buffer
// object and reads the frames in place, as byte arrays laid over the frames' memory.
#include <QvCameraInterface.h>
#include <QvCameraLink.h>
#include <QvCameraRegistry.h>
#include <QvChannel.h>
#include <QvConfig.h>
#include <QvDevice.h>
#include <QvGrabber.h>
#include <QvGrabberStream.h>
#include <QvImageBuffer.h>
#include <QvPixelType.h>
#include <QvXMLDocument.h>
#include <QvPerfMonitor.h>
#include <QvStreamLoop.h>

#include <algorithm>
#include <list>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include <qvp/com/creation.h>

#include "QvAutoFramework.h"
#include "QvAutoMembers.h"
#include "QvAutoScript.h"

namespace qvauto {
namespace {

// Puts the camera library's image buffers, grabbers, cameras, camera registry and a watch over
// single grabs in front of scripts as COM objects. Each member list is written once as a macro,
// which feeds both the C++ interface and the dispatch table. The objects find one another through
// integer tokens: a member asks an incoming object for its private handle by name, resolves the
// token to the library object, calls the library and turns the result code into a script error.
// Much of the rest is about lifetime: buffers being filled, lent devices and grabbers, and locked
// frames have to outlive their use, so teardown and replacement follow a fixed order. CamComponent
// at the end joins classes and tables into one component.
constexpr GUID LIBID_QVCAMCOMPLib = MakeGuid("{7E4A3F5D-0C51-4E49-9C7B-6B3C1C2E9A11}");
constexpr CLSID CLSID_QvImageBuffer = MakeGuid("{088F12FD-E36D-476D-AC3C-87D974104B82}");
constexpr IID IID_IQvImageBuffer = MakeGuid("{F3A33F5F-D421-4D7F-820C-8AB43473A9AC}");
constexpr CLSID CLSID_QvGrabber = MakeGuid("{B155C26E-FCCD-4597-B2F6-40BEB0B54E33}");
constexpr IID IID_IQvGrabber = MakeGuid("{24C16518-8F89-49E7-AE25-FE4738E5E6A8}");
constexpr CLSID CLSID_QvStreamLoop = MakeGuid("{5B8E2D41-7A93-4C06-B1F2-9E4D3A6C8B17}");
constexpr IID IID_IQvStreamLoop = MakeGuid("{C3A91F08-2E5D-47B4-8D6A-1F7E0B5C9D24}");

// The interfaces of other components that this one's members name.
constexpr IID IID_IQvDevice = MakeGuid("{A28B8C90-5E57-42BA-8F60-8321B4F4BABD}");
constexpr IID IID_IQvConfig = MakeGuid("{78D951B5-4B86-4049-A77A-FD9891951E7F}");
constexpr IID IID_IQvChannel = MakeGuid("{998F9251-167F-4AA7-BAC0-548D59F40585}");
constexpr IID IID_IQvPerfMonitor = MakeGuid("{1033127E-968A-412F-812B-8D1F32F4A497}");
// From here on the list is mixed. The registry, camera interface and camera link identifiers are
// the kClsid of classes implemented below, while CLSID_QvDevice and CLSID_QvPerfMonitor are only
// passed to CoCreateInstance when a grabber hands out its device or a performance monitor.
constexpr CLSID CLSID_QvCameraRegistry = MakeGuid("{0AADCED2-0992-4748-8D4B-02C02F452C43}");
constexpr IID IID_IQvCameraRegistry = MakeGuid("{AA4ABA03-F6F4-4BB2-80CA-C1BA17C567BB}");
constexpr CLSID CLSID_QvCameraInterface = MakeGuid("{B77FC997-9035-4CCE-BC0B-EE71EE05DF91}");
constexpr CLSID CLSID_QvCameraLink = MakeGuid("{31F4536B-101C-47A7-A1FE-F6B7598C8308}");
constexpr IID IID_IQvCameraInterface = MakeGuid("{43F2BC8D-23E4-44F2-AAD4-8AA07A8F9C2A}");
constexpr IID IID_IQvCameraLink = MakeGuid("{CD896F48-319F-4108-81E3-1E5A92B3931E}");
constexpr IID IID_IQvXMLDocument = MakeGuid("{24ADD82D-13C7-4987-AF1E-C6E726C361BB}");
constexpr CLSID CLSID_QvDevice = MakeGuid("{CD7DA83C-93EB-4BE3-9503-B22E25AC0F14}");
constexpr CLSID CLSID_QvPerfMonitor = MakeGuid("{03295450-7AC8-4CF5-9181-B1E8C6B80F43}");

// The enumerations of the type library (dispatch tables have no place for them: C++ only).
enum Type : int32_t { LINE_SCAN = 0, AREA_SCAN = 1 };
enum SyncMode : int32_t {
  FREE_RUN_PROGRAMMABLE = 0,
  FREE_RUN_EDGE_CONTROLLER = 1,
  EX_SYNC_LEVEL_CONTROLLER = 2,
  EX_SUNC_PROGRAMMABLE = 3,
  EX_SYNC_EDGE_CONTROLLER = 4
};
enum ParamType : int32_t {
  STRING_PARAMETER = 0,
  BYTE_PARAMETER = 1,
  CHAR_PARAMETER = 2,
  SHORT_PARAMETER = 3,
  USHORT_PARAMETER = 4,
  INT_PARAMETER = 5,
  UINT_PARAMETER = 6,
  LONG_PARAMETER = 7,
  ULONG_PARAMETER = 8,
  FLOAT_PARAMETER = 9,
  DOUBLE_PARAMETER = 10,
  BOOL_PARAMETER = 11,
  ENUM_PARAMETER = 12,
  INVALID_PARAMETER = 13
};
enum SerialSelectFunc : int32_t { SS_UNUSED = 0, SS_UART0 = 1 };

// Reported when an object has the right interface but does not answer the question for its handle,
// when a freshly made wrapper does not take its token, and when a camera object holds a camera of
// another kind than the member needs.
constexpr uint32_t kInternalError = 17;
constexpr const char* kNotInitializedText = "Object is not initialized";

// Declared again so that the type library names them; their members belong to the component that
// implements them and are reached through dispatch.
const DispInterface kDeviceDecl{"IQvDevice", IID_IQvDevice, "IQvDevice Interface", {}};
const DispInterface kConfigDecl{"IQvConfig", IID_IQvConfig, "IQvConfig Interface", {}};
const DispInterface kChannelDecl{"IQvChannel", IID_IQvChannel, "IQvChannel Interface", {}};
const DispInterface kPerfMonitorDecl{"IQvPerfMonitor", IID_IQvPerfMonitor, "IQvPerfMonitor Interface", {}};
const DispInterface kXMLDocumentDecl{"IQvXMLDocument", IID_IQvXMLDocument, "IQvXMLDocument Interface", {}};

// clang-format off
#define QVAUTO_IQVIMAGEBUFFER_MEMBERS(X) \
  X(METHOD, 1, Initialize, ((In, int32_t, aSizeX), (In, int32_t, aSizeY), (In, int32_t, aType))) \
  X(GET, 2, SizeX, ((Retval, int32_t, aVal))) \
  X(GET, 3, SizeY, ((Retval, int32_t, aVal))) \
  X(METHOD, 4, SetCapacity, ((In, int32_t, aX), (In, int32_t, aY), (In, int32_t, aType))) \
  X(METHOD, 5, Load, ((In, BSTR, aFileName), (In, int32_t, aType), (In, int32_t, aFlag))) \
  X(METHOD, 6, GetPrivateHandle, ((Retval, int32_t, aVal))) \
  X(METHOD, 7, Save, ((In, BSTR, aFileName), (In, int32_t, aType), (In, int32_t, aFlag))) \
  X(GET, 8, FLAG_NO_FLUSH, ((Retval, int32_t, aVal))) \
  X(GET, 9, FLAG_NO_WAIT, ((Retval, int32_t, aVal))) \
  X(METHOD, 10, LockForRead, ((In, int32_t, aFlags), (Retval, SAFEARRAY*, aOut))) \
  X(METHOD, 11, SignalReadEnd, ()) \
  X(METHOD, 12, LockForReadPtr, ((In, int32_t, aFlags), (Retval, int32_t, aOut))) \
  X(GET, 13, FLAG_ERROR_IF_EMPTY, ((Retval, int32_t, aVal))) \
  X(GET, 14, QueueSize, ((Retval, int32_t, aVal))) \
  X(PUT, 14, QueueSize, ((In, int32_t, aVal))) \
  X(GET, 15, QueueItemCount, ((Retval, int32_t, aVal))) \
  X(METHOD, 16, LockForRead2, ((In, int32_t, aFlags), (Out, int32_t, aID), (Retval, SAFEARRAY*, aOut))) \
  X(METHOD, 17, LockForReadPtr2, ((In, int32_t, aFlags), (Out, int32_t, aID), (Retval, int32_t, aOut))) \
  X(METHOD, 18, SignalReadEnd2, ((In, int32_t, aID))) \
  X(GET, 19, ReadImageStatus, ((Retval, int32_t, aVal))) \
  X(GET, 20, ReadSubChannelID, ((Retval, int32_t, aVal))) \
  X(GET, 21, ReadTimestamp, ((Retval, int32_t, aVal))) \
  X(GET, 22, ReadSize, ((Retval, int32_t, aVal))) \
  X(GET, 23, ReadImageID, ((Retval, int32_t, aVal))) \
  X(GET, 24, ReadExpectedResendCount, ((Retval, int32_t, aVal))) \
  X(GET, 25, ReadIgnoredPacketCount, ((Retval, int32_t, aVal))) \
  X(GET, 26, ReadLostPacketCount, ((Retval, int32_t, aVal))) \
  X(GET, 27, ReadResendRequestCount, ((Retval, int32_t, aVal))) \
  X(GET, 28, ReadStartPacketCount, ((Retval, int32_t, aVal))) \
  X(GET, 29, ReadUnexpectedResendCount, ((Retval, int32_t, aVal))) \
  X(GET, 30, ReadImageStatus2, ((In, int32_t, aID), (Retval, int32_t, aVal))) \
  X(GET, 31, ReadSubChannelID2, ((In, int32_t, aID), (Retval, int32_t, aVal))) \
  X(GET, 32, ReadTimestamp2, ((In, int32_t, aID), (Retval, int32_t, aVal))) \
  X(GET, 33, ReadSize2, ((In, int32_t, aID), (Retval, int32_t, aVal))) \
  X(GET, 34, ReadImageID2, ((In, int32_t, aID), (Retval, int32_t, aVal))) \
  X(GET, 35, ReadExpectedResendCount2, ((In, int32_t, aID), (Retval, int32_t, aVal))) \
  X(GET, 36, ReadIgnoredPacketCount2, ((In, int32_t, aID), (Retval, int32_t, aVal))) \
  X(GET, 37, ReadLostPacketCount2, ((In, int32_t, aID), (Retval, int32_t, aVal))) \
  X(GET, 38, ReadResendRequestCount2, ((In, int32_t, aID), (Retval, int32_t, aVal))) \
  X(GET, 39, ReadStartPacketCount2, ((In, int32_t, aID), (Retval, int32_t, aVal))) \
  X(GET, 40, ReadUnexpectedResendCount2, ((In, int32_t, aID), (Retval, int32_t, aVal))) \
  X(METHOD, 41, ClearQueue, ()) \
  X(GET, 42, QueueMode, ((Retval, int32_t, aVal))) \
  X(PUT, 42, QueueMode, ((In, int32_t, aVal))) \
  X(GET, 43, Capacity, ((Retval, int32_t, aVal)))
// clang-format on

QVAUTO_DECLARE_INTERFACE(IQvImageBuffer, QVAUTO_IQVIMAGEBUFFER_MEMBERS)

// clang-format off
#define QVAUTO_IQVCAMERAREGISTRY_MEMBERS(X) \
  X(METHOD, 1, SelectCamera, ((In, int32_t, aCameraID))) \
  X(METHOD, 2, CountCameras, ((In, int32_t, aID), (Retval, int32_t, aCount))) \
  X(METHOD, 3, FindCameraByID, ((In, int32_t, aID))) \
  X(METHOD, 4, FindCameraByName, ((In, BSTR, aName))) \
  X(METHOD, 5, FindNextCameraByID, ((In, int32_t, aID))) \
  X(METHOD, 6, FindNextCameraByName, ((In, BSTR, aName))) \
  X(METHOD, 7, CreateCamera, ((In, IDispatch*, aGrabber), (Retval, IDispatch*, aCamera))) \
  X(GET, 8, Name, ((Retval, BSTR, pVal))) \
  X(METHOD, 9, GetCameraID, ((In, int32_t, aModId), (In, int32_t, aSubId), (Retval, int32_t, aVal))) \
  X(METHOD, 10, CreateCamera2, ((In, IDispatch*, aGrabber), (Retval, IDispatch*, aCamera)))
// clang-format on

QVAUTO_DECLARE_INTERFACE(IQvCameraRegistry, QVAUTO_IQVCAMERAREGISTRY_MEMBERS)

// The grabber's members: get/put pairs of plain values, and the members of its channels.
// clang-format off
#define QVAUTO_IQVGRABBER_MEMBERS(X) \
  X(METHOD, 1, GetPrivateHandle, ((Retval, int32_t, aVal))) \
  X(GET, 2, FLAG_NO_WAIT, ((Retval, int32_t, aVal))) \
  X(GET, 3, FLAG_NO_FLUSH, ((Retval, int32_t, aVal))) \
  X(METHOD, 4, Initialize, ((In, IDispatch*, aDevice))) \
  X(METHOD, 5, LinkTo, ((In, IDispatch*, aCamera))) \
  X(METHOD, 6, UnlinkFrom, ((In, IDispatch*, aCamera))) \
  X(GET, 7, IsLinkedTo, ((In, IDispatch*, aCamera), (Retval, int32_t, aVal))) \
  X(GET, 8, OffsetX, ((Retval, int32_t, aVal))) \
  X(PUT, 8, OffsetX, ((In, int32_t, aVal))) \
  X(GET, 9, OffsetY, ((Retval, int32_t, aVal))) \
  X(PUT, 9, OffsetY, ((In, int32_t, aVal))) \
  X(GET, 10, SizeX, ((Retval, int32_t, aVal))) \
  X(PUT, 10, SizeX, ((In, int32_t, aVal))) \
  X(GET, 11, SizeY, ((Retval, int32_t, aVal))) \
  X(PUT, 11, SizeY, ((In, int32_t, aVal))) \
  X(GET, 12, DecimationX, ((Retval, int32_t, aVal))) \
  X(PUT, 12, DecimationX, ((In, int32_t, aVal))) \
  X(GET, 13, DecimationY, ((Retval, int32_t, aVal))) \
  X(PUT, 13, DecimationY, ((In, int32_t, aVal))) \
  X(GET, 14, PixelDepth, ((Retval, int32_t, aVal))) \
  X(PUT, 14, PixelDepth, ((In, int32_t, aVal))) \
  X(GET, 15, TapQuantity, ((Retval, int32_t, aVal))) \
  X(PUT, 15, TapQuantity, ((In, int32_t, aVal))) \
  X(GET, 16, RGBEnabled, ((Retval, int32_t, aVal))) \
  X(PUT, 16, RGBEnabled, ((In, int32_t, aVal))) \
  X(GET, 17, Interlaced, ((Retval, int32_t, aVal))) \
  X(PUT, 17, Interlaced, ((In, int32_t, aVal))) \
  X(GET, 18, Normalized, ((Retval, int32_t, aVal))) \
  X(PUT, 18, Normalized, ((In, int32_t, aVal))) \
  X(GET, 19, ImageGenerator, ((Retval, int32_t, aVal))) \
  X(PUT, 19, ImageGenerator, ((In, int32_t, aVal))) \
  X(GET, 20, ForceSingleShot, ((Retval, int32_t, aVal))) \
  X(PUT, 20, ForceSingleShot, ((In, int32_t, aVal))) \
  X(GET, 21, LineScan, ((Retval, int32_t, aVal))) \
  X(PUT, 21, LineScan, ((In, int32_t, aVal))) \
  X(GET, 22, FrameSkip, ((Retval, int32_t, aVal))) \
  X(PUT, 22, FrameSkip, ((In, int32_t, aVal))) \
  X(METHOD, 23, LoadConfig, ()) \
  X(METHOD, 24, SaveConfig, ()) \
  X(GET, 25, IsConnected, ((Retval, int32_t, aVal))) \
  X(GET, 26, IsStarted, ((In, IDispatch*, aChannel), (Retval, int32_t, aVal))) \
  X(GET, 27, IsStopped, ((In, IDispatch*, aChannel), (Retval, int32_t, aVal))) \
  X(GET, 28, PerformanceMonitor, ((Retval, IDispatch*, aVal))) \
  X(GET, 29, Device, ((Retval, IDispatch*, aVal))) \
  X(GET, 30, ImageSize, ((Retval, int32_t, aVal))) \
  X(PUT, 30, ImageSize, ((In, int32_t, aVal))) \
  X(METHOD, 31, Connect, ((In, IDispatch*, aConfig), (In, int32_t, aIndex))) \
  X(METHOD, 32, Disconnect, ()) \
  X(METHOD, 33, Grab, ((In, IDispatch*, aChannel), (In, IDispatch*, aBuf), (In, int32_t, aFlags))) \
  X(METHOD, 34, StartGrabbing, ((In, IDispatch*, aChannel), (In, IDispatch*, aBuf))) \
  X(METHOD, 35, StopGrabbing, ((In, IDispatch*, aChannel))) \
  X(METHOD, 36, SetPrivateHandle, ((In, int32_t, aVal), (In, int32_t, aDelete))) \
  X(GET, 37, IsMulticastSlave, ((Retval, int32_t, aVal))) \
  X(GET, 38, Packed, ((Retval, int32_t, aVal))) \
  X(PUT, 38, Packed, ((In, int32_t, aVal))) \
  X(METHOD, 39, Initialize2, ((In, IDispatch*, aDevice))) \
  X(GET, 43, IsStarted2, ((In, IDispatch*, aChannel), (Retval, int32_t, aVal))) \
  X(GET, 44, IsStopped2, ((In, IDispatch*, aChannel), (Retval, int32_t, aVal))) \
  X(GET, 45, PerformanceMonitor2, ((Retval, IDispatch*, aVal))) \
  X(GET, 46, Device2, ((Retval, IDispatch*, aVal))) \
  X(METHOD, 47, Connect2, ((In, IDispatch*, aConfig), (In, int32_t, aIndex))) \
  X(METHOD, 48, Grab2, ((In, IDispatch*, aChannel), (In, IDispatch*, aBuf), (In, int32_t, aFlags))) \
  X(METHOD, 49, StartGrabbing2, ((In, IDispatch*, aChannel), (In, IDispatch*, aBuf))) \
  X(METHOD, 50, StopGrabbing2, ((In, IDispatch*, aChannel))) \
  X(GET, 51, FLAG_REUSE_SETTINGS, ((Retval, int32_t, aVal))) \
  X(GET, 52, FLAG_GRAB_RECORDING, ((Retval, int32_t, aVal))) \
  X(GET, 53, InterlacedFieldMode, ((Retval, int32_t, aVal))) \
  X(PUT, 53, InterlacedFieldMode, ((In, int32_t, aVal))) \
  X(GET, 54, GPIOTrigger, ((Retval, int32_t, aVal))) \
  X(PUT, 54, GPIOTrigger, ((In, int32_t, aVal))) \
  X(GET, 55, AutoInternalRetrigger, ((In, IDispatch*, aChannel), (Retval, int32_t, aVal))) \
  X(PUT, 55, AutoInternalRetrigger, ((In, IDispatch*, aChannel), (In, int32_t, aVal))) \
  X(GET, 56, AutoInternalRetrigger2, ((In, IDispatch*, aChannel), (Retval, int32_t, aVal))) \
  X(PUT, 56, AutoInternalRetrigger2, ((In, IDispatch*, aChannel), (In, int32_t, aVal))) \
  X(GET, 57, PipeCount, ((In, IDispatch*, aChannel), (Retval, int32_t, aVal))) \
  X(PUT, 57, PipeCount, ((In, IDispatch*, aChannel), (In, int32_t, aVal))) \
  X(GET, 58, PipeCount2, ((In, IDispatch*, aChannel), (Retval, int32_t, aVal))) \
  X(PUT, 58, PipeCount2, ((In, IDispatch*, aChannel), (In, int32_t, aVal))) \
  X(METHOD, 59, StartContinuous, ((In, IDispatch*, aChannel), (In, int32_t, aTriggerNow), (In, int32_t, aFlags))) \
  X(METHOD, 60, StartContinuous2, ((In, IDispatch*, aChannel), (In, int32_t, aTriggerNow), (In, int32_t, aFlags))) \
  X(METHOD, 61, Trigger, ((In, IDispatch*, aChannel), (In, int32_t, aFlags), (In, int32_t, aQuantity))) \
  X(METHOD, 62, Trigger2, ((In, IDispatch*, aChannel), (In, int32_t, aFlags), (In, int32_t, aQuantity))) \
  X(METHOD, 63, StartRecording, ((In, IDispatch*, aChannel), (In, int32_t, aFlags))) \
  X(METHOD, 64, StartRecording2, ((In, IDispatch*, aChannel), (In, int32_t, aFlags))) \
  X(METHOD, 65, StopRecording, ((In, IDispatch*, aChannel))) \
  X(METHOD, 66, StopRecording2, ((In, IDispatch*, aChannel))) \
  X(GET, 67, IsRecording, ((In, IDispatch*, aChannel), (Retval, int32_t, aVal))) \
  X(GET, 68, IsRecording2, ((In, IDispatch*, aChannel), (Retval, int32_t, aVal))) \
  X(GET, 69, WaterLevel, ((Retval, int32_t, aVal))) \
  X(PUT, 69, WaterLevel, ((In, int32_t, aVal))) \
  X(GET, 70, BadImagePassthrough, ((Retval, int32_t, aVal))) \
  X(PUT, 70, BadImagePassthrough, ((In, int32_t, aVal))) \
  X(GET, 71, IgnoreMissingPackets, ((Retval, int32_t, aVal))) \
  X(PUT, 71, IgnoreMissingPackets, ((In, int32_t, aVal))) \
  X(GET, 72, PixelShifting, ((Retval, int32_t, aVal))) \
  X(PUT, 72, PixelShifting, ((In, int32_t, aVal))) \
  X(GET, 73, PortMapping, ((Retval, int32_t, aVal))) \
  X(PUT, 73, PortMapping, ((In, int32_t, aVal))) \
  X(GET, 74, PixelInversion, ((Retval, int32_t, aVal))) \
  X(PUT, 74, PixelInversion, ((In, int32_t, aVal))) \
  X(GET, 75, ChannelPerformanceMonitor, ((In, IDispatch*, aChannel), (Retval, IDispatch*, aVal))) \
  X(GET, 76, ChannelPerformanceMonitor2, ((In, IDispatch*, aChannel), (Retval, IDispatch*, aVal))) \
  X(GET, 77, DecimationBlockX, ((Retval, int32_t, aVal))) \
  X(PUT, 77, DecimationBlockX, ((In, int32_t, aVal))) \
  X(GET, 78, DecimationBlockY, ((Retval, int32_t, aVal))) \
  X(PUT, 78, DecimationBlockY, ((In, int32_t, aVal))) \
  X(GET, 79, UndefinedSizeX, ((Retval, int32_t, aVal))) \
  X(PUT, 79, UndefinedSizeX, ((In, int32_t, aVal))) \
  X(GET, 80, UndefinedSizeY, ((Retval, int32_t, aVal))) \
  X(PUT, 80, UndefinedSizeY, ((In, int32_t, aVal))) \
  X(GET, 81, ImageSequenceInData, ((Retval, int32_t, aVal))) \
  X(PUT, 81, ImageSequenceInData, ((In, int32_t, aVal))) \
  X(METHOD, 82, AbortGrab, ((In, IDispatch*, aChannel))) \
  X(METHOD, 83, AbortGrab2, ((In, IDispatch*, aChannel))) \
  X(GET, 84, MaximumPendingResends, ((Retval, int32_t, aVal))) \
  X(PUT, 84, MaximumPendingResends, ((In, int32_t, aVal))) \
  X(METHOD, 85, Connect3, ((In, IDispatch*, aConfig), (In, int32_t, aIndex), (In, int32_t, aFlags))) \
  X(METHOD, 86, StopContinuous, ((In, IDispatch*, aChannel))) \
  X(METHOD, 87, StopContinuous2, ((In, IDispatch*, aChannel))) \
  X(METHOD, 88, StreamHolder, ((In, IDispatch*, aChannel), (Retval, int32_t, aVal))) \
  X(METHOD, 89, LetStreamGo, ((In, IDispatch*, aChannel)))
// clang-format on

QVAUTO_DECLARE_INTERFACE(IQvGrabber, QVAUTO_IQVGRABBER_MEMBERS)

// The kit's loop of a time without images (QvStreamLoop.h) for a script that grabs single images
// through a grabber: the script tells it what its grabs gave, the loop looks at the channel's word on a
// thread of its own, ends a grab whose image will not come, and says its lines (Lines).
// clang-format off
#define QVAUTO_IQVSTREAMLOOP_MEMBERS(X) \
  X(METHOD, 1, Initialize, ((In, IDispatch*, aGrabber), (In, IDispatch*, aChannel), (In, BSTR, aDevice))) \
  X(METHOD, 2, Starting, ()) \
  X(METHOD, 3, Image, ()) \
  X(METHOD, 4, Failed, ((In, int32_t, aResult))) \
  X(METHOD, 5, Poll, ((Retval, int32_t, aVal))) \
  X(GET, 6, MayAsk, ((Retval, int32_t, aVal))) \
  X(METHOD, 7, Grabbing, ((In, int32_t, aUnderWay), (Retval, int32_t, aVal))) \
  X(METHOD, 8, End, ()) \
  X(GET, 9, FailedCount, ((Retval, int32_t, aVal))) \
  X(GET, 10, LostCount, ((Retval, int32_t, aVal))) \
  X(GET, 11, Summary, ((Retval, BSTR, aVal))) \
  X(GET, 12, RunFailed, ((Retval, int32_t, aVal))) \
  X(GET, 13, IsOver, ((Retval, int32_t, aVal))) \
  X(GET, 14, Lines, ((Retval, BSTR, aVal)))
// clang-format on

QVAUTO_DECLARE_INTERFACE(IQvStreamLoop, QVAUTO_IQVSTREAMLOOP_MEMBERS)

// The camera members. ParameterType and Parameter say in their help that they name the parameter.
// clang-format off
#define QVAUTO_IQVCAMERAINTERFACE_MEMBERS(X) \
  X(METHOD, 1, Initialize, ((In, IDispatch*, aGrabber), (In, IDispatch*, aLimits))) \
  X(METHOD, 2, GetPrivateHandle, ((Retval, int32_t, aVal))) \
  X(GET, 3, Grabber, ((Retval, IDispatch*, aVal))) \
  X(METHOD, 4, UpdateToCamera, ()) \
  X(METHOD, 5, SaveToXML, ((In, IDispatch*, aDocument))) \
  X(METHOD, 6, ShowDialog, ()) \
  X(METHOD, 7, LoadFromXML, ((In, IDispatch*, aDocument))) \
  X(GET, 8, ImageType, ((Retval, int32_t, aVal))) \
  X(PUT, 8, ImageType, ((In, int32_t, aVal))) \
  X(GET, 9, SizeX, ((Retval, int32_t, aVal))) \
  X(PUT, 9, SizeX, ((In, int32_t, aVal))) \
  X(GET, 10, SizeY, ((Retval, int32_t, aVal))) \
  X(PUT, 10, SizeY, ((In, int32_t, aVal))) \
  X(GET, 11, OffsetX, ((Retval, int32_t, aVal))) \
  X(PUT, 11, OffsetX, ((In, int32_t, aVal))) \
  X(GET, 12, OffsetY, ((Retval, int32_t, aVal))) \
  X(PUT, 12, OffsetY, ((In, int32_t, aVal))) \
  X(GET, 13, DecimationX, ((Retval, int32_t, aVal))) \
  X(PUT, 13, DecimationX, ((In, int32_t, aVal))) \
  X(GET, 14, DecimationY, ((Retval, int32_t, aVal))) \
  X(PUT, 14, DecimationY, ((In, int32_t, aVal))) \
  X(GET, 15, BinningX, ((Retval, int32_t, aVal))) \
  X(PUT, 15, BinningX, ((In, int32_t, aVal))) \
  X(GET, 16, TapQuantity, ((Retval, int32_t, aVal))) \
  X(PUT, 16, TapQuantity, ((In, int32_t, aVal))) \
  X(GET, 17, BlackLevel, ((Retval, int32_t, aVal))) \
  X(PUT, 17, BlackLevel, ((In, int32_t, aVal))) \
  X(GET, 18, SynchronizationMode, ((Retval, int32_t, aVal))) \
  X(PUT, 18, SynchronizationMode, ((In, int32_t, aVal))) \
  X(GET, 19, ExposureTime, ((Retval, int32_t, aVal))) \
  X(PUT, 19, ExposureTime, ((In, int32_t, aVal))) \
  X(GET, 20, FrameRate, ((Retval, double, aVal))) \
  X(PUT, 20, FrameRate, ((In, double, aVal))) \
  X(GET, 21, Gain, ((In, int32_t, aIndex), (Retval, int32_t, aVal))) \
  X(GET, 36, ParameterTypeByIndex, ((In, int32_t, aIndex), (Retval, int32_t, aVal))) \
  X(GET, 37, ParameterNameByIndex, ((In, int32_t, aIndex), (Retval, BSTR, aVal))) \
  X(GET, 38, ParameterType, ((In, BSTR, aName), (Retval, int32_t, aVal)), "property ParameterTypeByName") \
  X(GET, 39, Parameter, ((In, BSTR, aName), (Retval, VARIANT, aVal)), "property ParameterByIndex") \
  X(PUT, 39, Parameter, ((In, BSTR, aName), (InPtr, VARIANT, aVal)), "property ParameterByIndex") \
  X(METHOD, 40, SetPrivateHandle, ((In, int32_t, aHandle), (In, int32_t, aDelete))) \
  X(GET, 41, PixelType, ((Retval, int32_t, aVal))) \
  X(PUT, 41, PixelType, ((In, int32_t, aVal))) \
  X(GET, 42, DigitalShift, ((Retval, int32_t, aVal))) \
  X(PUT, 42, DigitalShift, ((In, int32_t, aVal))) \
  X(PUT, 21, Gain, ((In, int32_t, aIndex), (In, int32_t, aVal))) \
  X(GET, 22, Offset, ((In, int32_t, aIndex), (Retval, int32_t, aVal))) \
  X(PUT, 22, Offset, ((In, int32_t, aIndex), (In, int32_t, aVal))) \
  X(GET, 23, TestPattern, ((Retval, int32_t, aVal))) \
  X(PUT, 23, TestPattern, ((In, int32_t, aVal))) \
  X(GET, 24, ImageFlip, ((Retval, int32_t, aVal))) \
  X(PUT, 24, ImageFlip, ((In, int32_t, aVal))) \
  X(GET, 25, Vendor, ((Retval, BSTR, aVal))) \
  X(GET, 26, CameraModel, ((Retval, BSTR, aVal))) \
  X(GET, 27, ProductID, ((Retval, BSTR, aVal))) \
  X(GET, 28, SerialNumber, ((Retval, BSTR, aVal))) \
  X(METHOD, 29, ResetCamera, ()) \
  X(METHOD, 30, Grab, ((In, IDispatch*, aChannel), (In, IDispatch*, aBuf), (In, int32_t, aFlags))) \
  X(METHOD, 31, StartGrabbing, ((In, IDispatch*, aChannel), (In, IDispatch*, aBuf))) \
  X(METHOD, 32, StopGrabbing, ((In, IDispatch*, aChannel))) \
  X(GET, 33, IsStarted, ((In, IDispatch*, aChannel), (Retval, int32_t, aVal))) \
  X(GET, 34, IsStopped, ((In, IDispatch*, aChannel), (Retval, int32_t, aVal))) \
  X(GET, 35, ParameterCount, ((Retval, int32_t, aVal))) \
  X(GET, 43, FLAG_NO_FLUSH, ((Retval, int32_t, aVal))) \
  X(GET, 44, FLAG_NO_WAIT, ((Retval, int32_t, aVal))) \
  X(GET, 46, Grabber2, ((Retval, IDispatch*, aVal))) \
  X(METHOD, 47, SaveToXML2, ((In, IDispatch*, aDocument))) \
  X(METHOD, 48, LoadFromXML2, ((In, IDispatch*, aDocument))) \
  X(METHOD, 49, Grab2, ((In, IDispatch*, aChannel), (In, IDispatch*, aBuf), (In, int32_t, aFlags))) \
  X(METHOD, 50, StartGrabbing2, ((In, IDispatch*, aChannel), (In, IDispatch*, aBuf))) \
  X(METHOD, 51, StopGrabbing2, ((In, IDispatch*, aChannel))) \
  X(GET, 52, IsStarted2, ((In, IDispatch*, aChannel), (Retval, int32_t, aVal))) \
  X(GET, 53, IsStopped2, ((In, IDispatch*, aChannel), (Retval, int32_t, aVal))) \
  X(GET, 54, EffectivePixelType, ((Retval, int32_t, aVal))) \
  X(GET, 55, DecimationBlockX, ((Retval, int32_t, aVal))) \
  X(PUT, 55, DecimationBlockX, ((In, int32_t, aVal))) \
  X(GET, 56, DecimationBlockY, ((Retval, int32_t, aVal))) \
  X(PUT, 56, DecimationBlockY, ((In, int32_t, aVal)))
// clang-format on

QVAUTO_DECLARE_INTERFACE(IQvCameraInterface, QVAUTO_IQVCAMERAINTERFACE_MEMBERS)

// The camera-link members: the signal settings of a Camera Link camera, and the making of one.
// clang-format off
#define QVAUTO_IQVCAMERALINK_MEMBERS(X) \
  X(GET, 1, SerialSelectFunction, ((Retval, int32_t, aVal))) \
  X(PUT, 1, SerialSelectFunction, ((In, int32_t, aVal))) \
  X(METHOD, 2, Initialize, ((In, IDispatch*, aGrabber))) \
  X(GET, 3, DataValidEnabled, ((Retval, int32_t, aVal))) \
  X(PUT, 3, DataValidEnabled, ((In, int32_t, aVal))) \
  X(METHOD, 4, Initialize2, ((In, IDispatch*, aGrabber)))
// clang-format on

QVAUTO_DECLARE_INTERFACE(IQvCameraLink, QVAUTO_IQVCAMERALINK_MEMBERS)

// The type library's tables, in the order the component registers its classes.
QVAUTO_DEFINE_TABLE(ImageBufferTable, "IQvImageBuffer", IID_IQvImageBuffer, QVAUTO_IQVIMAGEBUFFER_MEMBERS)
QVAUTO_DEFINE_TABLE(GrabberTable, "IQvGrabber", IID_IQvGrabber, QVAUTO_IQVGRABBER_MEMBERS)
QVAUTO_DEFINE_TABLE(CameraRegistryTable, "IQvCameraRegistry", IID_IQvCameraRegistry,
                    QVAUTO_IQVCAMERAREGISTRY_MEMBERS)
QVAUTO_DEFINE_TABLE(CameraInterfaceTable, "IQvCameraInterface", IID_IQvCameraInterface,
                    QVAUTO_IQVCAMERAINTERFACE_MEMBERS)
QVAUTO_DEFINE_TABLE(CameraLinkTable, "IQvCameraLink", IID_IQvCameraLink, QVAUTO_IQVCAMERALINK_MEMBERS)
QVAUTO_DEFINE_TABLE(StreamLoopTable, "IQvStreamLoop", IID_IQvStreamLoop, QVAUTO_IQVSTREAMLOOP_MEMBERS)

// Library failures carry the library object's own last message.
template <class Derived, class Interface, class T>
class LibraryNamed : public AutoObject<Derived, Interface>, public Wrapper<T> {
 public:
  // The identity is the pointer under which this object owns its tokens. Owners come back from
  // ResolveHandle as untyped pointers and are cast straight to IUnknown, so what is set here has
  // to be exactly the object's IUnknown pointer.
  LibraryNamed() { this->SetIdentity(this->Identity()); }
  HRESULT SetError(uint32_t aCode, const char* aText) override { return this->Fail(aCode, aText); }
  // Zero passes as S_OK, so a member can wrap a library call directly, as in
  // SetStatusError(c.ResetCamera()), without testing the result first.
  HRESULT SetStatusError(uint32_t aCode) override {
    if (aCode == 0) return S_OK;
    QvErrorInfo lInfo;
    // The message is the last one the library object kept. This therefore has to run right after
    // the failing call: another call on the same object in between could replace the text. Without
    // an object the code is reported with the message of a freshly made QvErrorInfo.
    if (const T* lObject = this->Object(); lObject != nullptr) lObject->GetErrorInfo(&lInfo);
    return this->Fail(aCode, lInfo.mMessage);
  }
};

// Asks an incoming object for its private handle by name, as the member of every interface that
// carries one is called.
HRESULT AskHandle(IDispatch* aObject, int32_t* aHandle) {
  // Tries the form that takes the handle as an output argument. Only a complaint about the number
  // of arguments leads to the second form; any other answer, success or failure, goes back at
  // once, so a real error is not followed by a second call.
  const HRESULT lCall = script::Method(aObject, "GetPrivateHandle", {script::ArgOutLong(aHandle)});
  if (lCall != DISP_E_BADPARAMCOUNT) return lCall;
  // The form that gives the handle as its result.
  VARIANT lResult{};
  const HRESULT lAgain = script::Method(aObject, "GetPrivateHandle", {}, &lResult);
  // A result that is not a 32-bit integer is read as token 0 while the call still returns S_OK.
  // Callers therefore have to check the token as well as the HRESULT.
  if (lAgain == S_OK) *aHandle = lResult.vt == VT_I4 ? lResult.lVal : 0;
  VariantClear(&lResult);
  return lAgain;
}

// Hands an object a private handle by name.
HRESULT CallSetPrivateHandle(IDispatch* aObject, int32_t aToken, int32_t aDelete) {
  // Both uses in this component pass 0 for aDelete: the receiving wrapper borrows the library
  // object, and its deletion stays with the object that lent it.
  return script::Method(aObject, "SetPrivateHandle", {script::ArgLong(aToken), script::ArgLong(aDelete)});
}

// The buffer objects a grabber fills from its own thread, one per channel, kept alive until that
// channel's grabbing stops: a script releases its objects in any order, and a buffer released while
// the grabber still writes into it would be written after it was freed.
class GrabTargets {
 public:
  ~GrabTargets() { Clear(); }
  // Remembers the buffer object now being filled on a channel. The earlier entry of that channel
  // goes first, so a channel has at most one. When the same buffer is started again, its old
  // reference is dropped before the new one is taken; the caller's own reference on aBuffer
  // carries it across that gap.
  void Started(const QvChannel& aChannel, IDispatch* aBuffer) {
    Stopped(aChannel);
    aBuffer->AddRef();
    mTargets.push_back({aChannel.GetID(), aBuffer});
  }
  // Lets the buffer of one channel go; a channel without an entry is left alone, so this may be
  // called after any stop.
  void Stopped(const QvChannel& aChannel) {
    for (auto i = mTargets.begin(); i != mTargets.end(); ++i)
      if (i->first == aChannel.GetID()) {
        // The entry leaves the list before Release is called. Release can be the last one and run
        // the buffer object's whole teardown, and by then mTargets is already consistent again.
        IDispatch* lBuffer = i->second;
        mTargets.erase(i);
        lBuffer->Release();
        return;
      }
  }
  // Stops what is still grabbing into the kept buffers, then lets them go.
  void StopAll(QvGrabber& aGrabber) {
    // Only channel numbers are stored, so a channel is built anew from its number for the two
    // calls. The grabber must still exist here, which is why the owners call StopAll before they
    // detach.
    for (const auto& t : mTargets) {
      const QvChannel lChannel(t.first, QvString());
      if (aGrabber.IsStarted(lChannel)) aGrabber.StopGrabbing(lChannel);
    }
    // The references go only after the loop has asked every started channel to stop; released
    // earlier, a buffer could be destroyed while its channel was still running.
    Clear();
  }
  void Clear() {
    // The list is swapped into a local one first, so mTargets is already empty while the
    // references are released. A release that leads back into this object finds nothing left to
    // release twice.
    std::vector<std::pair<uint32_t, IDispatch*>> lTargets;
    lTargets.swap(mTargets);
    for (const auto& t : lTargets) t.second->Release();
  }

 private:
  // Channel number and a counted reference to the script's buffer object, taken in Started and
  // given up in Stopped or Clear.
  std::vector<std::pair<uint32_t, IDispatch*>> mTargets;
};

// The object that keeps the library grabber of a grabber object alive: the owner of the grabber's token
// (the grabber object itself, or the object it borrows the grabber from), or the grabber object when
// the token is nobody's. A camera object holds it, so that a script may let its grabber object go
// before the camera: the camera's own end still stops that grabber's acquisitions.
ComPtr<IUnknown> GrabberKeeper(IDispatch* aGrabber, int32_t aHandle) {
  const void* lOwner = nullptr;
  // A token that does not resolve to a grabber gives an empty keeper. That differs from a token
  // that resolves but has no owner: there the grabber object itself is the one to hold.
  if (ResolveHandle(static_cast<uint32_t>(aHandle), typeid(QvGrabber).name(), &lOwner) == nullptr) return {};
  // The owner was stored as an untyped pointer, so this cast cannot adjust it to another base
  // class. It works because tokens are registered with Identity(), the object's IUnknown.
  if (lOwner != nullptr) return ComPtr<IUnknown>(static_cast<IUnknown*>(const_cast<void*>(lOwner)));
  return ComPtr<IUnknown>(aGrabber);
}

// ---------------------------------------------------------------------------------------------
// ImageBuffer

class ImageBuffer final : public LibraryNamed<ImageBuffer, IQvImageBuffer, QvImageBuffer> {
 public:
  static constexpr const char* kClassName = "ImageBuffer";
  static constexpr bool kTraces = true;
  static constexpr CLSID kClsid = CLSID_QvImageBuffer;
  // The parameter is only a tag whose type picks the table. One overload is enough here;
  // CameraLink has two, because one object there answers for two interfaces.
  static const DispInterface& Table(IQvImageBuffer*) { return ImageBufferTable(); }

  // The locked frames go back and the arrays over them are emptied while the buffer still exists;
  // Detach then gives up the buffer. In the other order, arrays still held by a script would lie
  // over memory that has been freed.
  void FinalRelease() override {
    ForgetAll(true);
    Detach();
    AutoObject::FinalRelease();
  }

  HRESULT get_SizeX(int32_t* aVal) override {
    return Value(aVal, [](QvImageBuffer& b) { return b.GetSizeX(); });
  }
  HRESULT get_SizeY(int32_t* aVal) override {
    return Value(aVal, [](QvImageBuffer& b) { return b.GetSizeY(); });
  }
  HRESULT Load(BSTR aFileName, int32_t aType, int32_t aFlag) override {
    return LoadOrSave(false, aFileName, aType, aFlag);
  }
  HRESULT Save(BSTR aFileName, int32_t aType, int32_t aFlag) override {
    return LoadOrSave(true, aFileName, aType, aFlag);
  }
  HRESULT GetPrivateHandle(int32_t* aVal) override { return Wrapper::GetPrivateHandle(aVal); }
  // The flag members return constants without asking for the library object, so a script can read
  // them before the buffer is initialised.
  HRESULT get_FLAG_NO_FLUSH(int32_t* aVal) override { return Flag(aVal, QvGrabber::FLAG_NO_FLUSH); }
  HRESULT get_FLAG_NO_WAIT(int32_t* aVal) override { return Flag(aVal, QvBuffer::FLAG_NO_WAIT); }
  HRESULT get_FLAG_ERROR_IF_EMPTY(int32_t* aVal) override {
    return Flag(aVal, QvBuffer::FLAG_ERROR_IF_EMPTY);
  }
  HRESULT LockForRead(int32_t aFlags, SAFEARRAY** aOut) override {
    return LockForRead(aFlags, nullptr, aOut);
  }
  HRESULT LockForRead2(int32_t aFlags, int32_t* aID, SAFEARRAY** aOut) override {
    return LockForRead(aFlags, aID, aOut);
  }
  HRESULT LockForReadPtr(int32_t aFlags, int32_t* aOut) override {
    return LockForReadPtr(aFlags, nullptr, aOut);
  }
  HRESULT LockForReadPtr2(int32_t aFlags, int32_t* aID, int32_t* aOut) override {
    return LockForReadPtr(aFlags, aID, aOut);
  }
  HRESULT SignalReadEnd() override { return SignalReadEnd(nullptr); }
  HRESULT SignalReadEnd2(int32_t aID) override { return SignalReadEnd(&aID); }
  HRESULT get_QueueSize(int32_t* aVal) override {
    return Value(aVal, [](QvImageBuffer& b) { return b.GetQueueSize(); });
  }
  HRESULT put_QueueSize(int32_t aVal) override {
    // The number is passed on as unsigned and the buffer itself judges it: -1 arrives there as
    // 4294967295. A refusal comes back with the buffer's own message.
    return WithBuffer([&](QvImageBuffer& b) { return SetStatusError(b.SetQueueSize(uint32_t(aVal))); });
  }
  HRESULT get_QueueItemCount(int32_t* aVal) override {
    return Value(aVal, [](QvImageBuffer& b) { return b.GetQueueItemCount(); });
  }
  HRESULT ClearQueue() override {
    return WithBuffer([](QvImageBuffer& b) {
      b.ClearQueue();
      return S_OK;
    });
  }
  HRESULT get_QueueMode(int32_t* aVal) override {
    return Value(aVal, [](QvImageBuffer& b) { return b.GetQueueMode() ? 1u : 0u; });
  }
  HRESULT put_QueueMode(int32_t aVal) override {
    return WithBuffer([&](QvImageBuffer& b) {
      b.SetQueueMode(aVal != 0);
      return S_OK;
    });
  }
  HRESULT get_Capacity(int32_t* aVal) override {
    return Value(aVal, [](QvImageBuffer& b) { return b.GetCapacity(); });
  }
  // The values of the image last read, and of the image read under an identifier.
  HRESULT get_ReadImageStatus(int32_t* aVal) override { return ReadValue(0, nullptr, aVal); }
  // The first argument is a position in the kGetters table of ReadValue, so the numbers here and
  // the order there have to change together. A null second argument asks about the latest locked
  // frame; the members ending in 2 pass the address of their identifier instead.
  HRESULT get_ReadSubChannelID(int32_t* aVal) override { return ReadValue(1, nullptr, aVal); }
  HRESULT get_ReadTimestamp(int32_t* aVal) override { return ReadValue(2, nullptr, aVal); }
  HRESULT get_ReadSize(int32_t* aVal) override { return ReadValue(3, nullptr, aVal); }
  HRESULT get_ReadImageID(int32_t* aVal) override { return ReadValue(4, nullptr, aVal); }
  HRESULT get_ReadExpectedResendCount(int32_t* aVal) override { return ReadValue(5, nullptr, aVal); }
  HRESULT get_ReadIgnoredPacketCount(int32_t* aVal) override { return ReadValue(6, nullptr, aVal); }
  HRESULT get_ReadLostPacketCount(int32_t* aVal) override { return ReadValue(7, nullptr, aVal); }
  HRESULT get_ReadResendRequestCount(int32_t* aVal) override { return ReadValue(8, nullptr, aVal); }
  HRESULT get_ReadStartPacketCount(int32_t* aVal) override { return ReadValue(9, nullptr, aVal); }
  HRESULT get_ReadUnexpectedResendCount(int32_t* aVal) override { return ReadValue(10, nullptr, aVal); }
  HRESULT get_ReadImageStatus2(int32_t aID, int32_t* aVal) override { return ReadValue(0, &aID, aVal); }
  HRESULT get_ReadSubChannelID2(int32_t aID, int32_t* aVal) override { return ReadValue(1, &aID, aVal); }
  HRESULT get_ReadTimestamp2(int32_t aID, int32_t* aVal) override { return ReadValue(2, &aID, aVal); }
  HRESULT get_ReadSize2(int32_t aID, int32_t* aVal) override { return ReadValue(3, &aID, aVal); }
  HRESULT get_ReadImageID2(int32_t aID, int32_t* aVal) override { return ReadValue(4, &aID, aVal); }
  HRESULT get_ReadExpectedResendCount2(int32_t aID, int32_t* aVal) override {
    return ReadValue(5, &aID, aVal);
  }
  HRESULT get_ReadIgnoredPacketCount2(int32_t aID, int32_t* aVal) override {
    return ReadValue(6, &aID, aVal);
  }
  HRESULT get_ReadLostPacketCount2(int32_t aID, int32_t* aVal) override { return ReadValue(7, &aID, aVal); }
  HRESULT get_ReadResendRequestCount2(int32_t aID, int32_t* aVal) override {
    return ReadValue(8, &aID, aVal);
  }
  HRESULT get_ReadStartPacketCount2(int32_t aID, int32_t* aVal) override { return ReadValue(9, &aID, aVal); }
  HRESULT get_ReadUnexpectedResendCount2(int32_t aID, int32_t* aVal) override {
    return ReadValue(10, &aID, aVal);
  }

 private:
  // A frame locked for reading through this object, and what was handed out over it.
  struct Locked {
    int32_t mId;   // the read identifier scripts see
    void* mFrame;  // the library's identifier
    // Start and length of the frame's memory. The memory belongs to the library buffer and may be
    // read only until the frame goes back through SignalReadEnd.
    uint8_t* mData;
    uint32_t mSize;
    uint32_t mMemory = 0;  // the memory token of LockForReadPtr, over mArea
    // The token in mMemory stands for the address of this area, so the area has to stay where it
    // is for as long as the token is registered. Holding it by pointer gives it an address that
    // does not depend on the entry.
    std::unique_ptr<MemoryArea> mArea;
    // The arrays handed to scripts over this frame, remembered so that Empty can cut them off from
    // the memory before the library uses it again.
    std::vector<SAFEARRAY*> mArrays;
  };

  // Common entry for the simple members: without a buffer the script gets the not-initialised
  // error, otherwise the HRESULT of the step is passed through unchanged.
  template <class F>
  HRESULT WithBuffer(F aStep) {
    QvImageBuffer* lBuffer = Object();
    if (lBuffer == nullptr) return SetError(kNotInitialized, kNotInitializedText);
    return aStep(*lBuffer);
  }
  // Reads one number from the buffer. The library's counts are unsigned and scripts see a signed
  // 32-bit value, so anything above 2147483647 shows up negative. Without a buffer *aOut is not
  // written.
  template <class F>
  HRESULT Value(int32_t* aOut, F aRead) {
    return WithBuffer([&](QvImageBuffer& b) {
      *aOut = static_cast<int32_t>(aRead(b));
      return S_OK;
    });
  }

  static HRESULT Flag(int32_t* aVal, uint32_t aFlag) {
    *aVal = static_cast<int32_t>(aFlag);
    return S_OK;
  }
  HRESULT Initialize(int32_t aSizeX, int32_t aSizeY, int32_t aType) override {
    if (aSizeX < 1 || aSizeY < 1) return SetError(kInvalidArgument, "Invalid size");
    // The new buffer is made before anything old is touched. If it cannot be had, the object keeps
    // its previous buffer, and the frames locked in it stay valid.
    auto* lBuffer = new (__FILE__, __LINE__)
        QvImageBuffer(static_cast<unsigned>(aSizeX), static_cast<unsigned>(aSizeY), PixelTypeID{aType});
    if (lBuffer == nullptr) return SetError(kNotEnoughMemory, "Not enough memory");
    // Has to come before Attach: ForgetAll gives the frames back through Object(), and that must
    // still be the buffer they were locked in.
    ForgetAll(true);
    return Attach(lBuffer, true);
  }

  HRESULT SetCapacity(int32_t aX, int32_t aY, int32_t aType) override {
    QvImageBuffer* lBuffer = Object();
    if (lBuffer == nullptr) return SetError(kNotInitialized, kNotInitializedText);
    if (aX < 1 || aY < 1) return SetError(kInvalidArgument, "Invalid size");
    // Another shape makes the frames again: the frames locked for reading go back first, and
    // whatever lay over them reads nothing from now on.
    if (lBuffer->GetSizeX() != unsigned(aX) || lBuffer->GetSizeY() != unsigned(aY) ||
        lBuffer->GetFormat().GetTypeID() != PixelTypeID{aType})
      ForgetAll(true);
    // With an unchanged shape the frames are still locked at this point. Comparing the capacity
    // before and after the call is how the code notices that the buffer has nevertheless made its
    // frames again.
    const uint32_t lBefore = lBuffer->GetCapacity();
    const QvResult lResult =
        lBuffer->SetCapacity(static_cast<unsigned>(aX), static_cast<unsigned>(aY), PixelTypeID{aType});
    // The frames behind the entries are gone by now, so the entries are dropped without giving
    // anything back. This happens before the result is looked at, so it also holds when the
    // library reports a failure after the capacity has changed.
    if (lBuffer->GetCapacity() != lBefore) ForgetAll(false);
    return SetStatusError(lResult);
  }

  // One body for both directions. The name is checked first, then the buffer; the pixel type and
  // the flags go to the library unchecked, and its verdict is what the script gets.
  HRESULT LoadOrSave(bool aSave, BSTR aName, int32_t aType, int32_t aFlag) {
    if (aName == nullptr) return SetError(kInvalidArgument, "Invalid file name");
    QvImageBuffer* lBuffer = Object();
    if (lBuffer == nullptr) return SetError(kNotInitialized, kNotInitializedText);
    const std::string lName = Narrow(aName);
    return SetStatusError(
        aSave ? lBuffer->Save(lName.c_str(), PixelTypeID{aType}, static_cast<uint32_t>(aFlag))
              : lBuffer->Load(lName.c_str(), PixelTypeID{aType}, static_cast<uint32_t>(aFlag)));
  }

  // Locks the next frame; its entry goes last in mLocked, *aID receives its read identifier.
  HRESULT Lock(int32_t aFlags, int32_t* aID) {
    QvImageBuffer* lBuffer = Object();
    if (lBuffer == nullptr) return SetError(kNotInitialized, kNotInitializedText);
    void* lData = nullptr;
    uint32_t lSize = 0;
    void* lFrame = nullptr;
    // Not waiting means not waiting for a frame when none is being received either: the buffer then
    // fails at once with its own message instead of blocking the script.
    uint32_t lFlags = static_cast<uint32_t>(aFlags);
    if ((lFlags & QvBuffer::FLAG_NO_WAIT) != 0) lFlags |= QvBuffer::FLAG_ERROR_IF_EMPTY;
    // Called without holding mLock, because it may wait for a frame to arrive. With the mutex
    // held, another thread could not give a frame back or read a frame's values during that wait.
    const QvResult lResult = lBuffer->LockForRead(&lData, &lSize, &lFrame, lFlags);
    if (lResult != QV_RESULT_OK) return SetStatusError(lResult);
    std::lock_guard<std::mutex> lLock(mLock);
    // The first frame locked gets 1, the second 2 and so on. The 0 that the callers start from
    // therefore names no frame.
    if (++mLastId <= 0) mLastId = 1;
    mLocked.push_back({mLastId, lFrame, static_cast<uint8_t*>(lData), lSize, 0, {}, {}});
    if (aID != nullptr) *aID = mLastId;
    return S_OK;
  }

  HRESULT LockForRead(int32_t aFlags, int32_t* aID, SAFEARRAY** aOut) {
    assert(aOut != nullptr && "aOut != NULL");
    int32_t lId = 0;
    // An identifier is taken even when the script did not ask for one, since the entry has to be
    // found again after the array has been made.
    if (HRESULT lResult = Lock(aFlags, &lId); FAILED(lResult)) return lResult;
    SAFEARRAY* lArray = nullptr;
    // A descriptor that cannot be had leaves the frame locked; its failure goes back as it is.
    if (HRESULT lResult = SafeArrayAllocDescriptorEx(VT_UI1, 1, &lArray); FAILED(lResult)) return lResult;
    // These features tell OLE Automation that the data is neither to be freed nor resized with the
    // array. The bytes are the frame's, and only the library may free them.
    lArray->fFeatures = FADF_STATIC | FADF_FIXEDSIZE;
    lArray->cbElements = 1;
    lArray->cLocks = 0;
    {
      std::lock_guard<std::mutex> lLock(mLock);
      // Looked up again: another thread may have given the frame back meanwhile (the array is empty then).
      if (Locked* lStill = Find(lId); lStill != nullptr) {
        lArray->pvData = lStill->mData;
        lArray->rgsabound[0].cElements = lStill->mSize;
        // Marking and remembering happen under the same lock as the lookup. A thread that gives
        // the frame back either finds the array in mArrays and empties it, or was there earlier,
        // and then this branch is not taken.
        SafeArrayMarkForeign(lArray);
        lStill->mArrays.push_back(lArray);
      }
      // Scripts count from 0: a frame of 640 by 480 pixels with one byte each gives an array with
      // indices 0 to 307199. The bound is set outside the branch, so the empty array has it too.
      lArray->rgsabound[0].lLbound = 0;
    }
    *aOut = lArray;
    if (aID != nullptr) *aID = lId;
    return S_OK;
  }

  // Hands out a token for a MemoryArea, not an address; the 32-bit result could not carry a 64-bit
  // pointer. The token stops resolving once the frame is given back, because Empty releases it.
  HRESULT LockForReadPtr(int32_t aFlags, int32_t* aID, int32_t* aOut) {
    assert(aOut != nullptr && "aOut != NULL");
    int32_t lId = 0;
    if (HRESULT lResult = Lock(aFlags, &lId); FAILED(lResult)) return lResult;
    std::lock_guard<std::mutex> lLock(mLock);
    *aOut = 0;
    if (Locked* lStill = Find(lId); lStill != nullptr) {
      lStill->mArea.reset(new (std::nothrow) MemoryArea{lStill->mData, lStill->mSize});
      if (lStill->mArea == nullptr) return SetError(kNotEnoughMemory, "Not enough memory");
      // This object is named as the owner of the token. The token is also noted in the entry,
      // since that is where Empty looks for what has to be released.
      lStill->mMemory = RegisterHandle(lStill->mArea.get(), Identity());
      *aOut = static_cast<int32_t>(lStill->mMemory);
    }
    if (aID != nullptr) *aID = lId;
    return S_OK;
  }

  // The entry of a read identifier; mLock held.
  Locked* Find(int32_t aId) {
    // mLocked holds just the frames not yet given back, so a plain walk does. The pointer returned
    // is good only while mLock stays held, because another thread may erase the entry afterwards.
    for (Locked& l : mLocked)
      if (l.mId == aId) return &l;
    return nullptr;
  }

  // Gives a frame back: the earliest one, or the one of *aID. Nothing locked, or an identifier of no
  // locked frame: nothing to give back.
  HRESULT SignalReadEnd(const int32_t* aID) {
    QvImageBuffer* lBuffer = Object();
    if (lBuffer == nullptr) return SetError(kNotInitialized, kNotInitializedText);
    void* lFrame = nullptr;
    {
      std::lock_guard<std::mutex> lLock(mLock);
      auto lFound = aID == nullptr ? mLocked.begin()
                                   : std::find_if(mLocked.begin(), mLocked.end(),
                                                  [&](const Locked& l) { return l.mId == *aID; });
      // Giving back a frame twice, or one that SetCapacity has already dropped, ends here as a
      // success, so a script need not keep exact count.
      if (lFound == mLocked.end()) return S_OK;
      lFrame = lFound->mFrame;
      // The arrays and the token are cut off before the library gets the frame back. After
      // SignalReadEnd the frame may be filled with another image, and a script still holding the
      // array would read it in the middle of being written.
      Empty(*lFound);
      mLocked.erase(lFound);
    }
    // Called after the mutex has been let go. The entry is already out of the list, so no second
    // caller can give the same frame back.
    lBuffer->SignalReadEnd(lFrame);
    return S_OK;
  }

  // The values the receive engine recorded for the latest frame locked, or for the one of *aID; 0
  // when there is no such frame.
  HRESULT ReadValue(int aWhich, const int32_t* aID, int32_t* aOut) {
    QvImageBuffer* lBuffer = Object();
    if (lBuffer == nullptr) return SetError(kNotInitialized, kNotInitializedText);
    *aOut = 0;
    void* lFrame = nullptr;
    {
      std::lock_guard<std::mutex> lLock(mLock);
      // Without an identifier this takes the end of the list, while SignalReadEnd takes its
      // beginning. With frames 1, 2 and 3 locked, ReadImageID speaks of frame 3, and SignalReadEnd
      // then gives back frame 1.
      if (aID == nullptr) {
        if (!mLocked.empty()) lFrame = mLocked.back().mFrame;
      } else {
        for (const Locked& l : mLocked)
          if (l.mId == *aID) lFrame = l.mFrame;
      }
    }
    // Having no such frame is not an error: the script reads 0 and S_OK, so a 0 alone does not say
    // whether a frame was there.
    if (lFrame == nullptr) return S_OK;
    using Getter = uint32_t (QvBuffer::*)(void*) const;
    // The position in this table is the number the property members pass in. Entry 1 is empty
    // because the sub-channel getter is called by name below instead of through the table; the
    // null only keeps the later positions right, and index 1 must not be used to call through it.
    static const Getter kGetters[] = {&QvBuffer::GetReadImageStatus,
                                      nullptr,
                                      &QvBuffer::GetReadTimestamp,
                                      &QvBuffer::GetReadSize,
                                      &QvBuffer::GetReadImageID,
                                      &QvBuffer::GetReadExpectedResendCount,
                                      &QvBuffer::GetReadIgnoredPacketCount,
                                      &QvBuffer::GetReadLostPacketCount,
                                      &QvBuffer::GetReadResendRequestCount,
                                      &QvBuffer::GetReadStartPacketCount,
                                      &QvBuffer::GetReadUnexpectedResendCount};
    *aOut = aWhich == 1 ? static_cast<int32_t>(lBuffer->GetReadSubChannelID(lFrame))
                        : static_cast<int32_t>((lBuffer->*kGetters[aWhich])(lFrame));
    return S_OK;
  }

  // Every array over the frame reads nothing from now on; its memory token is gone.
  static void Empty(Locked& aEntry) {
    // Runs with mLock held, or on an entry no other thread can reach, since it changes the entry
    // that LockForRead and LockForReadPtr fill in.
    for (SAFEARRAY* lArray : aEntry.mArrays) SafeArrayEmptyForeign(lArray);
    aEntry.mArrays.clear();
    // The token goes before the area it stands for, so nobody can resolve it to an area that has
    // already been freed. Both fields are cleared afterwards, and a second Empty on the same entry
    // does nothing.
    if (aEntry.mMemory != 0) ReleaseHandle(aEntry.mMemory);
    aEntry.mMemory = 0;
    aEntry.mArea.reset();
  }
  // aGiveBack: the frames go back to the buffer first (it is about to go); otherwise the buffer
  // has already made its frames again.
  void ForgetAll(bool aGiveBack) {
    std::lock_guard<std::mutex> lLock(mLock);
    // Without a buffer, or when the frames are already gone, the pointer stays null: the entries
    // are still emptied, but nothing is given back.
    QvImageBuffer* lBuffer = aGiveBack ? Object() : nullptr;
    for (Locked& l : mLocked) {
      Empty(l);
      if (lBuffer != nullptr) lBuffer->SignalReadEnd(l.mFrame);
    }
    mLocked.clear();
  }

  std::mutex mLock;           // guards mLocked: a script thread and a waiting lock may meet here
  std::list<Locked> mLocked;  // in locking order
  // Changed under mLock too. ForgetAll does not set it back, so an identifier a script kept from
  // an earlier buffer does not turn into the name of a frame locked soon afterwards.
  int32_t mLastId = 0;
};

// ---------------------------------------------------------------------------------------------
// Grabber

// A grabber parameter served by a get/put property: its identifier, its width, and whether it is
// per channel or a device parameter.
enum class Width { U8, U16, U32, Bool, S32, SizeU16 };
// Links a dispatch member to a library parameter. The two numbers are unrelated: the grabber's
// SizeX is member 10 and parameter 0.
struct ValueProperty {
  DISPID mId;
  uint32_t mParameter;
  // Decides which values a put accepts and the C++ type in which they are passed on. SizeU16 is
  // checked like U16 but handed over as a 32-bit number.
  Width mWidth;
  // True for a parameter kept in the device's repository instead of the grabber's; in the table
  // this is member 19, ImageGenerator.
  bool mDevice = false;
  // True where a put answers S_OK whatever the library said; in the table these are members 70 and
  // 71.
  bool mIgnorePut = false;
};
// One row for each plain property of the grabber. As an example, putting PixelDepth to 12 arrives
// as PutValue(14, 12), finds the row {14, 10, U16} and ends in SetParameter(10, 12) with a 16-bit
// argument. A new get or put pair needs its row here before it can work.
const ValueProperty kValueProperties[] = {
    {8, 4, Width::SizeU16},
    {9, 5, Width::SizeU16},
    {10, 0, Width::SizeU16},
    {11, 1, Width::SizeU16},
    {12, 6, Width::U16},
    {13, 7, Width::U16},
    {14, 10, Width::U16},
    {15, 11, Width::U16},
    {16, 12, Width::Bool},
    {17, 14, Width::Bool},
    {18, 15, Width::Bool},
    {19, 27, Width::Bool, true},
    {20, 64, Width::Bool},
    {21, 13, Width::Bool},
    {22, 80, Width::U16},
    {30, 32, Width::U32},
    {38, 16, Width::Bool},
    {53, 17, Width::U8},
    {54, 96, Width::Bool},
    {69, 19, Width::U8},
    {70, 20, Width::Bool, false, true},
    {71, 21, Width::Bool, false, true},
    {72, 23, Width::U8},
    {73, 25, Width::U8},
    {74, 24, Width::Bool},
    {77, 8, Width::U16},
    {78, 9, Width::U16},
    {79, 2, Width::Bool},
    {80, 3, Width::Bool},
    {81, 18, Width::Bool},
    {84, 22, Width::S32},
};

// The script's grabber. It has a library grabber of its own from birth, which Initialize can
// replace by one on another object's device and SetPrivateHandle by one given by token. Three
// things hang on the current grabber and have to follow such a change: the tokens lent out of it,
// the object that owns its device, and the buffers it fills. Members whose name ends in 2 lead to
// the same code as the plain ones.
class Grabber final : public LibraryNamed<Grabber, IQvGrabber, QvGrabber> {
 public:
  static constexpr const char* kClassName = "Grabber";
  static constexpr bool kTraces = true;
  static constexpr CLSID kClsid = CLSID_QvGrabber;
  static const DispInterface& Table(IQvGrabber*) { return GrabberTable(); }

  // Gives the object its grabber at creation, so a script can connect without calling Initialize
  // first.
  HRESULT FinalConstruct() {
    if (HRESULT lResult = AutoObject::FinalConstruct(); FAILED(lResult)) return lResult;
    return Attach(new (__FILE__, __LINE__) QvGrabber(true, 0), true);
  }
  // The order matters. The lent tokens go first, so nobody reaches into a grabber on its way out.
  // Acquisitions are then stopped while the grabber exists, and only after that is it detached.
  // The later Clear has work left only when there was no grabber to stop.
  void FinalRelease() override {
    ReleaseLent();
    if (QvGrabber* lGrabber = Object(); lGrabber != nullptr) mTargets.StopAll(*lGrabber);
    Detach();
    mTargets.Clear();
    ReleaseDeviceOwner();  // after the grabber that used its device
    AutoObject::FinalRelease();
  }

  HRESULT GetPrivateHandle(int32_t* aVal) override { return Wrapper::GetPrivateHandle(aVal); }
  HRESULT SetPrivateHandle(int32_t aVal, int32_t aDelete) override {
    // The object before and after is compared, not the result code: what matters for the lent
    // tokens and the device owner is whether the grabber really changed. Tokens lent from the old
    // grabber stand for its device and monitors and must not outlive it here.
    const QvGrabber* lBefore = Object();
    const HRESULT lResult = Wrapper::SetPrivateHandle(aVal, aDelete);
    if (Object() != lBefore) {
      ReleaseLent();
      ReleaseDeviceOwner();
    }
    return lResult;
  }
  HRESULT get_FLAG_NO_WAIT(int32_t* aVal) override { return Flag(aVal, QvGrabber::FLAG_NO_WAIT); }
  HRESULT get_FLAG_NO_FLUSH(int32_t* aVal) override { return Flag(aVal, QvGrabber::FLAG_NO_FLUSH); }
  HRESULT get_FLAG_REUSE_SETTINGS(int32_t* aVal) override {
    return Flag(aVal, QvGrabber::FLAG_REUSE_SETTINGS);
  }
  HRESULT get_FLAG_GRAB_RECORDING(int32_t* aVal) override {
    return Flag(aVal, QvGrabber::FLAG_GRAB_RECORDING);
  }

  // The grabber and device parameters served as plain values.
  HRESULT get_OffsetX(int32_t* aVal) override { return GetValue(8, aVal); }
  // The number passed by each pair is the member's dispatch number, the key into kValueProperties,
  // and not the parameter's identifier. Get and put of one property share one row.
  HRESULT put_OffsetX(int32_t aVal) override { return PutValue(8, aVal); }
  HRESULT get_OffsetY(int32_t* aVal) override { return GetValue(9, aVal); }
  HRESULT put_OffsetY(int32_t aVal) override { return PutValue(9, aVal); }
  HRESULT get_SizeX(int32_t* aVal) override { return GetValue(10, aVal); }
  HRESULT put_SizeX(int32_t aVal) override { return PutValue(10, aVal); }
  HRESULT get_SizeY(int32_t* aVal) override { return GetValue(11, aVal); }
  HRESULT put_SizeY(int32_t aVal) override { return PutValue(11, aVal); }
  HRESULT get_DecimationX(int32_t* aVal) override { return GetValue(12, aVal); }
  HRESULT put_DecimationX(int32_t aVal) override { return PutValue(12, aVal); }
  HRESULT get_DecimationY(int32_t* aVal) override { return GetValue(13, aVal); }
  HRESULT put_DecimationY(int32_t aVal) override { return PutValue(13, aVal); }
  HRESULT get_PixelDepth(int32_t* aVal) override { return GetValue(14, aVal); }
  HRESULT put_PixelDepth(int32_t aVal) override { return PutValue(14, aVal); }
  HRESULT get_TapQuantity(int32_t* aVal) override { return GetValue(15, aVal); }
  HRESULT put_TapQuantity(int32_t aVal) override { return PutValue(15, aVal); }
  HRESULT get_RGBEnabled(int32_t* aVal) override { return GetValue(16, aVal); }
  HRESULT put_RGBEnabled(int32_t aVal) override { return PutValue(16, aVal); }
  HRESULT get_Interlaced(int32_t* aVal) override { return GetValue(17, aVal); }
  HRESULT put_Interlaced(int32_t aVal) override { return PutValue(17, aVal); }
  HRESULT get_Normalized(int32_t* aVal) override { return GetValue(18, aVal); }
  HRESULT put_Normalized(int32_t aVal) override { return PutValue(18, aVal); }
  HRESULT get_ImageGenerator(int32_t* aVal) override { return GetValue(19, aVal); }
  HRESULT put_ImageGenerator(int32_t aVal) override { return PutValue(19, aVal); }
  HRESULT get_ForceSingleShot(int32_t* aVal) override { return GetValue(20, aVal); }
  HRESULT put_ForceSingleShot(int32_t aVal) override { return PutValue(20, aVal); }
  HRESULT get_LineScan(int32_t* aVal) override { return GetValue(21, aVal); }
  HRESULT put_LineScan(int32_t aVal) override { return PutValue(21, aVal); }
  HRESULT get_FrameSkip(int32_t* aVal) override { return GetValue(22, aVal); }
  HRESULT put_FrameSkip(int32_t aVal) override { return PutValue(22, aVal); }
  HRESULT get_ImageSize(int32_t* aVal) override { return GetValue(30, aVal); }
  HRESULT put_ImageSize(int32_t aVal) override { return PutValue(30, aVal); }
  HRESULT get_Packed(int32_t* aVal) override { return GetValue(38, aVal); }
  HRESULT put_Packed(int32_t aVal) override { return PutValue(38, aVal); }
  HRESULT get_InterlacedFieldMode(int32_t* aVal) override { return GetValue(53, aVal); }
  HRESULT put_InterlacedFieldMode(int32_t aVal) override { return PutValue(53, aVal); }
  HRESULT get_GPIOTrigger(int32_t* aVal) override { return GetValue(54, aVal); }
  HRESULT put_GPIOTrigger(int32_t aVal) override { return PutValue(54, aVal); }
  HRESULT get_WaterLevel(int32_t* aVal) override { return GetValue(69, aVal); }
  HRESULT put_WaterLevel(int32_t aVal) override { return PutValue(69, aVal); }
  HRESULT get_BadImagePassthrough(int32_t* aVal) override { return GetValue(70, aVal); }
  HRESULT put_BadImagePassthrough(int32_t aVal) override { return PutValue(70, aVal); }
  HRESULT get_IgnoreMissingPackets(int32_t* aVal) override { return GetValue(71, aVal); }
  HRESULT put_IgnoreMissingPackets(int32_t aVal) override { return PutValue(71, aVal); }
  HRESULT get_PixelShifting(int32_t* aVal) override { return GetValue(72, aVal); }
  HRESULT put_PixelShifting(int32_t aVal) override { return PutValue(72, aVal); }
  HRESULT get_PortMapping(int32_t* aVal) override { return GetValue(73, aVal); }
  HRESULT put_PortMapping(int32_t aVal) override { return PutValue(73, aVal); }
  HRESULT get_PixelInversion(int32_t* aVal) override { return GetValue(74, aVal); }
  HRESULT put_PixelInversion(int32_t aVal) override { return PutValue(74, aVal); }
  HRESULT get_DecimationBlockX(int32_t* aVal) override { return GetValue(77, aVal); }
  HRESULT put_DecimationBlockX(int32_t aVal) override { return PutValue(77, aVal); }
  HRESULT get_DecimationBlockY(int32_t* aVal) override { return GetValue(78, aVal); }
  HRESULT put_DecimationBlockY(int32_t aVal) override { return PutValue(78, aVal); }
  HRESULT get_UndefinedSizeX(int32_t* aVal) override { return GetValue(79, aVal); }
  HRESULT put_UndefinedSizeX(int32_t aVal) override { return PutValue(79, aVal); }
  HRESULT get_UndefinedSizeY(int32_t* aVal) override { return GetValue(80, aVal); }
  HRESULT put_UndefinedSizeY(int32_t aVal) override { return PutValue(80, aVal); }
  HRESULT get_ImageSequenceInData(int32_t* aVal) override { return GetValue(81, aVal); }
  HRESULT put_ImageSequenceInData(int32_t aVal) override { return PutValue(81, aVal); }
  HRESULT get_MaximumPendingResends(int32_t* aVal) override { return GetValue(84, aVal); }
  HRESULT put_MaximumPendingResends(int32_t aVal) override { return PutValue(84, aVal); }

  HRESULT Initialize2(IDispatch* aDevice) override { return Initialize(aDevice); }
  // Three members share one body; the number is the member's dispatch number and tells Link which
  // step to take. Only the question form has an output to fill.
  HRESULT LinkTo(IDispatch* aCamera) override { return Link(5, aCamera, nullptr); }
  HRESULT UnlinkFrom(IDispatch* aCamera) override { return Link(6, aCamera, nullptr); }
  HRESULT get_IsLinkedTo(IDispatch* aCamera, int32_t* aVal) override { return Link(7, aCamera, aVal); }
  HRESULT LoadConfig() override {
    return Status([](QvGrabber& g) { return g.LoadConfig(); });
  }
  HRESULT SaveConfig() override {
    return Status([](QvGrabber& g) { return g.SaveConfig(); });
  }
  HRESULT Disconnect() override {
    return Status([](QvGrabber& g) { return g.Disconnect(); });
  }
  HRESULT get_IsConnected(int32_t* aVal) override {
    return WithGrabber([&](QvGrabber& g) {
      *aVal = g.GetDevice().IsConnected() ? 1 : 0;
      return S_OK;
    });
  }
  HRESULT get_IsMulticastSlave(int32_t* aVal) override {
    return WithGrabber([&](QvGrabber& g) {
      *aVal = g.IsMulticastSlave() ? 1 : 0;
      return S_OK;
    });
  }
  HRESULT get_IsStarted(IDispatch* aChannel, int32_t* aVal) override {
    return Grabbing(aChannel, true, aVal);
  }
  HRESULT get_IsStarted2(IDispatch* aChannel, int32_t* aVal) override {
    return Grabbing(aChannel, true, aVal);
  }
  HRESULT get_IsStopped(IDispatch* aChannel, int32_t* aVal) override {
    return Grabbing(aChannel, false, aVal);
  }
  HRESULT get_IsStopped2(IDispatch* aChannel, int32_t* aVal) override {
    return Grabbing(aChannel, false, aVal);
  }
  HRESULT get_IsRecording(IDispatch* aChannel, int32_t* aVal) override { return Recording(aChannel, aVal); }
  HRESULT get_IsRecording2(IDispatch* aChannel, int32_t* aVal) override { return Recording(aChannel, aVal); }
  HRESULT get_PerformanceMonitor(IDispatch** aVal) override { return HandOutMonitor(nullptr, false, aVal); }
  HRESULT get_PerformanceMonitor2(IDispatch** aVal) override { return HandOutMonitor(nullptr, false, aVal); }
  HRESULT get_ChannelPerformanceMonitor(IDispatch* aChannel, IDispatch** aVal) override {
    return HandOutMonitor(aChannel, true, aVal);
  }
  HRESULT get_ChannelPerformanceMonitor2(IDispatch* aChannel, IDispatch** aVal) override {
    return HandOutMonitor(aChannel, true, aVal);
  }
  HRESULT get_Device(IDispatch** aVal) override { return HandOutDevice(aVal); }
  HRESULT get_Device2(IDispatch** aVal) override { return HandOutDevice(aVal); }
  // Connect and Connect2 are Connect3 without flags; all three end in the private overload with
  // three arguments.
  HRESULT Connect(IDispatch* aConfig, int32_t aIndex) override { return Connect(aConfig, aIndex, 0); }
  HRESULT Connect2(IDispatch* aConfig, int32_t aIndex) override { return Connect(aConfig, aIndex, 0); }
  HRESULT Connect3(IDispatch* aConfig, int32_t aIndex, int32_t aFlags) override {
    return Connect(aConfig, aIndex, aFlags);
  }
  HRESULT Grab(IDispatch* aChannel, IDispatch* aBuf, int32_t aFlags) override {
    return GrabInto(aChannel, aBuf, aFlags, false);
  }
  HRESULT Grab2(IDispatch* aChannel, IDispatch* aBuf, int32_t aFlags) override {
    return GrabInto(aChannel, aBuf, aFlags, false);
  }
  HRESULT StartGrabbing(IDispatch* aChannel, IDispatch* aBuf) override {
    return GrabInto(aChannel, aBuf, 0, true);
  }
  HRESULT StartGrabbing2(IDispatch* aChannel, IDispatch* aBuf) override {
    return GrabInto(aChannel, aBuf, 0, true);
  }
  HRESULT StopGrabbing(IDispatch* aChannel) override {
    return OnChannel(aChannel, [&](QvGrabber& g, QvChannel& c) {
      const QvResult lResult = g.StopGrabbing(c);
      // The buffer is let go only when the grabber says the channel is no longer started, whatever
      // the result code was. After a stop that did not take effect the grabber may still be
      // writing, so the buffer stays held.
      if (!g.IsStarted(c)) mTargets.Stopped(c);
      return Lib(g, lResult);
    });
  }
  HRESULT StopGrabbing2(IDispatch* aChannel) override { return StopGrabbing(aChannel); }
  // Per-channel parameters.
  HRESULT get_AutoInternalRetrigger(IDispatch* aChannel, int32_t* aVal) override {
    // 112 is the base identifier of this parameter and 128 the one of PipeCount; the channel's
    // number is added to it. The two booleans are aBool and aPut, so this call reads a yes-or-no
    // value.
    return ChannelParameter(aChannel, 112, true, false, aVal);
  }
  HRESULT put_AutoInternalRetrigger(IDispatch* aChannel, int32_t aVal) override {
    // The put members pass the address of their own argument, since the shared body takes a
    // pointer for both directions.
    return ChannelParameter(aChannel, 112, true, true, &aVal);
  }
  HRESULT get_AutoInternalRetrigger2(IDispatch* aChannel, int32_t* aVal) override {
    return ChannelParameter(aChannel, 112, true, false, aVal);
  }
  HRESULT put_AutoInternalRetrigger2(IDispatch* aChannel, int32_t aVal) override {
    return ChannelParameter(aChannel, 112, true, true, &aVal);
  }
  HRESULT get_PipeCount(IDispatch* aChannel, int32_t* aVal) override {
    return ChannelParameter(aChannel, 128, false, false, aVal);
  }
  HRESULT put_PipeCount(IDispatch* aChannel, int32_t aVal) override {
    return ChannelParameter(aChannel, 128, false, true, &aVal);
  }
  HRESULT get_PipeCount2(IDispatch* aChannel, int32_t* aVal) override {
    return ChannelParameter(aChannel, 128, false, false, aVal);
  }
  HRESULT put_PipeCount2(IDispatch* aChannel, int32_t aVal) override {
    return ChannelParameter(aChannel, 128, false, true, &aVal);
  }
  HRESULT StartContinuous(IDispatch* aChannel, int32_t aTriggerNow, int32_t aFlags) override {
    return OnChannel(aChannel, [&](QvGrabber& g, QvChannel& c) {
      return Lib(g, g.StartContinuous(c, aTriggerNow != 0, static_cast<uint32_t>(aFlags)));
    });
  }
  HRESULT StartContinuous2(IDispatch* aChannel, int32_t aTriggerNow, int32_t aFlags) override {
    return StartContinuous(aChannel, aTriggerNow, aFlags);
  }
  HRESULT StopContinuous(IDispatch* aChannel) override {
    return OnChannel(aChannel, [](QvGrabber& g, QvChannel& c) { return Lib(g, g.StopContinuous(c)); });
  }
  HRESULT StopContinuous2(IDispatch* aChannel) override { return StopContinuous(aChannel); }
  // Who has the channel's stream, by the word in force on the device (one register read): 0 this
  // grabber (the word it sent last), 1 another program, 2 nobody (a word that asks for no image), 3 the
  // device did not answer the read. A script's look for the kit's rule of a time without images.
  HRESULT StreamHolder(IDispatch* aChannel, int32_t* aVal) override {
    return OnChannel(aChannel, [&](QvGrabber& g, QvChannel& c) {
      // A device that does not answer is a value for the script, 3, and not a failed call. Only a
      // bad channel or a missing grabber makes this member fail.
      switch (LookAtStream(g, c).mHolder) {
        case qv_stream_rule::Holder::kThisProgram:
          *aVal = 0;
          break;
        case qv_stream_rule::Holder::kAnother:
          *aVal = 1;
          break;
        case qv_stream_rule::Holder::kNobody:
          *aVal = 2;
          break;
        default:
          *aVal = 3;
          break;
      }
      return S_OK;
    });
  }
  // The word that lets the channel's stream go, sent only when the word in force is this grabber's.
  HRESULT LetStreamGo(IDispatch* aChannel) override {
    // The leading colons are needed: inside this class the plain name means the member itself,
    // which takes a script's channel object and would hide the library function.
    return OnChannel(aChannel, [](QvGrabber& g, QvChannel& c) { return Lib(g, ::LetStreamGo(g, c)); });
  }
  // The check of the quantity steps aside when the channel is null or the grabber is missing, so
  // that OnChannel reports those first. The order of failures is then the same as in the other
  // channel members.
  HRESULT Trigger(IDispatch* aChannel, int32_t aFlags, int32_t aQuantity) override {
    // A quantity that is not a byte is refused as such, rather than cut to its low byte: 256 would ask
    // for 0 images and -1 for 255.
    if (aChannel != nullptr && Object() != nullptr && (aQuantity < 0 || aQuantity > 255))
      return SetError(kInvalidArgument, "Invalid quantity");
    return OnChannel(aChannel, [&](QvGrabber& g, QvChannel& c) {
      return Lib(g, g.Trigger(c, static_cast<uint32_t>(aFlags), static_cast<uint8_t>(aQuantity)));
    });
  }
  HRESULT Trigger2(IDispatch* aChannel, int32_t aFlags, int32_t aQuantity) override {
    return Trigger(aChannel, aFlags, aQuantity);
  }
  HRESULT StartRecording(IDispatch* aChannel, int32_t aFlags) override {
    return OnChannel(aChannel, [&](QvGrabber& g, QvChannel& c) {
      return Lib(g, g.StartRecording(c, static_cast<uint32_t>(aFlags)));
    });
  }
  HRESULT StartRecording2(IDispatch* aChannel, int32_t aFlags) override {
    return StartRecording(aChannel, aFlags);
  }
  HRESULT StopRecording(IDispatch* aChannel) override {
    return OnChannel(aChannel, [](QvGrabber& g, QvChannel& c) { return Lib(g, g.StopRecording(c)); });
  }
  HRESULT StopRecording2(IDispatch* aChannel) override { return StopRecording(aChannel); }
  // Leaves mTargets alone: a buffer kept by StartGrabbing stays held after an abort. It is let go
  // by StopGrabbing, by a new start on the same channel or at the end of this object.
  HRESULT AbortGrab(IDispatch* aChannel) override {
    return OnChannel(aChannel, [](QvGrabber& g, QvChannel& c) { return Lib(g, g.AbortGrab(c)); });
  }
  HRESULT AbortGrab2(IDispatch* aChannel) override { return AbortGrab(aChannel); }

 private:
  // A library result: its failure is reported with the grabber's own message. (A marker the
  // caller turns into SetStatusError.)
  static HRESULT Lib(QvGrabber&, QvResult aResult) { return static_cast<HRESULT>(aResult); }

  template <class F>
  HRESULT WithGrabber(F aStep) {
    QvGrabber* lGrabber = Object();
    if (lGrabber == nullptr) return SetError(kNotInitialized, kNotInitializedText);
    return aStep(*lGrabber);
  }
  // For steps that return a library code and need no channel. The code is turned into an error
  // directly after the call, while the grabber's last message still belongs to it.
  template <class F>
  HRESULT Status(F aStep) {
    return WithGrabber([&](QvGrabber& g) { return SetStatusError(aStep(g)); });
  }

  // Resolving an incoming object as interface aIid: the library object behind its private handle.
  template <class T>
  HRESULT Resolve(IDispatch* aObject, const IID& aIid, T** aFound) {
    // The interface is asked for first, so a buffer passed where a channel is expected is turned
    // away before its handle is read. The token is then resolved for the type T. What comes back
    // is borrowed: it may be used only while the script's object lives and still holds that
    // library object.
    ComPtr<IDispatch> lAsked;
    if (aObject == nullptr || FAILED(aObject->QueryInterface(aIid, lAsked.ReceiveVoid())))
      return SetError(kInvalidArgument, "Invalid object");
    int32_t lHandle = 0;
    if (AskHandle(lAsked.Get(), &lHandle) != S_OK) return SetError(kInternalError, "Invalid object");
    // An object of the right kind that has no library object behind it, for example one not yet
    // initialised, is told apart from an object of the wrong kind by this message.
    if (lHandle == 0) return SetError(kInvalidArgument, "Invalid object state");
    *aFound = ResolveHandle<T>(static_cast<uint32_t>(lHandle));
    if (*aFound == nullptr) return SetError(kInvalidArgument, "Invalid object state");
    return S_OK;
  }

  // The members that take a channel: null check, initialised check, resolution, then the step. A
  // step's positive result is a library code.
  template <class F>
  HRESULT OnChannel(IDispatch* aChannel, F aStep) {
    if (aChannel == nullptr) return SetError(kInvalidArgument, "Invalid channel object");
    QvGrabber* lGrabber = Object();
    if (lGrabber == nullptr) return SetError(kNotInitialized, kNotInitializedText);
    QvChannel* lChannel = nullptr;
    if (HRESULT lResult = Resolve(aChannel, IID_IQvChannel, &lChannel); FAILED(lResult)) return lResult;
    const HRESULT lResult = aStep(*lGrabber, *lChannel);
    // Steps return either a finished HRESULT or a library code passed through Lib. HRESULT
    // failures are negative and library codes positive: a step that gives 25 becomes
    // SetStatusError(25), while a failure already reported by SetError goes back untouched and 0
    // means success.
    return lResult > 0 ? SetStatusError(static_cast<uint32_t>(lResult)) : lResult;
  }
  // Serves both questions from one library call. While the channel is grabbing, IsStarted gives 1
  // and IsStopped 0; otherwise the reverse. The two can therefore not drift apart in meaning.
  HRESULT Grabbing(IDispatch* aChannel, bool aStarted, int32_t* aVal) {
    return OnChannel(aChannel, [&](QvGrabber& g, QvChannel& c) {
      *aVal = g.IsGrabbing(c) == aStarted ? 1 : 0;
      return S_OK;
    });
  }
  HRESULT Recording(IDispatch* aChannel, int32_t* aVal) {
    return OnChannel(aChannel, [&](QvGrabber& g, QvChannel& c) {
      *aVal = g.IsRecording(c) ? 1 : 0;
      return S_OK;
    });
  }
  static HRESULT Flag(int32_t* aVal, uint32_t aFlag) {
    *aVal = static_cast<int32_t>(aFlag);
    return S_OK;
  }

  // A new grabber on the device of a device object.
  HRESULT Initialize(IDispatch* aDevice) override {
    if (aDevice == nullptr) return SetError(kInvalidArgument, "Invalid device object");
    QvDevice* lDevice = nullptr;
    if (HRESULT lResult = Resolve(aDevice, IID_IQvDevice, &lDevice); FAILED(lResult)) return lResult;
    // The device stays its object's: that object is kept alive while a grabber of this one uses it.
    ComPtr<IDispatch> lAsked;
    // The object is asked again because Resolve gives only the library device. Here the token
    // itself is needed, to look up which object owns it.
    aDevice->QueryInterface(IID_IQvDevice, lAsked.ReceiveVoid());
    int32_t lHandle = 0;
    AskHandle(lAsked.Get(), &lHandle);
    const void* lOwner = nullptr;
    ResolveHandle(static_cast<uint32_t>(lHandle), typeid(QvDevice).name(), &lOwner);
    // Made before the old grabber is touched, so a failure up to here leaves the object working
    // with the grabber it had.
    auto* lGrabber = new (__FILE__, __LINE__) QvGrabber(*lDevice, true, 0);
    if (lGrabber == nullptr) return SetError(kNotEnoughMemory, "Not enough memory");
    // The tokens lent so far stand for the old grabber's device and monitors, so they are released
    // before that grabber is replaced.
    ReleaseLent();
    const HRESULT lResult = Attach(lGrabber, true);
    // Comes after Attach: until the old grabber is replaced, it still uses the device that this
    // owner keeps alive.
    ReleaseDeviceOwner();
    mDeviceOwner = static_cast<IUnknown*>(const_cast<void*>(lOwner));
    if (mDeviceOwner == nullptr) mDeviceOwner = lAsked.Get();  // a device nobody else owns: its object
    // A plain pointer with a reference counted by hand; ReleaseDeviceOwner is its counterpart. It
    // is needed because both the owner found and the object asked are held elsewhere, and the
    // script may let them go at any time.
    mDeviceOwner->AddRef();
    return lResult;
  }
  void ReleaseDeviceOwner() {
    if (mDeviceOwner != nullptr) mDeviceOwner->Release();
    mDeviceOwner = nullptr;
  }
  IUnknown* mDeviceOwner = nullptr;  // the object whose device the grabber uses
  // Buffers of grabs started through this object. Grabs started through a camera object are kept
  // in that camera's own list, even when both use the same library grabber.
  GrabTargets mTargets;

  // The number is the member's: 5 links, 6 unlinks, anything else asks. aOut is null for the first
  // two and is touched only for the question.
  HRESULT Link(DISPID aId, IDispatch* aCamera, int32_t* aOut) {
    if (aCamera == nullptr) return SetError(kInvalidArgument, "Invalid camera object");
    QvGrabber* lGrabber = Object();
    if (lGrabber == nullptr) return SetError(kNotInitialized, kNotInitializedText);
    QvCameraInterface* lCamera = nullptr;
    if (HRESULT lResult = Resolve(aCamera, IID_IQvCameraInterface, &lCamera); FAILED(lResult)) return lResult;
    if (aId == 5) return SetStatusError(lGrabber->LinkTo(*lCamera));
    if (aId == 6) return SetStatusError(lGrabber->UnlinkFrom(*lCamera));
    *aOut = lGrabber->IsLinkedTo(*lCamera) ? 1 : 0;
    return S_OK;
  }

  HRESULT Connect(IDispatch* aConfig, int32_t aIndex, int32_t aFlags) {
    if (aConfig == nullptr) return SetError(kInvalidArgument, "Invalid config object");
    QvGrabber* lGrabber = Object();
    if (lGrabber == nullptr) return SetError(kNotInitialized, kNotInitializedText);
    QvConfig* lConfig = nullptr;
    if (HRESULT lResult = Resolve(aConfig, IID_IQvConfig, &lConfig); FAILED(lResult)) return lResult;
    // The index is written into the configuration object itself before connecting, so the script's
    // object stays on that entry afterwards. With index 2, the grabber connects to whatever entry
    // 2 of that configuration describes.
    if (QvResult lSelect = lConfig->SetParameter(ENTRY_CURRENT_INDEX, static_cast<uint32_t>(aIndex));
        lSelect != 0) {
      QvErrorInfo lInfo;
      // The failing call was the configuration's, so the message is fetched from it.
      // SetStatusError would read the grabber's last message, which has nothing to do with the
      // index.
      lConfig->GetErrorInfo(&lInfo);
      return SetError(lSelect, lInfo.mMessage);
    }
    return SetStatusError(lGrabber->Connect(*lConfig, static_cast<uint32_t>(aFlags)));
  }

  // Shared by the single grab and the started one. Null arguments are reported first, then a
  // missing grabber, then objects that do not resolve, with the buffer before the channel.
  HRESULT GrabInto(IDispatch* aChannel, IDispatch* aBuf, int32_t aFlags, bool aStart) {
    if (aChannel == nullptr) return SetError(kInvalidArgument, "Invalid channel object");
    if (aBuf == nullptr) return SetError(kInvalidArgument, "Invalid image buffer object");
    QvGrabber* lGrabber = Object();
    if (lGrabber == nullptr) return SetError(kNotInitialized, kNotInitializedText);
    QvImageBuffer* lBuffer = nullptr;
    if (HRESULT lResult = Resolve(aBuf, IID_IQvImageBuffer, &lBuffer); FAILED(lResult)) return lResult;
    QvChannel* lChannel = nullptr;
    if (HRESULT lResult = Resolve(aChannel, IID_IQvChannel, &lChannel); FAILED(lResult)) return lResult;
    if (!aStart) return SetStatusError(lGrabber->Grab(*lChannel, *lBuffer, static_cast<uint32_t>(aFlags)));
    const QvResult lResult = lGrabber->StartGrabbing(*lChannel, *lBuffer, 0);
    // The buffer is kept only after a start that succeeded, so a refused start leaves the
    // channel's earlier entry as it was. Until this line runs, the reference of the script's call
    // keeps the buffer alive. The flags of a start are fixed at 0.
    if (lResult == 0) mTargets.Started(*lChannel, aBuf);
    return SetStatusError(lResult);
  }

  // ---- parameters ----
  // A value that does not fit the parameter's width is refused rather than cut to its low bits: the
  // cut value would be another setting than the one the script asked for (an offset of 65536 + 100
  // would become 100), written without a word.
  static bool Fits(Width aWidth, int32_t aValue) {
    switch (aWidth) {
      case Width::U8:
        // 255 is accepted and 256 refused; for the 16-bit widths the border lies between 65535 and
        // 65536.
        return aValue >= 0 && aValue <= 0xFF;
      case Width::U16:
      case Width::SizeU16:
        return aValue >= 0 && aValue <= 0xFFFF;
      default:
        // Yes-or-no values and the 32-bit widths take every number. For U32 a negative number
        // stands for its bit pattern, so -1 is passed on as 4294967295.
        return true;
    }
  }

  static const ValueProperty& Value(DISPID aId) {
    for (const ValueProperty& p : kValueProperties)
      if (p.mId == aId) return p;
    // Every number passed in has to have a row in the table. With assertions compiled out, an
    // unknown number would be served by the first row, which is OffsetX.
    assert(false && "a grabber value");
    return kValueProperties[0];
  }
  HRESULT GetValue(DISPID aId, int32_t* aOut) { return GetValue(Value(aId), aOut); }
  HRESULT PutValue(DISPID aId, int32_t aValue) { return PutValue(Value(aId), aValue); }
  HRESULT GetValue(const ValueProperty& p, int32_t* aOut) {
    QvGrabber* lGrabber = Object();
    if (lGrabber == nullptr) return SetError(kNotInitialized, kNotInitializedText);
    *aOut = 0;
    QvParameterRepository& lOwner =
        p.mDevice ? static_cast<QvParameterRepository&>(lGrabber->GetDevice()) : *lGrabber;
    // A yes-or-no value is read through its index as a 64-bit integer and turned into 1 or 0. A
    // parameter the repository does not have, or cannot read, gives 0 with S_OK.
    if (p.mWidth == Width::Bool) {
      const uint32_t lIndex = lOwner.GetIndex(p.mParameter);
      int64_t lValue = 0;
      if (lOwner.HasParameter(p.mParameter) && lOwner.GetParameterByIndex(lIndex, lValue) == 0)
        *aOut = lValue != 0 ? 1 : 0;
      return S_OK;
    }
    if (p.mWidth == Width::S32) {
      int32_t lValue = 0;
      // This is the one width whose read failure reaches the script; for the others the member
      // answers S_OK.
      const QvResult lResult = lOwner.GetParameter(p.mParameter, lValue);
      if (lResult != 0) return SetStatusError(lResult);
      *aOut = lValue;
      return S_OK;
    }
    uint32_t lValue = 0;
    // The result code is not looked at here, so the script gets the number alone: the 0 set above
    // unless the call wrote something else.
    lOwner.GetParameter(p.mParameter, lValue);
    *aOut = static_cast<int32_t>(lValue);
    return S_OK;
  }

  HRESULT PutValue(const ValueProperty& p, int32_t aValue) {
    QvGrabber* lGrabber = Object();
    if (lGrabber == nullptr) return SetError(kNotInitialized, kNotInitializedText);
    // Checked before the repository is chosen, so a value of the wrong size leaves the grabber and
    // the device untouched.
    if (!Fits(p.mWidth, aValue)) return SetError(kInvalidArgument, "Invalid value");
    QvParameterRepository& lOwner =
        p.mDevice ? static_cast<QvParameterRepository&>(lGrabber->GetDevice()) : *lGrabber;
    QvResult lResult = 0;
    // The C++ type of the argument tells SetParameter how wide the value is, hence the casts. They
    // lose nothing, because Fits has already refused what would not go into 8 or 16 bits.
    switch (p.mWidth) {
      case Width::Bool:
        lResult = lOwner.SetParameter(p.mParameter, aValue != 0);
        break;
      case Width::U8:
        lResult = lOwner.SetParameter(p.mParameter, static_cast<uint8_t>(aValue));
        break;
      case Width::U16:
        lResult = lOwner.SetParameter(p.mParameter, static_cast<uint16_t>(aValue));
        break;
      case Width::S32:
        lResult = lOwner.SetParameter(p.mParameter, aValue);
        break;
      default:
        // Takes U32 and SizeU16. A size or an offset was held to 65535 above but is still handed
        // over as a 32-bit number.
        lResult = lOwner.SetParameter(p.mParameter, static_cast<uint32_t>(aValue));
        break;
    }
    if (p.mIgnorePut) return S_OK;
    // A device parameter's refusal is the device's: its message, not the grabber's last one, which
    // would name an older failure.
    if (p.mDevice) {
      if (lResult == 0) return S_OK;
      QvErrorInfo lInfo;
      lOwner.GetErrorInfo(&lInfo);
      return SetError(lResult, lInfo.mMessage);
    }
    return SetStatusError(lResult);
  }

  // A per-channel parameter: the base identifier plus the channel's.
  HRESULT ChannelParameter(IDispatch* aChannel, uint32_t aBase, bool aBool, bool aPut, int32_t* aValue) {
    return OnChannel(aChannel, [&](QvGrabber& g, QvChannel& c) -> HRESULT {
      // For channel 2 this gives 114 for the retrigger parameter (112 + 2) and 130 for the pipe
      // count (128 + 2).
      const uint32_t lId = aBase + c.GetID();
      if (aPut) {
        const QvResult lResult =
            aBool ? g.SetParameter(lId, *aValue != 0) : g.SetParameter(lId, static_cast<uint32_t>(*aValue));
        // The library code goes back as it is; being positive on failure, it is turned by
        // OnChannel into an error with the grabber's message.
        return static_cast<HRESULT>(lResult);
      }
      // Reads report no failure: a missing yes-or-no parameter gives 0, and the number below comes
      // back without its result being checked.
      if (aBool) {
        int64_t lValue = 0;
        *aValue = 0;
        if (g.HasParameter(lId) && g.GetParameterByIndex(g.GetIndex(lId), lValue) == 0) *aValue = lValue != 0;
      } else {
        uint32_t lValue = 0;
        g.GetParameter(lId, lValue);
        *aValue = static_cast<int32_t>(lValue);
      }
      return S_OK;
    });
  }

  // ---- objects handed out ----
  // A token of a library object this grabber lends; the same token each time, until the grabber
  // changes.
  template <class T>
  uint32_t Lend(T* aObject) {
    for (const auto& [lPointer, lToken] : mLent)
      if (lPointer == aObject) return lToken;
    // The token is registered with this object as its owner, so a receiver can find out whom to
    // keep alive. Lending the same library object again finds the entry above, and repeated reads
    // of Device do not pile up tokens.
    const uint32_t lToken = RegisterHandle(aObject, Identity());
    mLent.emplace_back(aObject, lToken);
    return lToken;
  }
  // Once released, the tokens no longer resolve. Called at the object's end, in Initialize and
  // after SetPrivateHandle has changed the grabber, the three places where the lent objects would
  // otherwise be left behind.
  void ReleaseLent() {
    for (const auto& lEntry : mLent) ReleaseHandle(lEntry.second);
    mLent.clear();
  }

  // Makes a wrapper object through COM, by class identifier, and gives it the lent token by name.
  // The class may thus live in another component, and nothing is needed from it but the interface
  // and the SetPrivateHandle member.
  HRESULT HandOut(const CLSID& aClsid, const IID& aIid, uint32_t aToken, IDispatch** aOut) {
    ComPtr<IUnknown> lMade;
    ComPtr<IDispatch> lTyped;
    if (FAILED(CoCreateInstance(aClsid, nullptr, CLSCTX_ALL, IID_IUnknown, lMade.ReceiveVoid())) ||
        FAILED(OleRun(lMade.Get())) || FAILED(lMade->QueryInterface(aIid, lTyped.ReceiveVoid())))
      return SetError(kNotEnoughMemory, "Not enough memory");
    // The 0 says borrow, do not delete: the library object is part of this grabber. A wrapper that
    // does not take the token is dropped again, and *aOut is written only on full success.
    if (CallSetPrivateHandle(lTyped.Get(), static_cast<int32_t>(aToken), 0) != S_OK)
      return SetError(kInternalError, "Cannot create COM wrapper");
    *aOut = lTyped.Detach();
    return S_OK;
  }
  HRESULT HandOutMonitor(IDispatch* aChannel, bool aOfChannel, IDispatch** aOut) {
    assert(aOut != nullptr && "aOut != NULL");
    QvGrabber* lGrabber = Object();
    if (lGrabber == nullptr) return SetError(kNotInitialized, kNotInitializedText);
    QvPerfMonitor* lMonitor = nullptr;
    // The flag, not a null channel, tells the two properties apart. A script that passes no
    // channel to the per-channel property gets an error instead of the grabber's monitor.
    if (aOfChannel) {
      QvChannel* lChannel = nullptr;
      if (HRESULT lResult = Resolve(aChannel, IID_IQvChannel, &lChannel); FAILED(lResult)) return lResult;
      lMonitor = &lGrabber->GetPerformanceMonitor(*lChannel);
    } else {
      // The property without a channel gives the monitor of channel 0.
      lMonitor = &lGrabber->GetPerformanceMonitor(QvChannel(0, QvString()));
    }
    return HandOut(CLSID_QvPerfMonitor, IID_IQvPerfMonitor, Lend(lMonitor), aOut);
  }
  HRESULT HandOutDevice(IDispatch** aOut) {
    assert(aOut != nullptr && "aOut != NULL");
    QvGrabber* lGrabber = Object();
    if (lGrabber == nullptr) return SetError(kNotInitialized, kNotInitializedText);
    return HandOut(CLSID_QvDevice, IID_IQvDevice, Lend(&lGrabber->GetDevice()), aOut);
  }

  // Library objects lent out, each with its token. The pointers are only compared, not used, and
  // the list is valid for the current grabber alone.
  std::vector<std::pair<void*, uint32_t>> mLent;
};

// ---------------------------------------------------------------------------------------------
// CameraInterface

// A camera parameter served by a get/put property.
struct CameraProperty {
  DISPID mId;
  uint32_t mParameter;
  Width mWidth;
};
// The same scheme as the grabber's table with other numbers on both sides: OffsetX is member 8 and
// parameter 4 there, but member 11 and parameter 2 here. The rows must not be copied from one
// table to the other.
const CameraProperty kCameraProperties[] = {
    {8, 12, Width::U32},     {9, 0, Width::SizeU16}, {10, 1, Width::SizeU16}, {11, 2, Width::SizeU16},
    {12, 3, Width::SizeU16}, {13, 4, Width::U16},    {14, 5, Width::U16},     {15, 8, Width::U16},
    {16, 11, Width::U8},     {17, 19, Width::U16},   {18, 13, Width::U32},    {19, 14, Width::U32},
    {42, 16, Width::U16},    {23, 17, Width::U16},   {24, 18, Width::Bool},   {55, 6, Width::U16},
    {56, 7, Width::U16},
};

// The camera interface of a class whose own interface is another: a second dispatch.
struct NoSecondInterface {};
// When the class's own interface already is the camera interface, inheriting it once more would
// make every conversion to it ambiguous, so an empty base takes the place. Only a class with
// another primary interface gets the second dispatch.
template <class Derived, class Primary>
using CameraDispatch = std::conditional_t<std::is_same_v<Primary, IQvCameraInterface>, NoSecondInterface,
                                          DispatchImpl<IQvCameraInterface, Derived>>;

// The camera members, one code for both camera classes: Primary is the class's own interface, under
// which it reports its failures.
template <class Derived, class Primary>
class CameraMembers : public LibraryNamed<Derived, Primary, QvCameraInterface>,
                      public CameraDispatch<Derived, Primary> {
  using Base = LibraryNamed<Derived, Primary, QvCameraInterface>;
  using Library = Wrapper<QvCameraInterface>;

 public:
  using Base::Detach;
  using Base::Object;
  using Base::SetError;
  // The camera-link interface's own Initialize (one argument) stays reachable beside the camera's.
  using Primary::Initialize;
  using Base::SetStatusError;

  // The lent token goes first. The acquisitions are stopped next, while the camera is still there
  // to give its grabber, and then the camera is detached. Clear covers the case of an object
  // without a camera.
  void FinalRelease() override {
    if (mLentGrabber.second != 0) ReleaseHandle(mLentGrabber.second);
    if (QvCameraInterface* c = Object(); c != nullptr) mTargets.StopAll(c->GetGrabber());
    mTargets.Clear();
    Detach();
    mGrabberKeeper.Reset();  // after the camera, whose end stops its grabber's acquisitions
    AutoObject<Derived, Primary>::FinalRelease();
  }

  using AutoObject<Derived, Primary>::Call;
  // Answers dispatch calls that arrive through the second interface. The cast turns this into the
  // pointer to that base, which is the one the member table was written for.
  HRESULT Call(IQvCameraInterface*, const DispMember& aMember, void* const* aArgs) {
    return CallMember(static_cast<IQvCameraInterface*>(this), aMember, aArgs);
  }

  HRESULT GetPrivateHandle(int32_t* aVal) override { return this->Library::GetPrivateHandle(aVal); }
  HRESULT SetPrivateHandle(int32_t aHandle, int32_t aDelete) override {
    return TakeHandle(aHandle, aDelete, {});
  }
  // Takes, owned, the camera that the registry made under aHandle, with the keeper of its grabber.
  HRESULT AdoptCamera(int32_t aHandle, ComPtr<IUnknown> aKeeper) {
    return TakeHandle(aHandle, 1, std::move(aKeeper));
  }
  HRESULT get_FLAG_NO_FLUSH(int32_t* aVal) override { return Flag(aVal, QvGrabber::FLAG_NO_FLUSH); }
  HRESULT get_FLAG_NO_WAIT(int32_t* aVal) override { return Flag(aVal, QvGrabber::FLAG_NO_WAIT); }
  HRESULT Initialize(IDispatch* aGrabber, IDispatch* aLimits) override {
    if (aGrabber == nullptr) return SetError(kInvalidArgument, "Invalid rabber");
    if (aLimits == nullptr) return SetError(kInvalidArgument, "Invalid limit object");
    if (Object() == nullptr) return SetError(kNotInitialized, kNotInitializedText);
    ComPtr<IDispatch> lAsked;
    if (FAILED(aGrabber->QueryInterface(IID_IQvGrabber, lAsked.ReceiveVoid())))
      return SetError(kInvalidArgument, "Invalid grabber object");
    int32_t lHandle = 0;
    if (AskHandle(lAsked.Get(), &lHandle) != S_OK) return SetError(kInternalError, "Invalid grabber object");
    return S_OK;
  }

  // The camera parameters served as plain values.
  HRESULT get_ImageType(int32_t* aVal) override { return GetValue(8, aVal); }
  // The numbers are dispatch numbers of the camera interface and select a row of
  // kCameraProperties. They do not follow the grabber's numbering, although many members have the
  // same names.
  HRESULT put_ImageType(int32_t aVal) override { return PutValue(8, aVal); }
  HRESULT get_SizeX(int32_t* aVal) override { return GetValue(9, aVal); }
  HRESULT put_SizeX(int32_t aVal) override { return PutValue(9, aVal); }
  HRESULT get_SizeY(int32_t* aVal) override { return GetValue(10, aVal); }
  HRESULT put_SizeY(int32_t aVal) override { return PutValue(10, aVal); }
  HRESULT get_OffsetX(int32_t* aVal) override { return GetValue(11, aVal); }
  HRESULT put_OffsetX(int32_t aVal) override { return PutValue(11, aVal); }
  HRESULT get_OffsetY(int32_t* aVal) override { return GetValue(12, aVal); }
  HRESULT put_OffsetY(int32_t aVal) override { return PutValue(12, aVal); }
  HRESULT get_DecimationX(int32_t* aVal) override { return GetValue(13, aVal); }
  HRESULT put_DecimationX(int32_t aVal) override { return PutValue(13, aVal); }
  HRESULT get_DecimationY(int32_t* aVal) override { return GetValue(14, aVal); }
  HRESULT put_DecimationY(int32_t aVal) override { return PutValue(14, aVal); }
  HRESULT get_BinningX(int32_t* aVal) override { return GetValue(15, aVal); }
  HRESULT put_BinningX(int32_t aVal) override { return PutValue(15, aVal); }
  HRESULT get_TapQuantity(int32_t* aVal) override { return GetValue(16, aVal); }
  HRESULT put_TapQuantity(int32_t aVal) override { return PutValue(16, aVal); }
  HRESULT get_BlackLevel(int32_t* aVal) override { return GetValue(17, aVal); }
  HRESULT put_BlackLevel(int32_t aVal) override { return PutValue(17, aVal); }
  HRESULT get_SynchronizationMode(int32_t* aVal) override { return GetValue(18, aVal); }
  HRESULT put_SynchronizationMode(int32_t aVal) override { return PutValue(18, aVal); }
  HRESULT get_ExposureTime(int32_t* aVal) override { return GetValue(19, aVal); }
  HRESULT put_ExposureTime(int32_t aVal) override { return PutValue(19, aVal); }
  HRESULT get_DigitalShift(int32_t* aVal) override { return GetValue(42, aVal); }
  HRESULT put_DigitalShift(int32_t aVal) override { return PutValue(42, aVal); }
  HRESULT get_TestPattern(int32_t* aVal) override { return GetValue(23, aVal); }
  HRESULT put_TestPattern(int32_t aVal) override { return PutValue(23, aVal); }
  HRESULT get_ImageFlip(int32_t* aVal) override { return GetValue(24, aVal); }
  HRESULT put_ImageFlip(int32_t aVal) override { return PutValue(24, aVal); }
  HRESULT get_DecimationBlockX(int32_t* aVal) override { return GetValue(55, aVal); }
  HRESULT put_DecimationBlockX(int32_t aVal) override { return PutValue(55, aVal); }
  HRESULT get_DecimationBlockY(int32_t* aVal) override { return GetValue(56, aVal); }
  HRESULT put_DecimationBlockY(int32_t aVal) override { return PutValue(56, aVal); }

  HRESULT UpdateToCamera() override {
    return WithCamera([&](QvCameraInterface& c) { return SetStatusError(c.UpdateToCamera(false)); });
  }
  HRESULT ShowDialog() override {
    return WithCamera([&](QvCameraInterface& c) { return SetStatusError(c.ShowDialog(nullptr)); });
  }
  HRESULT ResetCamera() override {
    return WithCamera([&](QvCameraInterface& c) { return SetStatusError(c.ResetCamera()); });
  }
  HRESULT get_FrameRate(double* aVal) override {
    return WithCamera([&](QvCameraInterface& c) {
      return SetStatusError(c.GetParameter(camera_parameter::FRAME_RATE, *aVal));
    });
  }
  HRESULT put_FrameRate(double aVal) override {
    return WithCamera([&](QvCameraInterface& c) {
      return SetStatusError(c.SetParameter(camera_parameter::FRAME_RATE, aVal));
    });
  }
  // The library holds the pixel type in 64 bits and scripts see the low 32. The output is written
  // before the result is reported, so after a failure it is the initial 0 unless the call changed
  // it.
  HRESULT get_PixelType(int32_t* aVal) override {
    return WithCamera([&](QvCameraInterface& c) {
      int64_t lType = 0;
      const QvResult lResult = c.GetParameter(camera_parameter::PIXEL_TYPE, lType);
      *aVal = static_cast<int32_t>(lType);
      return SetStatusError(lResult);
    });
  }
  HRESULT put_PixelType(int32_t aVal) override {
    return WithCamera([&](QvCameraInterface& c) {
      return SetStatusError(c.SetParameter(camera_parameter::PIXEL_TYPE, int64_t{aVal}));
    });
  }
  HRESULT get_EffectivePixelType(int32_t* aVal) override {
    return WithCamera([&](QvCameraInterface& c) {
      int64_t lType = 0;
      const QvResult lResult = c.GetEffectivePixelType(lType);
      *aVal = static_cast<int32_t>(lType);
      return SetStatusError(lResult);
    });
  }
  // Gain and offset of a tap: the low 16 bits of the index name it.
  HRESULT get_Gain(int32_t aIndex, int32_t* aVal) override { return GetTapValue(64, aIndex, aVal); }
  HRESULT put_Gain(int32_t aIndex, int32_t aVal) override { return PutTapValue(64, aIndex, aVal); }
  HRESULT get_Offset(int32_t aIndex, int32_t* aVal) override { return GetTapValue(96, aIndex, aVal); }
  HRESULT put_Offset(int32_t aIndex, int32_t aVal) override { return PutTapValue(96, aIndex, aVal); }
  // Unlike the plain properties, the text members pass the parameter's identifier directly: Vendor
  // is member 25 and reads parameter 20.
  HRESULT get_Vendor(BSTR* aVal) override { return GetText(20, aVal); }
  HRESULT get_CameraModel(BSTR* aVal) override { return GetText(21, aVal); }
  HRESULT get_ProductID(BSTR* aVal) override { return GetText(22, aVal); }
  HRESULT get_SerialNumber(BSTR* aVal) override { return GetText(23, aVal); }
  HRESULT get_ParameterCount(int32_t* aVal) override {
    return WithCamera([&](QvCameraInterface& c) {
      *aVal = static_cast<int32_t>(c.GetParameterCount());
      return S_OK;
    });
  }
  HRESULT get_ParameterTypeByIndex(int32_t aIndex, int32_t* aVal) override {
    return ParameterByIndex(aIndex, aVal, nullptr);
  }
  HRESULT get_ParameterNameByIndex(int32_t aIndex, BSTR* aVal) override {
    return ParameterByIndex(aIndex, nullptr, aVal);
  }
  HRESULT get_ParameterType(BSTR aName, int32_t* aVal) override {
    return WithCamera([&](QvCameraInterface& c) {
      // 13 is the answer for a name that stands for no parameter, and a null name is treated the
      // same way without asking the library. The script gets 13 as the value and error 25 as the
      // result.
      const uint32_t lType =
          aName == nullptr ? 13u : uint32_t(c.GetParameterType(QvString(Narrow(aName).c_str())));
      *aVal = static_cast<int32_t>(lType);
      return lType == 13 ? SetStatusError(25) : S_OK;
    });
  }
  HRESULT get_Parameter(BSTR aName, VARIANT* aVal) override {
    return WithCamera([&](QvCameraInterface& c) { return GetParameter(c, aName, aVal); });
  }
  HRESULT put_Parameter(BSTR aName, VARIANT* aVal) override {
    return WithCamera([&](QvCameraInterface& c) { return PutParameter(c, aName, *aVal); });
  }
  HRESULT Grab(IDispatch* aChannel, IDispatch* aBuf, int32_t aFlags) override {
    return GrabThrough(aChannel, aBuf, aFlags, false);
  }
  HRESULT Grab2(IDispatch* aChannel, IDispatch* aBuf, int32_t aFlags) override {
    return Grab(aChannel, aBuf, aFlags);
  }
  HRESULT StartGrabbing(IDispatch* aChannel, IDispatch* aBuf) override {
    return GrabThrough(aChannel, aBuf, 0, true);
  }
  HRESULT StartGrabbing2(IDispatch* aChannel, IDispatch* aBuf) override {
    return StartGrabbing(aChannel, aBuf);
  }
  HRESULT StopGrabbing(IDispatch* aChannel) override {
    return OnChannel(aChannel, [&](QvGrabber& g, QvChannel& aOn) {
      const QvResult lResult = g.StopGrabbing(aOn);
      // Lets go of the buffer only if it was started through this camera object. For a grab
      // started through a grabber object there is no entry here, and Stopped does nothing.
      if (!g.IsStarted(aOn)) mTargets.Stopped(aOn);
      return Status(g, lResult);
    });
  }
  HRESULT StopGrabbing2(IDispatch* aChannel) override { return StopGrabbing(aChannel); }
  HRESULT get_IsStarted(IDispatch* aChannel, int32_t* aVal) override {
    return Grabbing(aChannel, true, aVal);
  }
  HRESULT get_IsStarted2(IDispatch* aChannel, int32_t* aVal) override {
    return Grabbing(aChannel, true, aVal);
  }
  HRESULT get_IsStopped(IDispatch* aChannel, int32_t* aVal) override {
    return Grabbing(aChannel, false, aVal);
  }
  HRESULT get_IsStopped2(IDispatch* aChannel, int32_t* aVal) override {
    return Grabbing(aChannel, false, aVal);
  }
  HRESULT SaveToXML(IDispatch* aDocument) override { return Document(aDocument, true); }
  HRESULT SaveToXML2(IDispatch* aDocument) override { return Document(aDocument, true); }
  HRESULT LoadFromXML(IDispatch* aDocument) override { return Document(aDocument, false); }
  HRESULT LoadFromXML2(IDispatch* aDocument) override { return Document(aDocument, false); }
  HRESULT get_Grabber(IDispatch** aVal) override {
    return WithCamera([&](QvCameraInterface& c) { return HandOutGrabber(c, aVal); });
  }
  HRESULT get_Grabber2(IDispatch** aVal) override { return get_Grabber(aVal); }

 protected:
  static HRESULT Flag(int32_t* aVal, uint32_t aFlag) {
    *aVal = static_cast<int32_t>(aFlag);
    return S_OK;
  }
  // Every member but the handles, the flags and Initialize needs the camera; without one it answers 28.
  template <class F>
  HRESULT WithCamera(F aStep) {
    QvCameraInterface* c = Object();
    if (c == nullptr) return SetError(kNotInitialized, kNotInitializedText);
    return aStep(*c);
  }
  // The members that take a channel: the channel's null check, the camera, then the channel's resolution.
  template <class F>
  HRESULT OnChannel(IDispatch* aChannel, F aStep) {
    if (aChannel == nullptr) return SetError(kInvalidArgument, "Invalid channel");
    return WithCamera([&](QvCameraInterface& c) -> HRESULT {
      QvChannel* lChannel = nullptr;
      if (HRESULT lResult = Resolve(aChannel, IID_IQvChannel, &lChannel); FAILED(lResult)) return lResult;
      // The step gets the grabber of the camera, and its HRESULT is returned as it is. This
      // differs from OnChannel of the grabber class, where a positive result is still a library
      // code: here the steps call Status themselves.
      return aStep(c.GetGrabber(), *lChannel);
    });
  }
  HRESULT Grabbing(IDispatch* aChannel, bool aStarted, int32_t* aVal) {
    return OnChannel(aChannel, [&](QvGrabber& g, QvChannel& aOn) {
      *aVal = aStarted == g.IsGrabbing(aOn) ? 1 : 0;
      return S_OK;
    });
  }
  HRESULT GetText(uint32_t aParameter, BSTR* aVal) {
    return WithCamera([&](QvCameraInterface& c) {
      QvString lText;
      // The text is handed out before the result is judged, so *aVal is set even when the
      // parameter cannot be read, to whatever the string holds then.
      const QvResult lResult = c.GetParameter(aParameter, lText);
      *aVal = BstrFromUtf8(lText.c_str());
      return SetStatusError(lResult);
    });
  }
  HRESULT GetTapValue(uint32_t aBase, int32_t aIndex, int32_t* aVal) {
    // Only the low 16 bits of the index count, and the tap's parameter is the base plus that
    // number. Gain of tap 3 is parameter 67 (64 + 3) and its offset 99 (96 + 3); an index of 65538
    // means tap 2.
    return WithCamera([&](QvCameraInterface& c) {
      int16_t lValue = 0;
      const QvResult lResult = c.GetParameter(aBase + (static_cast<uint32_t>(aIndex) & 0xFFFF), lValue);
      *aVal = lValue;
      return SetStatusError(lResult);
    });
  }
  HRESULT PutTapValue(uint32_t aBase, int32_t aIndex, int32_t aVal) {
    return WithCamera([&](QvCameraInterface& c) {
      // Gains and offsets are read back as signed 16-bit numbers, and the same range, -32768 to
      // 32767, is enforced on the way in: 40000 is refused instead of coming back as a negative
      // number.
      if (aVal < INT16_MIN || aVal > INT16_MAX) return SetError(kInvalidArgument, "Invalid value");
      return SetStatusError(c.SetParameter(aBase + (static_cast<uint32_t>(aIndex) & 0xFFFF), aVal));
    });
  }
  // The low 16 bits name a parameter by its identifier, not by its position.
  HRESULT ParameterByIndex(int32_t aIndex, int32_t* aType, BSTR* aName) {
    // Serves two properties; exactly one of aType and aName is given, and a null aName means the
    // type is wanted.
    return WithCamera([&](QvCameraInterface& c) {
      // An index of 65541 names parameter 5, since the bits above the low 16 are dropped.
      const uint32_t lId = static_cast<uint32_t>(aIndex) & 0xFFFF;
      const QvString lName = c.GetParameterName(lId);
      const uint32_t lType = c.GetParameterType(lId);
      if (aName != nullptr)
        *aName = BstrFromUtf8(lName.c_str());
      else
        *aType = static_cast<int32_t>(lType);
      // Either sign of an unknown identifier, no name or type 13, gives error 25. The output has
      // already been written by then.
      return lName.empty() || lType == 13 ? SetStatusError(25) : S_OK;
    });
  }
  HRESULT GetValue(DISPID aId, int32_t* aVal) {
    return WithCamera([&](QvCameraInterface& c) { return GetValue(c, CameraValue(aId), aVal); });
  }
  HRESULT PutValue(DISPID aId, int32_t aVal) {
    return WithCamera([&](QvCameraInterface& c) { return PutValue(c, CameraValue(aId), aVal); });
  }
  static const CameraProperty& CameraValue(DISPID aId) {
    for (const CameraProperty& p : kCameraProperties)
      if (p.mId == aId) return p;
    // As in the grabber's table, each number used by a property member needs its row; the first
    // row is served only where assertions are compiled out.
    assert(false && "a camera property");
    return kCameraProperties[0];
  }

  // A failure of the camera's grabber carries the camera's last message, copied from the grabber first:
  // the camera's own last message would name an older failure, or none.
  HRESULT Status(QvGrabber& aGrabber, QvResult aResult) {
    if (aResult == 0) return S_OK;
    QvErrorInfo lInfo;
    // The message is copied out before the camera's record is touched. SetErrorInfo then gives the
    // camera the same record, so a later question to the camera about its last error agrees with
    // what the script was told.
    aGrabber.GetErrorInfo(&lInfo);
    if (QvCameraInterface* c = Object(); c != nullptr) c->SetErrorInfo(aGrabber);
    return SetError(aResult, lInfo.mMessage);
  }

  // A parameter by name, as the VARIANT of its type.
  HRESULT GetParameter(QvCameraInterface& c, BSTR aName, VARIANT* aOut) {
    // A missing name is looked up as an empty one, which leaves the decision to the library's
    // lookup instead of adding a check of its own.
    const QvString lName(aName == nullptr ? "" : Narrow(aName).c_str());
    const uint32_t lType = c.GetParameterType(lName);
    // Done before the first return, so a script that ignores the error holds a valid empty VARIANT
    // and not leftover memory.
    VariantInit(aOut);
    if (lType == 13) return SetStatusError(25);
    // 13 has been dealt with above, so this catches type 4 and any number beyond 13, for which
    // there is no VARIANT form below.
    if (lType == 4 || lType > 12) return SetError(26, "The parameter type is not supported");
    QvResult lResult = 0;
    // The cases are the numbers that GetParameterType of the library gives. They are not the
    // ParamType numbers at the top: 2 is read as a double here, where ParamType names it
    // CHAR_PARAMETER. A new case has to follow the library's numbers.
    switch (lType) {
      case 0: {
        QvString lText;
        lResult = c.GetParameter(lName, lText);
        aOut->vt = VT_BSTR;
        aOut->bstrVal = BstrFromUtf8(lText.c_str());
        break;
      }
      case 2:
        // Numeric cases let the library write straight into the VARIANT's field of the same width,
        // and vt is set to match. The field and vt have to be changed as a pair, or the script
        // would read the bits as another type.
        lResult = c.GetParameter(lName, aOut->dblVal);
        aOut->vt = VT_R8;
        break;
      case 3: {
        int64_t lValue = 0;
        // Read by index as an integer and then set to VARIANT_TRUE, which is -1, or VARIANT_FALSE.
        // Any value but 0 counts as true.
        lResult = c.GetParameterByIndex(c.GetIndex(lName), lValue);
        aOut->vt = VT_BOOL;
        aOut->boolVal = lValue != 0 ? VARIANT_TRUE : VARIANT_FALSE;
        break;
      }
      case 5:
        lResult = c.GetParameter(lName, aOut->bVal);
        aOut->vt = VT_UI1;
        break;
      case 6: {
        char lValue = 0;
        lResult = c.GetParameter(lName, lValue);
        aOut->vt = VT_I4;
        // Plain char is signed on some platforms and unsigned on others; going through signed char
        // gives the same number on all of them: the byte 0xF0 becomes -16.
        aOut->lVal = static_cast<signed char>(lValue);
        break;
      }
      case 7:
        lResult = c.GetParameter(lName, aOut->iVal);
        aOut->vt = VT_I2;
        break;
      case 8: {
        uint16_t lValue = 0;
        lResult = c.GetParameter(lName, lValue);
        aOut->vt = VT_I4;
        // An unsigned 16-bit value is widened into a signed 32-bit one, so 40000 reaches the
        // script as 40000.
        aOut->lVal = lValue;
        break;
      }
      case 9:
        lResult = c.GetParameter(lName, aOut->ulVal);
        aOut->vt = VT_UI4;
        break;
      case 11:
        lResult = c.GetParameter(lName, aOut->uintVal);
        aOut->vt = VT_UINT;
        break;
      case 12:
        lResult = c.GetParameter(lName, aOut->fltVal);
        aOut->vt = VT_R4;
        break;
      default:
        lResult = c.GetParameter(lName, aOut->lVal);
        aOut->vt = VT_I4;
        break;  // 1 and 10
    }
    // The VARIANT already has its type and value at this point, also when the read failed; the
    // script learns of the failure through the HRESULT alone.
    return SetStatusError(lResult);
  }

  // Written with the setter of the value's own type; the repository converts and checks the range.
  HRESULT PutParameter(QvCameraInterface& c, BSTR aName, const VARIANT& aValue) {
    const QvString lName(aName == nullptr ? "" : Narrow(aName).c_str());
    // The type of the script's value decides, not the type of the parameter: a script that writes
    // the number 5 as a 16-bit integer and one that writes it as a double take different cases and
    // rely on the repository for the conversion.
    switch (aValue.vt) {
      case VT_I2:
        return SetStatusError(c.SetParameter(lName, aValue.iVal));
      case VT_I4:
        return SetStatusError(c.SetParameter(lName, aValue.lVal));
      case VT_R4:
        return SetStatusError(c.SetParameter(lName, aValue.fltVal));
      case VT_R8:
        return SetStatusError(c.SetParameter(lName, aValue.dblVal));
      case VT_BSTR:
        return SetStatusError(c.SetParameter(lName, QvString(Narrow(aValue.bstrVal).c_str())));
      case VT_BOOL:
        // A script's true is VARIANT_TRUE, so the repository receives -1 for true and 0 for false.
        return SetStatusError(c.SetParameter(lName, static_cast<int16_t>(aValue.boolVal)));
      case VT_I1:
        return SetStatusError(c.SetParameter(lName, aValue.cVal));
      case VT_UI1:
        return SetStatusError(c.SetParameter(lName, aValue.bVal));
      case VT_UI2:
        return SetStatusError(c.SetParameter(lName, aValue.uiVal));
      case VT_UI4:
        return SetStatusError(c.SetParameter(lName, aValue.ulVal));
      case VT_INT:
        return SetStatusError(c.SetParameter(lName, aValue.intVal));
      case VT_UINT:
        return SetStatusError(c.SetParameter(lName, aValue.uintVal));
      default:
        // Taken for every vt without a case, including by-reference forms such as VT_BYREF
        // combined with VT_I4, which do not equal the plain type.
        return SetError(kInvalidArgument, "Invalid value type");
    }
  }

  // The document's null check comes before the camera's, as the other arguments' checks do.
  HRESULT Document(IDispatch* aDocument, bool aSave) {
    if (aDocument == nullptr) return SetError(kInvalidArgument, "Invalid XML document");
    return WithCamera([&](QvCameraInterface& c) { return Document(c, aDocument, aSave); });
  }
  // The same steps as Resolve, with messages that name the document. The document stays the
  // script's: the camera only reads from it or writes into it during this call.
  HRESULT Document(QvCameraInterface& c, IDispatch* aDocument, bool aSave) {
    ComPtr<IDispatch> lAsked;
    if (FAILED(aDocument->QueryInterface(IID_IQvXMLDocument, lAsked.ReceiveVoid())))
      return SetError(kInvalidArgument, "Invalid XML document");
    int32_t lHandle = 0;
    if (AskHandle(lAsked.Get(), &lHandle) != S_OK) return SetError(kInternalError, "Invalid XML document");
    QvXMLDocument* lDocument = ResolveHandle<QvXMLDocument>(static_cast<uint32_t>(lHandle));
    if (lDocument == nullptr) return SetError(kInvalidArgument, "Invalid XML document state");
    return SetStatusError(aSave ? c.SaveToXML(*lDocument) : c.LoadFromXML(*lDocument));
  }

  // A grabber object borrowing the camera's grabber: it keeps this object alive, and answers 28 once
  // this object has another camera.
  HRESULT HandOutGrabber(QvCameraInterface& c, IDispatch** aOut) {
    QvGrabber* lGrabber = &c.GetGrabber();
    // One token is kept for the camera's current grabber and used for every grabber object handed
    // out, so reading the property twice gives two objects over the same grabber. A new token is
    // made only when the camera has another grabber, and the old one is released first.
    if (mLentGrabber.first != lGrabber) {
      if (mLentGrabber.second != 0) ReleaseHandle(mLentGrabber.second);
      mLentGrabber = {lGrabber, RegisterHandle(lGrabber, this->Identity())};
    }
    ComPtr<IDispatch> lMade;
    // This is the component's own Grabber class. It makes a library grabber for itself at
    // creation, and the token handed over below puts the camera's grabber in its place.
    if (FAILED(CoCreateInstance(CLSID_QvGrabber, nullptr, CLSCTX_ALL, IID_IQvGrabber, lMade.ReceiveVoid())))
      return SetError(kNotEnoughMemory, "Not enough memory");
    if (CallSetPrivateHandle(lMade.Get(), static_cast<int32_t>(mLentGrabber.second), 0) != S_OK)
      return SetError(kInternalError, "Cannot create COM wrapper");
    *aOut = lMade.Detach();
    return S_OK;
  }
  // The camera of a private handle (SetPrivateHandle), with the keeper of its grabber when it is owned.
  HRESULT TakeHandle(int32_t aHandle, int32_t aDelete, ComPtr<IUnknown> aKeeper) {
    // Noted first so that a real change can be told from a call that left the object as it was.
    // The keeper may be exchanged only after SetPrivateHandle: the old camera stops its grabber's
    // acquisitions as it ends, so that grabber must still be alive then.
    const QvCameraInterface* lBefore = this->mObj;
    const HRESULT lResult = this->Library::SetPrivateHandle(aHandle, aDelete);
    // Another camera: the previous one is gone, and with it the need for its grabber. An owned camera
    // made by the registry comes with its grabber's keeper; a borrowed one is kept by its owner.
    if (this->mObj != lBefore) mGrabberKeeper = this->mDelete ? std::move(aKeeper) : ComPtr<IUnknown>();
    // Called whether or not the camera changed; it compares the grabbers itself and does nothing
    // when the lent one is still right.
    CameraChanged();
    return lResult;
  }
  // After the object got another camera: a grabber lent out of another grabber answers 28 from now on.
  void CameraChanged() {
    // The token is withdrawn when there is no camera left or the new one sits on another grabber.
    // A new camera on the same grabber keeps it, and grabber objects handed out earlier go on
    // working.
    if (mLentGrabber.second != 0 && (Object() == nullptr || &Object()->GetGrabber() != mLentGrabber.first)) {
      ReleaseHandle(mLentGrabber.second);
      mLentGrabber = {nullptr, 0};
    }
  }
  // The grabber last lent and its token; token 0 means nothing is lent.
  std::pair<QvGrabber*, uint32_t> mLentGrabber{nullptr, 0};
  GrabTargets mTargets;             // buffers the camera's grabber fills, started through this object
  ComPtr<IUnknown> mGrabberKeeper;  // keeps the grabber of an owned camera alive (GrabberKeeper)

  template <class T>
  HRESULT Resolve(IDispatch* aObject, const IID& aIid, T** aFound) {
    // There is no null check here, unlike in the grabber's Resolve: the callers test their
    // arguments first, so that the message can name the argument. A new caller has to do the same.
    ComPtr<IDispatch> lAsked;
    if (FAILED(aObject->QueryInterface(aIid, lAsked.ReceiveVoid())))
      return SetError(kInvalidArgument, "Invalid object");
    int32_t lHandle = 0;
    if (AskHandle(lAsked.Get(), &lHandle) != S_OK) return SetError(kInternalError, "Invalid object");
    if (lHandle == 0) return SetError(kInvalidArgument, "Invalid object state");
    *aFound = ResolveHandle<T>(static_cast<uint32_t>(lHandle));
    return *aFound == nullptr ? SetError(kInvalidArgument, "Invalid object state") : S_OK;
  }

  // The arguments' null checks, then the camera, then the objects' resolution.
  HRESULT GrabThrough(IDispatch* aChannel, IDispatch* aBuf, int32_t aFlags, bool aStart) {
    if (aChannel == nullptr) return SetError(kInvalidArgument, "Invalid channel");
    if (aBuf == nullptr)
      return SetError(kInvalidArgument, aStart ? "Invalid image buffer" : "Invalid buffer");
    // Reached only with both arguments present; the buffer is resolved in the overload below,
    // after the camera is known to exist.
    return WithCamera([&](QvCameraInterface& c) { return GrabThrough(c, aChannel, aBuf, aFlags, aStart); });
  }
  HRESULT GrabThrough(QvCameraInterface& c, IDispatch* aChannel, IDispatch* aBuf, int32_t aFlags,
                      bool aStart) {
    QvChannel* lChannel = nullptr;
    QvImageBuffer* lBuffer = nullptr;
    // Grab resolves the channel first, StartGrabbing the buffer.
    if (!aStart)
      if (HRESULT lResult = Resolve(aChannel, IID_IQvChannel, &lChannel); FAILED(lResult)) return lResult;
    // The order decides which failure a script sees when both objects are unusable: Grab stops at
    // the channel and StartGrabbing at the buffer.
    if (HRESULT lResult = Resolve(aBuf, IID_IQvImageBuffer, &lBuffer); FAILED(lResult)) return lResult;
    if (aStart)
      if (HRESULT lResult = Resolve(aChannel, IID_IQvChannel, &lChannel); FAILED(lResult)) return lResult;
    QvGrabber& g = c.GetGrabber();
    if (!aStart) return Status(g, g.Grab(*lChannel, *lBuffer, static_cast<uint32_t>(aFlags)));
    const QvResult lResult = g.StartGrabbing(*lChannel, *lBuffer, 0);
    // Kept in this object's list because its FinalRelease is what stops the acquisition, through
    // the camera's grabber, before the buffer is let go.
    if (lResult == 0) mTargets.Started(*lChannel, aBuf);
    return Status(g, lResult);
  }

  HRESULT GetValue(QvCameraInterface& c, const CameraProperty& p, int32_t* aOut) {
    QvResult lResult = 0;
    // In contrast to the grabber's GetValue, every width reports its failure. Each local starts at
    // 0 or false, so that is what the script reads unless the call wrote something else.
    switch (p.mWidth) {
      case Width::Bool: {
        bool lValue = false;
        lResult = c.GetParameter(p.mParameter, lValue);
        *aOut = lValue ? 1 : 0;
        break;
      }
      case Width::U8: {
        uint8_t lValue = 0;
        lResult = c.GetParameter(p.mParameter, lValue);
        *aOut = lValue;
        break;
      }
      case Width::U16:
      case Width::SizeU16: {
        uint16_t lValue = 0;
        lResult = c.GetParameter(p.mParameter, lValue);
        *aOut = lValue;
        break;
      }
      // Left for U32, the width of ImageType, SynchronizationMode and ExposureTime; numbers above
      // 2147483647 appear negative to the script.
      default: {
        uint32_t lValue = 0;
        lResult = c.GetParameter(p.mParameter, lValue);
        *aOut = static_cast<int32_t>(lValue);
        break;
      }
    }
    return SetStatusError(lResult);
  }

  HRESULT PutValue(QvCameraInterface& c, const CameraProperty& p, int32_t aValue) {
    switch (p.mWidth) {
      case Width::Bool:
        return SetStatusError(c.SetParameter(p.mParameter, aValue == 1));
      // A value that does not fit the width is refused rather than cut to its low bits (Grabber::Fits).
      case Width::U8:
        if (aValue < 0 || aValue > 0xFF) return SetError(kInvalidArgument, "Invalid value");
        return SetStatusError(c.SetParameter(p.mParameter, static_cast<uint8_t>(aValue)));
      case Width::U16:
        if (aValue < 0 || aValue > 0xFFFF) return SetError(kInvalidArgument, "Invalid value");
        return SetStatusError(c.SetParameter(p.mParameter, static_cast<uint16_t>(aValue)));
      case Width::SizeU16:
        if (aValue < 0 || aValue > 0xFFFF) return SetError(kInvalidArgument, "Invalid value");
        // Held to the 16-bit range but passed as a 32-bit number, as the grabber does with its
        // sizes and offsets.
        return SetStatusError(c.SetParameter(p.mParameter, static_cast<uint32_t>(aValue)));
      default:
        // No range check: all 32 bits are meaningful, and a negative number is passed on as its
        // bit pattern.
        return SetStatusError(c.SetParameter(p.mParameter, static_cast<uint32_t>(aValue)));
    }
  }
};

// The camera object for any camera that is not a QvCameraLink. It adds only its class data; the
// behaviour comes from CameraMembers, with the camera interface as its primary one.
class CameraInterface final : public CameraMembers<CameraInterface, IQvCameraInterface> {
 public:
  static constexpr const char* kClassName = "CameraInterface";
  static constexpr bool kTraces = true;
  static constexpr CLSID kClsid = CLSID_QvCameraInterface;
  static const DispInterface& Table(IQvCameraInterface*) { return CameraInterfaceTable(); }
};

// A Camera Link camera made by a script for a grabber: the library's camera with the grabber's default
// limits.
class ScriptCameraLink final : public QvCameraLink {
 public:
  explicit ScriptCameraLink(QvGrabber* aGrabber) : QvCameraLink(aGrabber) {}
};

// The camera object of Camera Link cameras. Its dispatch is that of the camera-link members; the
// camera members are reached through its camera interface, which has a dispatch of its own. Every
// failure, the camera members' too, is reported under the camera-link interface.
class CameraLink final : public CameraMembers<CameraLink, IQvCameraLink> {
 public:
  static constexpr const char* kClassName = "CameraLink";
  static constexpr bool kTraces = true;
  using CameraMembers<CameraLink, IQvCameraLink>::Initialize;
  static constexpr CLSID kClsid = CLSID_QvCameraLink;
  static const DispInterface& Table(IQvCameraLink*) { return CameraLinkTable(); }
  static const DispInterface& Table(IQvCameraInterface*) { return CameraInterfaceTable(); }

  // The base class knows only the primary interface, so the camera interface is answered here. The
  // cast yields the pointer of the second base, which differs from the one of the camera-link
  // interface. Everything else, IUnknown included, goes to the base, so that the object shows one
  // IUnknown pointer whichever way it is asked.
  HRESULT QueryInterface(const IID& aIid, void** aObject) override {
    if (aObject != nullptr && aIid == IID_IQvCameraInterface) {
      *aObject = static_cast<IQvCameraInterface*>(this);
      AddRef();
      return S_OK;
    }
    return AutoObject::QueryInterface(aIid, aObject);
  }
  // Both interface bases declare AddRef and Release. Overriding them here sends calls through
  // either base to the one counter in AutoObject; with separate counts the object could be freed
  // while still in use.
  uint32_t AddRef() override { return AutoObject::AddRef(); }
  uint32_t Release() override { return AutoObject::Release(); }

  using CameraMembers::Call;

  // Like the other members of this interface it goes through WithLink, so it also needs the camera
  // to be a Camera Link one.
  HRESULT get_SerialSelectFunction(int32_t* aVal) override {
    return WithLink([&](QvCameraLink& c) {
      uint32_t lFunction = 0;
      const QvResult lResult = c.GetSerialSelectFunction(lFunction);
      *aVal = static_cast<int32_t>(lFunction);
      return SetStatusError(lResult);
    });
  }
  HRESULT put_SerialSelectFunction(int32_t aVal) override {
    return WithLink([&](QvCameraLink& c) {
      return SetStatusError(c.SetSerialSelectFunction(static_cast<uint32_t>(aVal)));
    });
  }
  HRESULT get_DataValidEnabled(int32_t* aVal) override {
    return WithLink([&](QvCameraLink& c) {
      bool lEnabled = false;
      const QvResult lResult = c.GetDataValidEnabled(lEnabled);
      *aVal = lEnabled ? 1 : 0;
      return SetStatusError(lResult);
    });
  }
  HRESULT put_DataValidEnabled(int32_t aVal) override {
    return WithLink([&](QvCameraLink& c) { return SetStatusError(c.SetDataValidEnabled(aVal != 0)); });
  }
  HRESULT Initialize2(IDispatch* aGrabber) override { return Initialize(aGrabber); }
  // A new owned camera bound to the grabber; linking it to the grabber is the grabber object's.
  HRESULT Initialize(IDispatch* aGrabber) override {
    if (aGrabber == nullptr) return SetError(kInvalidArgument, "Invalid grabber object");
    QvGrabber* lGrabber = nullptr;
    if (HRESULT lResult = Resolve(aGrabber, IID_IQvGrabber, &lGrabber); FAILED(lResult)) return lResult;
    ComPtr<IDispatch> lAsked;
    // Asked again to get the token, from which the keeper is found; Resolve gives only the library
    // grabber.
    aGrabber->QueryInterface(IID_IQvGrabber, lAsked.ReceiveVoid());
    int32_t lHandle = 0;
    AskHandle(lAsked.Get(), &lHandle);
    // From here the local keeper holds the grabber's owner, so the grabber stays alive while
    // Attach puts the new camera in place of the old one.
    ComPtr<IUnknown> lKeeper = GrabberKeeper(lAsked.Get(), lHandle);
    auto* lCamera = new (__FILE__, __LINE__) ScriptCameraLink(lGrabber);
    if (lCamera == nullptr) return SetError(kNotEnoughMemory, "Not enough memory");
    const HRESULT lResult = Attach(lCamera, true);
    // A grabber lent by this very object is its previous camera's: that camera's keeper keeps it (holding
    // this object would keep it alive for ever).
    if (lKeeper.Get() != static_cast<IUnknown*>(Identity())) mGrabberKeeper = std::move(lKeeper);
    // Attach does not pass through TakeHandle, so the check of the lent grabber token has to be
    // made here.
    CameraChanged();
    return lResult;
  }

 private:
  // The members need the camera, and one of Camera Link.
  template <class F>
  HRESULT WithLink(F aStep) {
    // Separates two failures: no camera at all is the not-initialised error, a camera of another
    // kind is an invalid object type.
    QvCameraInterface* lCamera = Object();
    if (lCamera == nullptr) return SetError(kNotInitialized, kNotInitializedText);
    // The kind has to be tested at run time, since SetPrivateHandle gives this object any
    // QvCameraInterface. The plain camera members work with such a camera too; only the ones that
    // go through here refuse it.
    auto* c = dynamic_cast<QvCameraLink*>(lCamera);
    if (c == nullptr) return SetError(kInternalError, "Invalid object type");
    return aStep(*c);
  }
};

// ---------------------------------------------------------------------------------------------
// CameraRegistry

// A cursor of its own over the process-wide catalogue of camera classes. Library failures are
// reported with the status name of the code: the registry keeps no error record of its own.
class CameraRegistry final : public AutoObject<CameraRegistry, IQvCameraRegistry>,
                             public Wrapper<QvCameraRegistry> {
 public:
  static constexpr const char* kClassName = "CameraRegistry";
  static constexpr bool kTraces = true;
  static constexpr CLSID kClsid = CLSID_QvCameraRegistry;
  static const DispInterface& Table(IQvCameraRegistry*) { return CameraRegistryTable(); }

  CameraRegistry() { SetIdentity(Identity()); }
  HRESULT SetError(uint32_t aCode, const char* aText) override { return Fail(aCode, aText); }
  HRESULT SetStatusError(uint32_t aCode) override {
    // There is no library record to take a message from, so the code's own name serves as the
    // text, reported under the registry's class and interface.
    return StatusNameError(kClsid, IID_IQvCameraRegistry, aCode);
  }

  // Only a failure of the base class stops the construction; the registry object itself is
  // optional at this point.
  HRESULT FinalConstruct() {
    if (HRESULT lResult = AutoObject::FinalConstruct(); FAILED(lResult)) return lResult;
    // Without a registry the object still comes to life; its members then answer 28.
    if (auto* lRegistry = new (__FILE__, __LINE__) QvCameraRegistry(); lRegistry != nullptr)
      Attach(lRegistry, true);
    return S_OK;
  }
  void FinalRelease() override {
    Detach();
    AutoObject::FinalRelease();
  }

  HRESULT SelectCamera(int32_t aCameraID) override {
    return Run([&](QvCameraRegistry& r) { return SetStatusError(r.SelectCamera(nullptr, U(aCameraID))); });
  }
  HRESULT CountCameras(int32_t aID, int32_t* aCount) override {
    return Run([&](QvCameraRegistry& r) {
      *aCount = static_cast<int32_t>(r.CountCameras(U(aID)));
      return S_OK;
    });
  }
  HRESULT FindCameraByID(int32_t aID) override {
    // Starts a search, and FindNextCameraByID carries it on from there. The position lives in this
    // object's own registry, so two script objects can search side by side.
    return Run([&](QvCameraRegistry& r) { return SetStatusError(r.FindCamera(U(aID))); });
  }
  HRESULT FindNextCameraByID(int32_t aID) override {
    return Run([&](QvCameraRegistry& r) { return SetStatusError(r.FindNextCamera(U(aID))); });
  }
  HRESULT FindCameraByName(BSTR aName) override {
    return Named(aName, [](QvCameraRegistry& r, const QvString& n) { return r.FindCamera(n); });
  }
  HRESULT FindNextCameraByName(BSTR aName) override {
    return Named(aName, [](QvCameraRegistry& r, const QvString& n) { return r.FindNextCamera(n); });
  }
  HRESULT get_Name(BSTR* pVal) override {
    // No identifier is passed: the name is that of the camera at the object's current position, so
    // a find or a select comes first. The string is handed out before the result is judged.
    return Run([&](QvCameraRegistry& r) {
      QvString lName;
      const QvResult lResult = r.GetName(lName);
      *pVal = BstrFromUtf8(lName.c_str());
      return SetStatusError(lResult);
    });
  }
  HRESULT GetCameraID(int32_t aModId, int32_t aSubId, int32_t* aVal) override {
    // The calculation itself needs no registry, but the member still goes through Run and answers
    // like the others when there is none. Each of the two numbers is taken as a byte, so 257
    // counts as 1.
    return Run([&](QvCameraRegistry&) {
      *aVal = static_cast<int32_t>(
          QvCameraRegistry::GetCameraID(static_cast<uint8_t>(aModId), static_cast<uint8_t>(aSubId)));
      return S_OK;
    });
  }
  HRESULT CreateCamera(IDispatch* aGrabber, IDispatch** aCamera) override {
    return Run([&](QvCameraRegistry& r) { return CreateCamera(r, aGrabber, aCamera); });
  }
  HRESULT CreateCamera2(IDispatch* aGrabber, IDispatch** aCamera) override {
    return CreateCamera(aGrabber, aCamera);
  }

 private:
  static uint32_t U(int32_t aValue) { return static_cast<uint32_t>(aValue); }
  // Every member needs the registry; an object without one answers 28.
  template <class F>
  HRESULT Run(F aCall) {
    QvCameraRegistry* lRegistry = Object();
    if (lRegistry == nullptr) return SetError(kNotInitialized, kNotInitializedText);
    return aCall(*lRegistry);
  }
  template <class F>
  HRESULT Named(BSTR aName, F aFind) {
    // The registry is checked before the name, so an object without one reports that even when the
    // name is null as well.
    return Run([&](QvCameraRegistry& r) {
      if (aName == nullptr) return SetError(kInvalidArgument, "Invalid camera name");
      return SetStatusError(aFind(r, QvString(Narrow(aName).c_str())));
    });
  }
  // A camera object of class Camera, made as its class factory makes one, that adopts the camera under
  // aToken with its grabber's keeper; aMade is its camera interface.
  template <class Camera>
  static HRESULT NewCameraObject(uint32_t aToken, ComPtr<IUnknown> aKeeper, ComPtr<IDispatch>& aMade) {
    // Made directly and not through COM, so that AdoptCamera, which is no interface member, can be
    // called on the new object.
    auto* lObject = new (std::nothrow) Camera();
    if (lObject == nullptr) return E_OUTOFMEMORY;
    // A reference of this function's own. Without it, the release of a temporary pointer during
    // construction could bring the count to 0 and destroy the object under its own feet. The
    // Release at the end gives it up, and then aMade alone keeps the object, or nothing does.
    lObject->AddRef();
    HRESULT lResult = lObject->FinalConstruct();
    // For a CameraLink object this is its second interface, so the caller gets the camera members
    // whichever class was made.
    if (SUCCEEDED(lResult)) lResult = lObject->QueryInterface(IID_IQvCameraInterface, aMade.ReceiveVoid());
    // The adoption comes last: if an earlier step fails, the camera still belongs to the caller,
    // who deletes it.
    if (SUCCEEDED(lResult)) lResult = lObject->AdoptCamera(static_cast<int32_t>(aToken), std::move(aKeeper));
    // Dropped before the Release below, so that on failure that Release is the last one and ends
    // the object.
    if (FAILED(lResult)) aMade.Reset();
    lObject->Release();
    return lResult;
  }
  HRESULT CreateCamera(QvCameraRegistry& aRegistry, IDispatch* aGrabber, IDispatch** aOut) {
    if (aGrabber == nullptr) return SetError(kInvalidArgument, "Invalid grabber object");
    ComPtr<IDispatch> lAsked;
    if (FAILED(aGrabber->QueryInterface(IID_IQvGrabber, lAsked.ReceiveVoid())))
      return SetError(kInvalidArgument, "Invalid object");
    int32_t lHandle = 0;
    if (AskHandle(lAsked.Get(), &lHandle) != S_OK) return SetError(kInternalError, "Invalid object");
    if (lHandle == 0) return SetError(kInvalidArgument, "Invalid object state");
    QvGrabber* lGrabber = ResolveHandle<QvGrabber>(static_cast<uint32_t>(lHandle));
    if (lGrabber == nullptr) return SetError(kInvalidArgument, "Invalid object state");
    QvCameraInterface* lCamera = nullptr;
    // The camera comes back as a plain pointer that this function has to place or delete. On
    // failure there is none, and the code alone is reported.
    if (QvResult lResult = aRegistry.CreateCamera(&lCamera, lGrabber); lResult != 0)
      return SetStatusError(lResult);
    // The camera object's class follows the camera's kind. It takes the camera with ownership, under a
    // token that nobody owns yet, and with it the keeper of the grabber the camera is bound to; an object
    // that cannot be had leaves no camera behind.
    const uint32_t lToken = RegisterHandle(lCamera, nullptr);
    // Found from the token, not from the script's object, because a grabber object may only borrow
    // its grabber from another one. In that case it is the lender that has to stay alive.
    ComPtr<IUnknown> lKeeper = GrabberKeeper(lAsked.Get(), lHandle);
    ComPtr<IDispatch> lMade;
    const HRESULT lResult = dynamic_cast<QvCameraLink*>(lCamera) != nullptr
                                ? NewCameraObject<CameraLink>(lToken, std::move(lKeeper), lMade)
                                : NewCameraObject<CameraInterface>(lToken, std::move(lKeeper), lMade);
    // The token is released before the camera is deleted, so that at no moment does a token
    // resolve to a deleted camera.
    if (FAILED(lResult)) {
      ReleaseHandle(lToken);
      delete lCamera;
      // Running out of memory comes from the allocation and has no error text yet, so it gets one
      // here. Other failures are returned unchanged.
      return lResult == E_OUTOFMEMORY ? SetError(kNotEnoughMemory, "Not enough memory") : lResult;
    }
    *aOut = lMade.Detach();
    return S_OK;
  }
};

// The kit's loop of a time without images around a grabber's single grabs on one channel. It keeps the
// grabber object alive while it is initialised; its looks read the channel's word in force.
class StreamLoop final : public AutoObject<StreamLoop, IQvStreamLoop> {
 public:
  static constexpr const char* kClassName = "StreamLoop";
  static constexpr bool kTraces = true;
  static constexpr CLSID kClsid = CLSID_QvStreamLoop;
  static const DispInterface& Table(IQvStreamLoop*) { return StreamLoopTable(); }

  HRESULT SetError(uint32_t aCode, const char* aText) { return Fail(aCode, aText); }

  // The loop's hooks use this object's grabber and channel, partly from the loop's own thread. The
  // loop is therefore ended and destroyed first, and the grabber object is let go only after that.
  void FinalRelease() override {
    if (mLoop) mLoop->End();
    mLoop.reset();
    mGrabberObject.Reset();
    AutoObject::FinalRelease();
  }

  // The grabber and channel the script grabs through; aDevice names the device in the lines ("the
  // device at A.B.C.D"). The request time-out is the grabber's device's.
  HRESULT Initialize(IDispatch* aGrabber, IDispatch* aChannel, BSTR aDevice) override {
    // An object serves one loop for its whole life; ending the loop does not make room for
    // another, since mLoop stays set until the release.
    if (mLoop) return SetError(kInvalidArgument, "Already initialized");
    QvGrabber* lGrabber = nullptr;
    QvChannel* lChannel = nullptr;
    ComPtr<IDispatch> lGrabberObject;
    if (HRESULT lResult = Find(aGrabber, IID_IQvGrabber, lGrabberObject, &lGrabber); FAILED(lResult))
      return lResult;
    ComPtr<IDispatch> lChannelObject;
    if (HRESULT lResult = Find(aChannel, IID_IQvChannel, lChannelObject, &lChannel); FAILED(lResult))
      return lResult;
    // Grabber and channel are in place before the loop is made, because its hooks read them. Up to
    // here only locals have been filled, so a failed Initialize leaves the object unchanged and
    // can be tried again.
    mGrabberObject = std::move(lGrabberObject);
    mGrabber = lGrabber;
    // The channel is copied, so the script may let its channel object go. The grabber is not
    // copied; mGrabberObject keeps it alive instead.
    mChannel = *lChannel;
    // Starts at the library's default, which stands if the device does not give its own value; the
    // result of the question is not looked at. The value is in milliseconds and the loop is given
    // seconds, so 500 becomes 0.5.
    uint32_t lMs = QvConfig::DEFAULT_REQUEST_TIMEOUT;
    mGrabber->GetDevice().GetParameter(QvString("Request Timeout"), lMs);
    // In order: the look at the channel's word, an unused hook, letting the stream go, and ending
    // the grab under way. The first, third and fourth reach the grabber through this, which is why
    // the object must outlive its loop.
    qv_stream_rule::StreamLoop::Hooks lHooks{[this] { return LookAtStream(*mGrabber, mChannel); }, nullptr,
                                             [this] { LetStreamGo(*mGrabber, mChannel, false); },
                                             [this] { mGrabber->AbortGrab(mChannel); }};
    mLoop = std::make_unique<qv_stream_rule::StreamLoop>(
        aDevice == nullptr ? std::string() : Narrow(aDevice), std::move(lHooks),
        [this](const std::string& aLine) {
          // Lines may be said on the loop's thread while the script is fetching them, so both
          // sides take this mutex.
          std::lock_guard<std::mutex> lLock(mLinesMutex);
          // The line break goes between lines only: "a" and then "b" give two lines with no break
          // after the last.
          mLines += mLines.empty() ? aLine : "\n" + aLine;
        },
        lMs / 1000.0, "grabs", true);
    return S_OK;
  }
  HRESULT Starting() override {
    return Run([](qv_stream_rule::StreamLoop& l) { l.Starting(); });
  }
  HRESULT Image() override {
    return Run([](qv_stream_rule::StreamLoop& l) { l.Image(); });
  }
  // A grab failed with the kit's result aResult (the low word of the script's failure).
  HRESULT Failed(int32_t aResult) override {
    // The cast gives the loop the library's result type; the text is left empty because the script
    // passes only the number.
    return Run(
        [&](qv_stream_rule::StreamLoop& l) { l.Failed(static_cast<QvResult>(aResult), std::string()); });
  }
  // 0: go on; 2: the run is over.
  HRESULT Poll(int32_t* aVal) override {
    return Run([&](qv_stream_rule::StreamLoop& l) { *aVal = static_cast<int32_t>(l.Poll()); });
  }
  HRESULT get_MayAsk(int32_t* aVal) override {
    return Run([&](qv_stream_rule::StreamLoop& l) { *aVal = l.MayAsk() ? 1 : 0; });
  }
  HRESULT Grabbing(int32_t aUnderWay, int32_t* aVal) override {
    return Run([&](qv_stream_rule::StreamLoop& l) { *aVal = l.Grabbing(aUnderWay != 0) ? 1 : 0; });
  }
  HRESULT End() override {
    return Run([](qv_stream_rule::StreamLoop& l) { l.End(); });
  }
  HRESULT get_FailedCount(int32_t* aVal) override {
    return Run([&](qv_stream_rule::StreamLoop& l) { *aVal = static_cast<int32_t>(l.FailedCount()); });
  }
  HRESULT get_LostCount(int32_t* aVal) override {
    return Run([&](qv_stream_rule::StreamLoop& l) { *aVal = static_cast<int32_t>(l.LostCount()); });
  }
  HRESULT get_Summary(BSTR* aVal) override {
    return Run([&](qv_stream_rule::StreamLoop& l) { *aVal = BstrFromUtf8(l.Summary().c_str()); });
  }
  HRESULT get_RunFailed(int32_t* aVal) override {
    // Failed without arguments asks for the verdict on the run. The form with two arguments, used
    // by the member Failed, reports one grab.
    return Run([&](qv_stream_rule::StreamLoop& l) { *aVal = l.Failed() ? 1 : 0; });
  }
  HRESULT get_IsOver(int32_t* aVal) override {
    return Run([&](qv_stream_rule::StreamLoop& l) { *aVal = l.IsOver() ? 1 : 0; });
  }
  // The lines said since the last call, one a line, or empty.
  HRESULT get_Lines(BSTR* aVal) override {
    // Does not ask for the loop, so before Initialize it simply gives an empty string, and the
    // lines said last can still be fetched after End. Reading and clearing happen under one lock:
    // no line is lost between the two, and none is given out twice.
    std::lock_guard<std::mutex> lLock(mLinesMutex);
    *aVal = BstrFromUtf8(mLines.c_str());
    mLines.clear();
    return S_OK;
  }

 private:
  // The loop's methods used here report no error, so an existing loop means S_OK. The outputs are
  // written by the steps themselves and stay untouched without a loop.
  template <class F>
  HRESULT Run(F aStep) {
    if (!mLoop) return SetError(kNotInitialized, kNotInitializedText);
    aStep(*mLoop);
    return S_OK;
  }
  template <class T>
  HRESULT Find(IDispatch* aObject, const IID& aIid, ComPtr<IDispatch>& aAsked, T** aFound) {
    // Like the grabber's Resolve, but it also hands the asked interface back through aAsked, so
    // that Initialize can hold the grabber object for as long as the loop needs it.
    if (aObject == nullptr || FAILED(aObject->QueryInterface(aIid, aAsked.ReceiveVoid())))
      return SetError(kInvalidArgument, "Invalid object");
    int32_t lHandle = 0;
    if (AskHandle(aAsked.Get(), &lHandle) != S_OK) return SetError(kInternalError, "Invalid object");
    *aFound = lHandle == 0 ? nullptr : ResolveHandle<T>(static_cast<uint32_t>(lHandle));
    if (*aFound == nullptr) return SetError(kInvalidArgument, "Invalid object state");
    return S_OK;
  }

  // The counted reference that makes the plain pointer in mGrabber usable; the two are set
  // together in Initialize.
  ComPtr<IDispatch> mGrabberObject;
  QvGrabber* mGrabber = nullptr;
  QvChannel mChannel{0, QvString()};
  std::mutex mLinesMutex;
  // Lines said but not yet fetched, joined by line breaks and guarded by mLinesMutex.
  std::string mLines;
  // Declared last and therefore destroyed first, so the loop's callbacks do not outlive the mutex,
  // the text and the grabber they use. It also tells whether the object has been initialised.
  std::unique_ptr<qv_stream_rule::StreamLoop> mLoop;
};

// Builds the description of the component once, at the first call, and returns the same one
// afterwards. Each ClassOf entry joins a class with its public name and member table; a new class
// has to be added here to be creatable. The declarations in the list after the classes have no
// class in this component.
const Component& CamComponent() {
  static const Component lComponent{
      "QvCamComp",
      LIBID_QVCAMCOMPLib,
      {ClassOf<ImageBuffer>("QvImageBuffer", ImageBufferTable()),
       ClassOf<Grabber>("QvGrabber", GrabberTable()),
       ClassOf<CameraRegistry>("QvCameraRegistry", CameraRegistryTable()),
       ClassOf<CameraInterface>("QvCameraInterface", CameraInterfaceTable()),
       ClassOf<CameraLink>("QvCameraLink", CameraLinkTable()),
       ClassOf<StreamLoop>("QvStreamLoop", StreamLoopTable())},
      {&kDeviceDecl, &kConfigDecl, &kChannelDecl, &kPerfMonitorDecl, &kXMLDocumentDecl},
      reinterpret_cast<const void*>(&CamComponent)};
  return lComponent;
}

}  // namespace
}  // namespace qvauto

// Passes the function and not its result, so the component's description is built when it is first
// asked for.
QVAUTO_MODULE(qvauto::CamComponent, "QvCamComp")
