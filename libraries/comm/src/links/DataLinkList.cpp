// The device's list of data links, which makes each link of the access mode in force.
#include "DataLinkList.h"

#include <memory>

#include "CmdLinkDrv.h"
#include "DataLinkDrv.h"
#include "DataLinkUDP.h"
#include "DeviceParameterIDs.h"
#include "QvErrorInfo.h"

namespace dp = device_parameter;

namespace {

// Access modes of "Device Mode".
constexpr uint32_t MODE_DRV = 0;
constexpr uint32_t MODE_UDP = 1;
constexpr uint32_t MODE_FILTER = 3;

}  // namespace

DataLinkList::DataLinkList(QvParameterRepository& aDevice) : mDevice(aDevice), mCmdLink(nullptr) {}

DataLinkList::~DataLinkList() { Clear(); }

// Links take this pointer when they are made, so changing it later doesn't affect those already in
// the list.
void DataLinkList::SetCommandLink(CmdLink* aCmdLink) { mCmdLink = aCmdLink; }

DataLink* DataLinkList::AddDataLink(uint32_t aChannel, bool aCheckOnError) {
  auto lExisting = mDataLinks.find(aChannel);
  QV_ASSERT(lExisting == mDataLinks.end());
  // The existing link is returned rather than replaced, since callers may hold its pointer;
  // aCheckOnError has no effect on it.
  if (lExisting != mDataLinks.end()) return lExisting->second;

  // Owns the new link until it is connected and has its time-outs: if either step throws, the link
  // is deleted and the list stays as it was.
  std::unique_ptr<DataLink> lLink;
  switch (mDevice.GetParameterInt(dp::DEVICE_MODE)) {
    case MODE_UDP:
      lLink.reset(QV_NEW DataLinkUDP(mDevice, aChannel, mCmdLink, aCheckOnError));
      break;
    case MODE_DRV: {
      // The driver link works on the command link's handle, so a missing command link or one of
      // another kind is refused before anything is made.
      CmdLinkDrv* lCmdLink = dynamic_cast<CmdLinkDrv*>(mCmdLink);
      if (lCmdLink == nullptr)
        QV_THROW("The driver data link needs the driver command link", QV_RESULT_STATE_ERROR);
      lLink.reset(QV_NEW DataLinkDrv(mDevice, aChannel, *lCmdLink));
      break;
    }
    case MODE_FILTER: {
      // The first filter link of the device opens the driver; the others share its handle.
      DataLinkFilter* lFirst =
          mDataLinks.empty() ? nullptr : dynamic_cast<DataLinkFilter*>(mDataLinks.begin()->second);
      // begin() is the lowest channel number, not always the link made first. That is enough, as
      // every filter link's GetLinkDrv() gives the handle in use. With an empty list, or a lowest
      // link of another kind, lFirst is null and the new link opens its own.
      lLink.reset(QV_NEW DataLinkFilter(mDevice, aChannel, mCmdLink, lFirst));
      break;
    }
    default:
      break;
  }
  if (!lLink) QV_THROW("FATAL ERROR: Not enough memory", QV_RESULT_NOT_ENOUGH_MEMORY);

  QvAdapterID lAdapter(mDevice.GetParameterString(dp::ADAPTER_ID));
  // Connecting comes before the time-outs because they are sent over the handle, which an owning
  // filter link opens only in Connect.
  lLink->Connect(lAdapter, mDevice.GetParameterString(dp::IP_ADDRESS).c_str());
  lLink->UpdateTimeouts();
  DataLink* lAdded = lLink.release();
  mDataLinks[aChannel] = lAdded;
  return lAdded;
}

DataLink* DataLinkList::GetDataLink(uint32_t aChannel, bool aCreate, bool aCheckOnError) {
  auto lFound = mDataLinks.find(aChannel);
  // For a channel that already has a link, aCreate and aCheckOnError play no part.
  if (lFound != mDataLinks.end()) return lFound->second;
  if (!aCreate) QV_THROW("Invalid channel id", QV_RESULT_INVALID_ARGUMENT);
  return AddDataLink(aChannel, aCheckOnError);
}

void DataLinkList::UpdateTimeouts() {
  for (auto& lEntry : mDataLinks) lEntry.second->UpdateTimeouts();
}

void DataLinkList::ClearResetFlags() {
  for (auto& lEntry : mDataLinks) lEntry.second->ClearResetFlag();
}

void DataLinkList::Clear() {
  // The map holds plain pointers, so the list must delete the links itself. Pointers handed out by
  // AddDataLink and GetDataLink are invalid afterwards.
  for (auto& lEntry : mDataLinks) delete lEntry.second;
  mDataLinks.clear();
}
