// The interrupt link's driver transport: interrupt-port packets and the driver's interrupt wait.
#include "IntLinkDrv.h"

#include "CmdLinkDrv.h"
#include "DriverIoctl.h"

namespace {

// Runs in the initialiser list, so a null pointer ends the construction with an exception before
// the reference member is bound to it.
CmdLinkDrv& Required(CmdLinkDrv* aCmdLink) {
  CmdLinkDrv* lCmdLink = aCmdLink;
  QV_ASSERT(lCmdLink != 0);
  if (lCmdLink == nullptr)
    QV_THROW("The interrupt link needs the driver command link", QV_RESULT_INVALID_ARGUMENT);
  return *lCmdLink;
}

}  // namespace

IntLinkDrv::IntLinkDrv(IntLinkOwner& aOwner, CmdLinkDrv* aCmdLink)
    : IntLink(aOwner, aCmdLink, false), mCmdLinkDrv(Required(aCmdLink)) {}

IntLinkDrv::~IntLinkDrv() {
  // The thread receives on the command link's handle: it ends first.
  EndThread();
}

void IntLinkDrv::Receive(uint8_t* aBuffer, uint32_t& aSize) {
  uint32_t lBytes = 0;
  // Receive and Send share one control code: here only the output buffer is given, in Send only
  // the input buffer. A failed request throws, which ends the thread through Run's handler.
  mCmdLinkDrv.GetLinkDrv().IoControl(IoctlPacketIrq, nullptr, 0, aBuffer, aSize, &lBytes, nullptr, nullptr,
                                     true);
  aSize = lBytes;
}

void IntLinkDrv::Send(const uint8_t* aPacket, uint32_t aSize) {
  uint32_t lBytes = 0;
  mCmdLinkDrv.GetLinkDrv().IoControl(IoctlPacketIrq, aPacket, aSize, nullptr, 0, &lBytes, nullptr, nullptr,
                                     true);
}

void IntLinkDrv::SetTimeout(uint32_t aTimeout) {
  // The base checks the range and stores the value first; GetTimeout below then reads back what
  // was stored. Connect and Disconnect of the base both come through here, so the driver handle
  // must be open by then: without one IoControl throws.
  IntLink::SetTimeout(aTimeout);
  IoctlSetTimeoutInput lInput;
  lInput.mInterruptTimeout = int32_t(GetTimeout());
  uint8_t lRecord[IoctlSetTimeoutInput::SIZE];
  uint32_t lSize = lInput.Encode(lRecord, true);
  uint32_t lBytes = 0;
  mCmdLinkDrv.GetLinkDrv().IoControl(IoctlSetTimeout, lRecord, lSize, nullptr, 0, &lBytes, nullptr, nullptr,
                                     true);
}
