// DevicePortInternal: the command link's own send, receive and flush; its failures become the port's.
#include "DevicePortInternal.h"

#include "links/CmdLink.h"
#include "DeviceOwner.h"

// Forwards each port call to the command link inside Run, which turns exceptions into result codes
// so that none leaves the port. The link is dereferenced at construction, so it must exist by
// then. A QvErrorInfo keeps its own details, while other exceptions become one general error.
DevicePortInternal::DevicePortInternal(QvDevice& aDevice, uint32_t aPort)
    : DevicePort(aDevice, aPort), mCmdLink(*mOwner.GetCommandLink()) {}

template <class Work>
QvResult DevicePortInternal::Run(Work&& aWork) {
  try {
    aWork();
    return QV_RESULT_OK;
  } catch (const QvErrorInfo& lError) {
    return SetErrorInfo(lError);
  } catch (...) {
    return QV_FAIL(this, "FATAL ERROR: Unexpected exception", QV_RESULT_UNEXPECTED_EXCEPTION);
  }
}

QvResult DevicePortInternal::SendCommand(const uint8_t* aData, uint32_t aSize, uint32_t aArgument) {
  (void)aArgument;
  return Run([&] { mCmdLink.SendCommand(aData, aSize, false); });
}

QvResult DevicePortInternal::ReceiveAnswer(uint8_t* aBuffer, uint32_t& aSize, uint32_t aTimeout,
                                           uint8_t aTerminator) {
  (void)aTerminator;
  const QvResult lResult =
      Run([&] { mCmdLink.ReceiveAnswer(aBuffer, aSize, aTimeout == 0 ? 100 : aTimeout); });
  // A failed receive reports no bytes, whatever count the link left in aSize.
  if (lResult != QV_RESULT_OK) aSize = 0;
  return lResult;
}

QvResult DevicePortInternal::ResetAnswerQueue() {
  return Run([&] { mCmdLink.Flush(); });
}
