// QvChannel: number and name behind one record.
#include "QvChannel.h"

#include <new>

// Gives each channel object its own heap record for number and name: the constructors create it,
// the destructor deletes it, and copying transfers the values, so two channels never share a
// record.
struct QvChannelInternal : public QvObject {
  uint32_t mID = 0;
  QvString mName;
};

namespace {
QvChannelInternal* NewInternal(uint32_t aID, const QvString& aName) {
  QvChannelInternal* lInternal = QV_NEW QvChannelInternal();
  // A failed allocation leaves as an exception, so a constructed channel has a record and the
  // getters use it unchecked.
  if (lInternal == nullptr) throw std::bad_alloc();
  lInternal->mID = aID;
  lInternal->mName = aName;
  return lInternal;
}
}  // namespace

QvChannel::QvChannel() : mInternal(NewInternal(0, QvString())) {}

QvChannel::QvChannel(uint32_t aID, const QvString& aName) : mInternal(NewInternal(aID, aName)) {}

QvChannel::QvChannel(const QvChannel& aChannel)
    : QvObject(aChannel), mInternal(NewInternal(aChannel.mInternal->mID, aChannel.mInternal->mName)) {}

QvChannel& QvChannel::operator=(const QvChannel& aChannel) {
  if (this == &aChannel) return *this;
  mInternal->mID = aChannel.mInternal->mID;
  mInternal->mName = aChannel.mInternal->mName;
  return *this;
}

QvChannel::~QvChannel() { delete mInternal; }

uint32_t QvChannel::GetID() const { return mInternal->mID; }

const QvString& QvChannel::GetName() const { return mInternal->mName; }
