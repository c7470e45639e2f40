// The simulated camera and boot loader, and the in-memory host connection over it.
#include "SimulatedBootLoader.h"

#include <cstring>

namespace firmware::testing {

namespace {

// Plays a camera with its boot loader, and the host connection that reaches it in memory. Bytes
// written to the link are read as command lines until a transfer command starts reception, and
// then as packets until the transfer ends. The answer to the 'S' packet settles the check type,
// padding and long-packet form used from then on. What the loader sends is queued for reading
// while the link is in a transfer and goes to the sink otherwise. Without the loader, the link
// records writes and plays back prepared answers.
constexpr uint8_t kLoaderSoh = 1;

uint8_t Enc(int aValue) { return uint8_t(aValue + 32); }
int Dec(uint8_t aChar) { return int(aChar) - 32; }

// The loader's own block checks, written apart from the sender's.
std::string LoaderCheck(uint8_t aType, const std::string& aBytes) {
  if (aType == '2') {
    int lSum = 0;
    for (unsigned char lByte : aBytes) lSum += lByte >= 128 ? int(lByte) - 256 : int(lByte);
    // The mask also brings a negative sum into 12 bits: a single byte 0xFF sums to -1, becomes
    // 0xFFF and is sent as "__".
    lSum &= 0xFFF;
    return {char(Enc(lSum >> 6)), char(Enc(lSum & 63))};
  }
  if (aType == '3') {
    uint16_t lCrc = 0;
    for (unsigned char lByte : aBytes) {
      for (int lNibble = 0; lNibble < 2; ++lNibble) {
        const unsigned lValue = lNibble == 0 ? (lByte & 15) : (lByte >> 4);
        const unsigned lQ = (lCrc ^ lValue) & 15;
        // Low nibble first; multiplying by 0x1081 replaces a table. Byte 1 gives 0x1081 after its
        // low nibble and 0x0108 ^ 0x1081 = 0x1189 after its high one, sent as 1, 6 and 9, or
        // "!&)".
        lCrc = uint16_t((lCrc >> 4) ^ (lQ * 0x1081));
      }
    }
    return {char(Enc((lCrc >> 12) & 63)), char(Enc((lCrc >> 6) & 63)), char(Enc(lCrc & 63))};
  }
  unsigned lSum = 0;
  for (unsigned char lByte : aBytes) lSum += lByte;
  lSum &= 0xFF;
  // Folds the two top bits back in so that they count too: a sum of 193 gives (193 + 3) & 63 = 4,
  // sent as '$'.
  return {char(Enc(int((lSum + (lSum >> 6)) & 63)))};
}

// Has to agree with what LoaderCheck returns, since ParsePackets cuts the packet by this length.
size_t CheckLength(uint8_t aType) { return aType == '2' ? 2 : aType == '3' ? 3 : 1; }

}  // namespace

std::string SimulatedBootLoader::Marker(uint32_t aValue) {
  return {char(27), '[', char(aValue >> 24), char(aValue >> 16), char(aValue >> 8), char(aValue)};
}

std::string SimulatedBootLoader::BuildPacket(uint8_t aType, uint8_t aSeq, const std::string& aData,
                                             uint8_t aCheckType, uint8_t aNpad, uint8_t aPadc, uint8_t aEol) {
  std::string lBody;
  // The 3 stands for sequence, type and one check character, even when the check is longer. Only
  // the short form is built, so the data may have at most 91 bytes for LEN to stay within 94.
  lBody += char(Enc(int(aData.size()) + 3));
  lBody += char(Enc(aSeq));
  lBody += char(aType);
  lBody += aData;
  return std::string(aNpad, char(aPadc)) + char(kLoaderSoh) + lBody + LoaderCheck(aCheckType, lBody) +
         char(aEol);
}

void SimulatedBootLoader::StartReceiving(const std::string& aCommand) {
  mInLoader = true;
  mMarkers = true;
  mReceiving = true;
  mNegotiated = false;
  mPacketIndex = 0;
  mSilences = 0;
  // Matches no sequence number, so a first packet numbered 0 is not taken for a repeat.
  mLastSeq = -1;
  mInput.clear();
  mFile = ReceivedFile();
  mFile.mCommand = aCommand;
}

void SimulatedBootLoader::EmitMarker(uint32_t aValue) {
  if (mMarkers) Emit(Marker(aValue));
}

void SimulatedBootLoader::Input(const uint8_t* aBytes, size_t aCount) {
  // The mode is chosen once per call, so a transfer command and the first packet after it must
  // come in separate calls.
  if (mReceiving) {
    mInput.append(reinterpret_cast<const char*>(aBytes), aCount);
    ParsePackets();
    return;
  }
  for (size_t i = 0; i < aCount; ++i) {
    const char lChar = char(aBytes[i]);
    if (mEcho) Emit(lChar == '\n' ? std::string("\r\n") : std::string(1, lChar));
    if (lChar == '\n') {
      const std::string lLine = mLine;
      mLine.clear();
      Line(lLine);
    } else if (lChar != '\r') {
      mLine += lChar;
    }
  }
}

void SimulatedBootLoader::Line(const std::string& aLine) {
  mCommands.push_back(aLine);
  if (!mInLoader) {
    if (aLine == "rc x") {
      mInLoader = true;
      Emit("Boot loader ready\r\n");
    } else {
      Emit("Error\r\n");
    }
    return;
  }
  std::vector<uint32_t> lMarkers;
  bool lTransfer = false;
  if (aLine == "setenv markers, on") {
    mMarkers = true;
    lMarkers = {0xA2000000};
  } else if (aLine == "setenv echo, on") {
    mEcho = true;
    lMarkers = {0xA2000000};
  } else if (aLine == "loadb store" || aLine == "updateb" || aLine.rfind("fillb ", 0) == 0) {
    lTransfer = true;
    lMarkers = {0xA4000000};
  } else if (aLine == "run" || aLine == "reset") {
    mInLoader = false;
    mMarkers = false;
    mEcho = false;
    Emit("Starting camera\r\n");
    return;
  } else {
    lMarkers = {0xA3000000};
  }
  // A scripted list replaces the usual markers. Without 0xA4000000 in it, a transfer command
  // starts no reception.
  if (const auto lScripted = mMarkersFor.find(aLine); lScripted != mMarkersFor.end())
    lMarkers = lScripted->second;
  bool lWaits = false;
  for (uint32_t lMarker : lMarkers) lWaits = lWaits || lMarker == 0xA4000000;
  if (lTransfer && lWaits) {
    // StartReceiving turns markers on, but a transfer begun by a command keeps the setting the
    // commands made. Reception is set up before the markers go out, so a packet sent in reply
    // finds the loader ready.
    const bool lMarkersOn = mMarkers;
    StartReceiving(aLine);
    mMarkers = lMarkersOn;
  }
  for (uint32_t lMarker : lMarkers) EmitMarker(lMarker);
}

void SimulatedBootLoader::ParsePackets() {
  while (mReceiving) {
    const size_t lStart = mInput.find(char(kLoaderSoh));
    if (lStart == std::string::npos) {
      // A command line while no packet comes: the loader's own time-out has ended the transfer.
      if (mInput.find('\n') != std::string::npos) {
        const std::string lText = mInput;
        mInput.clear();
        // Must be cleared before Input runs again, or the text would be taken for packet bytes
        // once more.
        mReceiving = false;
        mNegotiated = false;
        Input(reinterpret_cast<const uint8_t*>(lText.data()), lText.size());
        return;
      }
      if (mInput.size() > 4096) mInput.clear();
      return;
    }
    mInput.erase(0, lStart);
    if (mInput.size() < 4) return;
    // Until both conditions are agreed, a LEN of 0 is no long packet: it gives a data length of -3
    // and is dropped below.
    const bool lLongOk = mNegotiated && mParameters.mMaxl >= 95 && (mParameters.mCapas & 2) != 0;
    const int lLen = Dec(uint8_t(mInput[1]));
    size_t lHeader = 4;
    int lDataLength = lLen - 3;
    bool lHeaderGood = true;
    if (lLen == 0 && lLongOk) {
      if (mInput.size() < 7) return;
      lHeader = 7;
      // The 6 covers sequence, type, two length characters, the header check and one block check
      // character. "(!" means 8 * 127 + 1 = 1017, so 1011 data bytes.
      lDataLength = Dec(uint8_t(mInput[4])) * 127 + Dec(uint8_t(mInput[5])) - 6;
      // The padding was erased with everything before the start character, so its share of the sum
      // is put back here.
      unsigned lSum = unsigned(mParameters.mNpad) * mParameters.mPadc;
      for (size_t i = 0; i < 6; ++i) lSum += uint8_t(mInput[i]);
      lSum &= 0xFF;
      lHeaderGood = uint8_t(mInput[6]) == Enc(int((lSum + (lSum >> 6)) & 63));
    }
    if (lDataLength < 0) {
      // Drops just the start character, so the search resumes with the byte after it.
      mInput.erase(0, 1);
      continue;
    }
    const uint8_t lCheckType = mNegotiated ? mParameters.mChkt : '1';
    // The last 1 is the terminator; an incomplete packet stays in mInput until more bytes come.
    const size_t lTotal = lHeader + size_t(lDataLength) + CheckLength(lCheckType) + 1;
    if (mInput.size() < lTotal) return;
    const std::string lPacket = mInput.substr(0, lTotal);
    mInput.erase(0, lTotal);
    mPackets.push_back(lPacket);
    // The block check starts at LEN and, in a long packet, takes in the header check.
    const std::string lBody = lPacket.substr(1, lHeader - 1 + size_t(lDataLength));
    const bool lGood = lHeaderGood &&
                       lPacket.substr(lHeader + size_t(lDataLength), CheckLength(lCheckType)) ==
                           LoaderCheck(lCheckType, lBody) &&
                       uint8_t(lPacket.back()) == (mNegotiated ? mParameters.mEol : 13);
    const uint8_t lSeq = uint8_t(Dec(uint8_t(lPacket[2])));
    if (!lGood) {
      Answer('N', lSeq, "");
      continue;
    }
    Packet(uint8_t(lPacket[3]), lSeq, lPacket.substr(lHeader, size_t(lDataLength)));
  }
}

void SimulatedBootLoader::Packet(uint8_t aType, uint8_t aSeq, const std::string& aData) {
  if (mOnPacket) mOnPacket(mPacketIndex);
  // Counts packets that passed their checks, repeats included. A packet sent again has a new
  // index, so a fault set for one index strikes once.
  const auto lFault = mFaults.find(mPacketIndex++);
  const LoaderFault lKind = lFault == mFaults.end() ? LoaderFault::kNone : lFault->second;
  if (lKind == LoaderFault::kSilent) {
    if (++mSilences >= 3) EndTransfer(false);  // the loader's own time-out
    return;
  }
  mSilences = 0;
  if (aType == 'E') {
    EndTransfer(false);
    return;
  }
  switch (lKind) {
    case LoaderFault::kErrorPacket:
      Answer('E', aSeq, "Transfer failed");
      EndTransfer(false);
      return;
    case LoaderFault::kNak:
      Answer('N', aSeq, "");
      return;
    case LoaderFault::kNakOtherSeq:
      // Wraps within the 64 sequence numbers: 62 becomes 3.
      Answer('N', uint8_t((aSeq + 5) % 64), "");
      return;
    default:
      break;
  }
  const auto lAnswer = [&](const std::string& aAnswerData) { Answer('Y', aSeq, aAnswerData); };
  mCorruptNext = lKind == LoaderFault::kCorruptAnswer;
  // Acknowledged without being stored, or a data packet sent twice would add its bytes twice.
  if (int(aSeq) == mLastSeq) {  // a packet again whose acknowledgement went astray
    lAnswer("");
    return;
  }
  // Reached only past the faults that return early, so a refused packet that is sent again still
  // counts as new.
  mLastSeq = aSeq;
  if (aType == 'S') {
    const LoaderParameters& lP = mParameters;
    const bool lExtended = lP.mMaxl > 94;
    std::string lFields;
    lFields += char(Enc(lExtended ? 94 : int(lP.mMaxl)));
    lFields += char(Enc(lP.mTime));
    lFields += char(Enc(lP.mNpad));
    lFields += char(lP.mPadc ^ 64);
    lFields += char(Enc(lP.mEol));
    lFields += char(lP.mQctl);
    lFields += char(lP.mQbin);
    lFields += char(lKind == LoaderFault::kBadParameters ? '7' : lP.mChkt);
    lFields += char(lP.mRept);
    lFields += char(Enc(lP.mCapas));
    lFields += char(Enc(0));
    // A length above 94 does not fit one character and goes out in base 95: 1000 is 10 and 50,
    // sent as "*R".
    lFields += char(Enc(lExtended ? int(lP.mMaxl / 95) : 0));
    lFields += char(Enc(lExtended ? int(lP.mMaxl % 95) : 0));
    // Goes out while mNegotiated is still false, hence with check type 1, no padding and CR; the
    // agreed form starts with the next packet.
    lAnswer(lFields.substr(0, lP.mFields));
    // The fields the answer leaves out take the protocol's defaults on both sides.
    const uint32_t lGiven = lP.mFields;
    if (lGiven < 1) mParameters.mMaxl = 80;
    if (lGiven < 3) mParameters.mNpad = 0;
    if (lGiven < 4) mParameters.mPadc = 0;
    if (lGiven < 5) mParameters.mEol = 13;
    if (lGiven < 6) mParameters.mQctl = '#';
    if (lGiven < 7) mParameters.mQbin = 'N';
    if (lGiven < 8) mParameters.mChkt = '1';
    if (lGiven < 9) mParameters.mRept = 'N';
    if (lGiven < 10) mParameters.mCapas = 0;
    mNegotiated = true;
    // lP refers to mParameters, so a default filled in above already counts here.
    mUseQbin = lP.mQbin != 'N' && lP.mQbin != ' ';
    mQbinChar = lP.mQbin == 'Y' ? '&' : lP.mQbin;
    return;
  }
  if (aType == 'F') mFile.mName = aData;
  if (aType == 'A') mFile.mAttributes = aData;
  if (aType == 'D') mFile.mBytes += Decode(aData);
  // Must precede EndTransfer, which drops the agreed packet form and emits the closing marker.
  lAnswer("");
  if (aType == 'B') EndTransfer(true);
}

void SimulatedBootLoader::Answer(uint8_t aType, uint8_t aSeq, const std::string& aData) {
  const bool lNegotiated = mNegotiated;
  std::string lPacket = BuildPacket(aType, aSeq, aData, lNegotiated ? mParameters.mChkt : '1',
                                    lNegotiated ? mParameters.mNpad : 0, lNegotiated ? mParameters.mPadc : 0,
                                    lNegotiated ? mParameters.mEol : 13);
  if (mCorruptNext) {  // the check arrives damaged and the terminator is lost with it
    lPacket.pop_back();
    lPacket.back() = char(lPacket.back() ^ 1);
    mCorruptNext = false;
  }
  Emit(lPacket);
}

std::string SimulatedBootLoader::Decode(const std::string& aData) const {
  const LoaderParameters& lP = mParameters;
  const bool lUseRept = lP.mRept != 'N' && lP.mRept != ' ';
  const uint8_t lRept = lP.mRept == 'Y' ? '~' : lP.mRept;
  const bool lLocking = (lP.mCapas & 32) != 0;
  std::string lOut;
  size_t i = 0;
  // Yields 0 past the end, so a prefix cut off at the end of the data reads nothing beyond it.
  const auto lNext = [&]() -> uint8_t { return i < aData.size() ? uint8_t(aData[i++]) : 0; };
  bool lShifted = false;
  while (i < aData.size()) {
    uint8_t lChar = lNext();
    if (lLocking && !lShifted && lChar == lP.mQctl && i < aData.size() && aData[i] == 'P') {
      ++i;  // the locking-shift prefix: what follows is data as it stands
      // Keeps the next pair from being taken for another shift: "#P#P" decodes to the single byte
      // 16.
      lShifted = true;
      continue;
    }
    lShifted = false;
    int lCount = 1;
    // Prefixes are undone in the order repeat, eighth bit, control: "~%&#A" gives five bytes of
    // 0x81.
    if (lUseRept && lChar == lRept) {
      lCount = Dec(lNext());
      lChar = lNext();
    }
    uint8_t lHigh = 0;
    if (mUseQbin && lChar == mQbinChar) {
      lHigh = 128;
      lChar = lNext();
    }
    if (lChar == lP.mQctl) {
      lChar = lNext();
      // Only 63 to 95 stand for control characters: "#A" is 1 and "#?" is 127, while "##" stays
      // '#'. The mask lets bytes with the high bit set follow the same rule.
      if ((lChar & 0x7F) >= 63 && (lChar & 0x7F) <= 95) lChar ^= 64;
    }
    lOut.append(size_t(lCount > 0 ? lCount : 0), char(lChar | lHigh));
  }
  return lOut;
}

// Only a completed file joins mFiles. Reception is closed before the marker goes out, so a command
// sent in reply is read as a line.
void SimulatedBootLoader::EndTransfer(bool aDone) {
  mReceiving = false;
  mNegotiated = false;
  if (aDone) mFiles.push_back(mFile);
  EmitMarker(aDone ? 0xA2000000 : 0xA3000000);
}

// ---- the connection ----

BootLoaderLink::BootLoaderLink() : mLoader([this](const std::string& aBytes) { FromLoader(aBytes); }) {}

void BootLoaderLink::Queue(const std::string& aBytes) {
  std::lock_guard lGuard(mLock);
  mReadQueue.insert(mReadQueue.end(), aBytes.begin(), aBytes.end());
}

// Takes the record away, so each call returns just what was written since the last.
std::string BootLoaderLink::Written() {
  std::lock_guard lGuard(mLock);
  std::string lWritten;
  lWritten.swap(mWritten);
  return lWritten;
}

std::vector<std::string> BootLoaderLink::LoaderCommands() {
  std::lock_guard lGuard(mLock);
  return mLoader.Commands();
}

// An answer given during Write arrives while that thread already holds mLock, so the lock has to
// allow re-entry.
void BootLoaderLink::FromLoader(const std::string& aBytes) {
  std::lock_guard lGuard(mLock);
  if (mInTransfer) {
    mReadQueue.insert(mReadQueue.end(), aBytes.begin(), aBytes.end());
  } else {
    Deliver(aBytes);
  }
}

void BootLoaderLink::Deliver(const std::string& aBytes) {
  if (mSink && !aBytes.empty()) mSink(reinterpret_cast<const uint8_t*>(aBytes.data()), aBytes.size());
}

qvp::com::HRESULT BootLoaderLink::QueryInterface(const qvp::com::IID& aIid, void** aObject) {
  if (aObject == nullptr) return qvp::com::E_POINTER;
  if (aIid != qvp::com::IID_IUnknown) {
    *aObject = nullptr;
    return qvp::com::E_NOINTERFACE;
  }
  *aObject = static_cast<qvp::com::IUnknown*>(this);
  // The caller receives a reference of its own and has to release it.
  AddRef();
  return qvp::com::S_OK;
}

qvp::com::HRESULT BootLoaderLink::WriteChar(uint8_t aChar) {
  uint32_t lCount = 1;
  return Write(&aChar, &lCount, 0, 0);
}

qvp::com::HRESULT BootLoaderLink::WriteString(const char* aText) {
  if (mFailWriteString) return qvp::com::E_FAIL;
  uint32_t lCount = uint32_t(strlen(aText));
  return Write(reinterpret_cast<const uint8_t*>(aText), &lCount, 0, 0);
}

// Without the loader, each call uses up one prepared answer, however many bytes it writes;
// WriteChar and WriteString come through here too.
qvp::com::HRESULT BootLoaderLink::Write(const uint8_t* aData, uint32_t* aCount, qvp::Handle, uint32_t) {
  std::lock_guard lGuard(mLock);
  if (mUseLoader) {
    mLoader.Input(aData, *aCount);
  } else {
    mWritten.append(reinterpret_cast<const char*>(aData), *aCount);
    if (!mAnswers.empty()) {
      mReadQueue.insert(mReadQueue.end(), mAnswers.front().begin(), mAnswers.front().end());
      mAnswers.pop_front();
    }
  }
  return qvp::com::S_OK;
}

// Does not wait: an empty queue gives S_OK with a count of 0, which is how a time-out looks to the
// caller.
qvp::com::HRESULT BootLoaderLink::Read(uint8_t* aBuffer, uint32_t* aCount, qvp::Handle, uint32_t, int16_t) {
  std::lock_guard lGuard(mLock);
  uint32_t lCount = 0;
  while (lCount < *aCount && !mReadQueue.empty()) {
    aBuffer[lCount++] = mReadQueue.front();
    mReadQueue.pop_front();
  }
  *aCount = lCount;
  return qvp::com::S_OK;
}

qvp::com::HRESULT BootLoaderLink::Lock() {
  ++mLocks;
  return qvp::com::S_OK;
}

qvp::com::HRESULT BootLoaderLink::Unlock() {
  --mLocks;
  return qvp::com::S_OK;
}

qvp::com::HRESULT BootLoaderLink::BeginTransfer() {
  std::lock_guard lGuard(mLock);
  mInTransfer = true;
  ++mTransfers;
  return qvp::com::S_OK;
}

qvp::com::HRESULT BootLoaderLink::EndTransfer() {
  std::lock_guard lGuard(mLock);
  // Cleared first, and the queue emptied before delivery, so leftovers such as the closing marker
  // reach the sink once and later output goes there directly.
  mInTransfer = false;
  const std::string lLeft(mReadQueue.begin(), mReadQueue.end());
  mReadQueue.clear();
  Deliver(lLeft);
  return qvp::com::S_OK;
}

}  // namespace firmware::testing
