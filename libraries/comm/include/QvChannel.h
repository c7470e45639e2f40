// QvChannel: the number and display name of one data channel of a device. Only the number identifies
// the channel; the name is for display.
#pragma once

#include "QvObject.h"
#include "QvString.h"

struct QvChannelInternal;

class QV_EXPORT QvChannel : public QvObject {
 public:
  QvChannel();
  QvChannel(uint32_t aID, const QvString& aName);
  QvChannel(const QvChannel& aChannel);
  QvChannel& operator=(const QvChannel& aChannel);
  virtual ~QvChannel();

  uint32_t GetID() const;
  const QvString& GetName() const;

 private:
  QvChannelInternal* mInternal;
};
