// The pieces of discovery that do not touch the network: the identification query, the answer rule
// that turns one answer into a found-device entry, and the BOOTP reply of IP assignment.
#pragma once

#include <qvp/visibility.h>

#include <cstdint>

#include "QvDeviceFinder.h"

// The identification query: a bare command header, opcode 9 (action), flags 1, request identifier 1, no
// data, action code 0.
constexpr uint32_t IDENTIFY_QUERY_SIZE = 10;
extern QV_INTERNAL const uint8_t IDENTIFY_QUERY[IDENTIFY_QUERY_SIZE];

// Steps 1 to 4 of the answer rule: false when the answer of aLength bytes is no valid identification
// (opcode not 9, request identifier not 1, data size below 16, action code not 0); else aEntry holds the
// device as the answer describes it, found through aMode on aAdapterID.
QV_INTERNAL bool ReadIdentification(const uint8_t* aAnswer, uint32_t aLength, uint32_t aMode,
                                    const QvAdapterID& aAdapterID, QvDeviceFinder::DeviceEntry& aEntry);

// A discovery answer as a driver returns it: an Ethernet frame of aLength bytes (IPv4 without options,
// UDP, then the answer). True when it came from a device's command port and from the address the answer
// names (one naming none, a device without an address, may come from any): anyone on the network can
// send an answer, and one from elsewhere would list a device that is not there.
QV_INTERNAL bool AnswerFromItsDevice(const uint8_t* aFrame, uint32_t aLength);

// The whole answer rule: a valid answer without a name takes the one of the local name file; an entry not
// yet in aList is given to the callback and appended. Returns whether to go on listening on this adapter.
QV_INTERNAL bool ApplyAnswerRule(const uint8_t* aAnswer, uint32_t aLength, uint32_t aMode,
                                 const QvAdapterID& aAdapterID, QvDeviceFinder::DeviceList& aList,
                                 QvDeviceFinder::FindCallback aCallback, void* aContext);

// The 300-byte BOOTP reply that gives the device aMAC the address aIP; aServer is the sending adapter's
// address, aGateway and aMask are optional (null: none). Addresses are bytes a, b, c, d.
constexpr uint32_t BOOTP_REPLY_SIZE = 300;
QV_INTERNAL void BuildBootpReply(const uint8_t aMAC[6], const uint8_t aIP[4], const uint8_t aServer[4],
                                 const uint8_t* aGateway, const uint8_t* aMask,
                                 uint8_t aReply[BOOTP_REPLY_SIZE]);
