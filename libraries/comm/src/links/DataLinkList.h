// DataLinkList: a device's data links by channel number.
#pragma once

#include <qvp/visibility.h>

#include <cstdint>
#include <map>

#include "DataLink.h"
#include "QvParameterRepository.h"

class CmdLink;

// Used by the device only, which serialises the calls: the list has no lock of its own.
class QV_INTERNAL DataLinkList : public QvObject {
 public:
  explicit DataLinkList(QvParameterRepository& aDevice);
  ~DataLinkList();
  DataLinkList(const DataLinkList&) = delete;
  DataLinkList& operator=(const DataLinkList&) = delete;

  // The device's command link, given before links are added; links made afterwards use it.
  void SetCommandLink(CmdLink* aCmdLink);
  // A new link for aChannel of the device's access mode ("Device Mode"), connected to "Adapter ID" and
  // "IP Address" and given the time-outs. aCheckOnError: a UDP link checks the device after a failed
  // reception.
  DataLink* AddDataLink(uint32_t aChannel, bool aCheckOnError);
  // The link of aChannel; when there is none, a new one with aCreate, else "Invalid channel id" (18).
  DataLink* GetDataLink(uint32_t aChannel, bool aCreate, bool aCheckOnError);
  // On every link, in channel order.
  void UpdateTimeouts();
  void ClearResetFlags();
  // Deletes every link.
  void Clear();

 private:
  QvParameterRepository& mDevice;
  std::map<uint32_t, DataLink*> mDataLinks;
  CmdLink* mCmdLink;
};
