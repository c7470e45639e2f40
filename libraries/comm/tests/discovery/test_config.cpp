// QvConfig: declarations, adding, deleting and finding devices, navigation, the mirrored parameters and
// their checks, copies, the header getters and the flat functions.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "discovery/DeviceInfo.h"
#include "QvConfig.h"
#include "config_fixture.h"
#include "qv_test.h"

using namespace configtest;

namespace {

// Reads the mirrored parameter, so the result is the current device's name; with no current device
// it is the mirror's default.
std::string DeviceName(QvConfig& aConfig) { return Text(aConfig, ENTRY_DEVICE_NAME); }

// Three devices A, B and C with the packet sizes 1024, 2048 and 4096; C current.
void AddABC(QvConfig& aConfig) {
  // The sizes are multiples of 32, as the packet size check demands, and differ from the default
  // 8128, so a size read later tells which entry the mirror shows.
  const std::pair<const char*, int64_t> lDevices[] = {{"A", 1024}, {"B", 2048}, {"C", 4096}};
  for (const auto& [lName, lSize] : lDevices) {
    // AddDevice has to come first: it makes the new entry current, and the two sets then write
    // through the mirror into that entry. A failed assertion leaves this helper but not the
    // calling test.
    ASSERT_EQ(QV_RESULT_OK, aConfig.AddDevice());
    ASSERT_EQ(QV_RESULT_OK, aConfig.SetParameter(ENTRY_DEVICE_NAME, lName));
    ASSERT_EQ(QV_RESULT_OK, aConfig.SetParameter(ENTRY_PACKET_SIZE, lSize));
  }
}

}  // namespace

TEST(QvConfig, DeclaresTheDeviceParametersAndStartsEmpty) {
  QvConfig lConfig;
  EXPECT_EQ(QvString("QvConfig"), lConfig.GetName());
  EXPECT_EQ(0xFFFFFFFFu, lConfig.GetID());
  // The count and the index, which belong to the configuration, plus the 17 device values with the
  // IDs 2 to 18.
  EXPECT_EQ(19u, lConfig.GetParameterCount());
  EXPECT_EQ(0, Int(lConfig, ENTRY_DEVICE_COUNT));
  // No device has been added yet. This differs from a list emptied by deleting, where the index
  // stays at 0.
  EXPECT_EQ(-1, Int(lConfig, ENTRY_CURRENT_INDEX));
  int64_t lMin = 0;
  int64_t lMax = 0;
  ASSERT_EQ(QV_RESULT_OK, lConfig.GetParameterRange(uint32_t(ENTRY_CURRENT_INDEX), lMin, lMax));
  EXPECT_EQ(-1, lMin);
  EXPECT_EQ(-1, lMax);
  EXPECT_EQ(DefaultValues(""), Values(lConfig));

  // The count cannot be written from outside, while the index can, since writing it is one way of
  // moving. Neither is persistent, unlike the 17 device values.
  EXPECT_EQ(uint32_t(QV_PARAMETER_ATTRIBUTE_READ_ONLY | QV_PARAMETER_ATTRIBUTE_VOLATILE),
            lConfig.GetAttributes(uint32_t(ENTRY_DEVICE_COUNT)));
  EXPECT_EQ(uint32_t(QV_PARAMETER_ATTRIBUTE_VOLATILE), lConfig.GetAttributes(uint32_t(ENTRY_CURRENT_INDEX)));
  // An entry constructed with its configuration is not added to the list: the calls further down
  // still find it empty.
  DeviceInfo lDevice(&lConfig);
  EXPECT_EQ(QvString("DeviceInfo"), lDevice.GetName());
  EXPECT_FALSE(lDevice.ParametersAreGroupedInXML());
  EXPECT_EQ(&lConfig, lDevice.GetConfig());
  // The configuration mirrors the parameters of an entry, so name, type and attributes must agree
  // for each ID. A parameter changed on one side alone fails here.
  for (uint32_t lID = ENTRY_ANSWER_TIMEOUT; lID <= ENTRY_DATA_SENDING_MODE_ADDRESS; ++lID) {
    uint32_t lExpected = QV_PARAMETER_ATTRIBUTE_PERSISTENT;
    // The mandatory parameters are picked by an ID range, so a new ID placed between these two
    // would be expected to be mandatory as well.
    if (lID >= ENTRY_ACCESS_MODE && lID <= ENTRY_MAC_ADDRESS) lExpected |= QV_PARAMETER_ATTRIBUTE_MANDATORY;
    EXPECT_EQ(lExpected, lConfig.GetAttributes(lID)) << lID;
    EXPECT_EQ(lExpected, lDevice.GetAttributes(lID)) << lID;
    EXPECT_EQ(lConfig.GetParameterName(lID), lDevice.GetParameterName(lID));
    EXPECT_EQ(lConfig.GetParameterType(lID), lDevice.GetParameterType(lID));
  }
  EXPECT_EQ(DefaultValues(""), Values(lDevice));

  // Nothing to move to or delete; the count is the configuration's own.
  EXPECT_EQ(QV_RESULT_EMPTY_SEQUENCE, lConfig.GoFirst());
  EXPECT_EQ("The configuration does not contain any device", LastMessage(lConfig));
  EXPECT_EQ(QV_RESULT_EMPTY_SEQUENCE, lConfig.GoLast());
  EXPECT_EQ(QV_RESULT_EMPTY_SEQUENCE, lConfig.GoNext());
  EXPECT_EQ(QV_RESULT_EMPTY_SEQUENCE, lConfig.GoPrevious());
  // Deleting asks for a current device, moving asks for a non-empty list; hence the two different
  // codes on the same empty configuration.
  EXPECT_EQ(QV_RESULT_NO_SELECTED_ITEM, lConfig.DeleteDevice());
  EXPECT_EQ("You have to choose a device before accessing it", LastMessage(lConfig));
  EXPECT_EQ(QV_RESULT_INVALID_ARGUMENT, lConfig.SetParameter(ENTRY_DEVICE_COUNT, int64_t(3)));
  // The value -1 lies within the range read above and is the present index, yet it cannot be
  // chosen: writing the index must name an existing device.
  EXPECT_EQ(QV_RESULT_INVALID_ARGUMENT, lConfig.SetParameter(ENTRY_CURRENT_INDEX, int64_t(-1)));
  EXPECT_EQ("Invalid device index!", LastMessage(lConfig));
}

TEST(QvConfig, AddDeviceTakesTheFirstFreeNameAndMakesItCurrent) {
  QvConfig lConfig;
  // The new entry goes to the end and becomes current, so the index is one below the count, and
  // the number in its name follows the count as long as no name has been changed or removed.
  for (int i = 1; i <= 3; ++i) {
    ASSERT_EQ(QV_RESULT_OK, lConfig.AddDevice());
    EXPECT_EQ(i, Int(lConfig, ENTRY_DEVICE_COUNT));
    EXPECT_EQ(i - 1, Int(lConfig, ENTRY_CURRENT_INDEX));
    EXPECT_EQ("New Device " + std::to_string(i), DeviceName(lConfig));
  }
  int64_t lMin = 0;
  int64_t lMax = 0;
  ASSERT_EQ(QV_RESULT_OK, lConfig.GetParameterRange(uint32_t(ENTRY_CURRENT_INDEX), lMin, lMax));
  EXPECT_EQ(0, lMin);
  // The upper end is the count and not the last index. With three devices 3 is within the range,
  // but writing it is refused, as the navigation test shows.
  EXPECT_EQ(3, lMax);
  EXPECT_EQ(DefaultValues("New Device 3"), Values(lConfig));

  // Renaming the first entry leaves the names 3, 2 and 3, which shows that duplicates are accepted
  // and frees "New Device 1". The next added device takes that number, not 4.
  ASSERT_EQ(QV_RESULT_OK, lConfig.GoFirst());
  ASSERT_EQ(QV_RESULT_OK, lConfig.SetParameter(ENTRY_DEVICE_NAME, "New Device 3"));
  ASSERT_EQ(QV_RESULT_OK, lConfig.AddDevice());
  EXPECT_EQ("New Device 1", DeviceName(lConfig));
  // The new entry is appended although the first one was current.
  EXPECT_EQ(3, Int(lConfig, ENTRY_CURRENT_INDEX));
}

TEST(QvConfig, NavigationMovesTheMirrorAndWritesGoThrough) {
  QvConfig lConfig;
  AddABC(lConfig);
  ASSERT_EQ(QV_RESULT_OK, lConfig.GoFirst());
  EXPECT_EQ("A", DeviceName(lConfig));
  EXPECT_EQ(1024, Int(lConfig, ENTRY_PACKET_SIZE));
  // A step past either end fails and leaves the current device where it was; it does not wrap
  // around.
  EXPECT_EQ(QV_RESULT_NO_MORE_ITEM, lConfig.GoPrevious());
  EXPECT_EQ("No more devices", LastMessage(lConfig));
  EXPECT_EQ(0, Int(lConfig, ENTRY_CURRENT_INDEX));

  ASSERT_EQ(QV_RESULT_OK, lConfig.GoNext());
  EXPECT_EQ("B", DeviceName(lConfig));
  // An integer, an enumeration set by its text and a boolean, so that writing through the mirror
  // is tried for different parameter types.
  ASSERT_EQ(QV_RESULT_OK, lConfig.SetParameter(ENTRY_HEARTBEAT_INTERVAL, int64_t(777)));
  ASSERT_EQ(QV_RESULT_OK, lConfig.SetParameter(ENTRY_DATA_SENDING_MODE, "Trigger Queue"));
  ASSERT_EQ(QV_RESULT_OK, lConfig.SetParameter(ENTRY_DATA_SENDING_MODE_MASTER, false));

  ASSERT_EQ(QV_RESULT_OK, lConfig.GoLast());
  EXPECT_EQ("C", DeviceName(lConfig));
  // The default again: the mirror was loaded anew from C and does not carry over what was just
  // written to B.
  EXPECT_EQ(1000, Int(lConfig, ENTRY_HEARTBEAT_INTERVAL));
  EXPECT_EQ(QV_RESULT_NO_MORE_ITEM, lConfig.GoNext());
  EXPECT_EQ("C", DeviceName(lConfig));
  EXPECT_EQ(2, Int(lConfig, ENTRY_CURRENT_INDEX));
  // Three is one past the last index. The refusal must leave both the index and the mirrored
  // values at C.
  EXPECT_EQ(QV_RESULT_INVALID_ARGUMENT, lConfig.SetParameter(ENTRY_CURRENT_INDEX, int64_t(3)));
  EXPECT_EQ("Invalid device index!", LastMessage(lConfig));
  EXPECT_EQ("C", DeviceName(lConfig));

  // Moving by the index parameter; what was written to B stayed with B.
  ASSERT_EQ(QV_RESULT_OK, lConfig.SetParameter(ENTRY_CURRENT_INDEX, int64_t(1)));
  EXPECT_EQ(777, Int(lConfig, ENTRY_HEARTBEAT_INTERVAL));
  EXPECT_EQ("Trigger Queue", Text(lConfig, ENTRY_DATA_SENDING_MODE));
  EXPECT_EQ(0, Int(lConfig, ENTRY_DATA_SENDING_MODE_MASTER));
  EXPECT_EQ(2048, Int(lConfig, ENTRY_PACKET_SIZE));

  // A check-only write of the index moves nothing.
  ASSERT_EQ(QV_RESULT_OK, lConfig.SetParameter(ENTRY_CURRENT_INDEX, int64_t(0), true));
  // The mirror still shows B, although index 0 would have been a valid move.
  EXPECT_EQ("B", DeviceName(lConfig));

  // Finding a device also makes it current and loads the mirror.
  ASSERT_EQ(QV_RESULT_OK, lConfig.FindDeviceByName("C"));
  EXPECT_EQ(2, Int(lConfig, ENTRY_CURRENT_INDEX));
  EXPECT_EQ(4096, Int(lConfig, ENTRY_PACKET_SIZE));
  // The comparison is case-sensitive, so "a" does not match "A". A failed search keeps the current
  // device.
  EXPECT_EQ(QV_RESULT_NOT_FOUND, lConfig.FindDeviceByName("a"));
  EXPECT_EQ("Device not found", LastMessage(lConfig));
  EXPECT_EQ("C", DeviceName(lConfig));
}

TEST(QvConfig, RefusedValuesAreTakenNeitherByTheMirrorNorByTheEntry) {
  struct Case {
    uint32_t mID;
    // When this is null, the integer member is written instead.
    const char* mText;  // text parameters
    int64_t mValue;     // integer parameters
    QvResult mResult;
    // Null where no text is checked, as for accepted values and for those refused by the range.
    const char* mMessage;
  };
  // The packet sizes separate two rules: 8100 is within the range but leaves a remainder of 4 when
  // divided by 32, while 16256 is 508 times 32 and fails for its size alone. Both kinds of address
  // are accepted with hyphens or colons, but not with too few parts.
  const Case lCases[] = {
      {ENTRY_PACKET_SIZE, nullptr, 8100, QV_RESULT_INVALID_ARGUMENT, "Packet size must be a multiple of 32!"},
      {ENTRY_PACKET_SIZE, nullptr, 8128, QV_RESULT_OK, nullptr},
      {ENTRY_PACKET_SIZE, nullptr, 16256, QV_RESULT_INVALID_ARGUMENT, nullptr},  // above the range
      {ENTRY_ACCESS_MODE, nullptr, 2, QV_RESULT_INVALID_ARGUMENT,
       "Invalid access mode, TCP is not supported."},
      {ENTRY_ACCESS_MODE, nullptr, 3, QV_RESULT_OK, nullptr},
      {ENTRY_ADAPTER_ID, "garbage", 0, QV_RESULT_INVALID_ARGUMENT,
       "Adapter ID parameter string is malformed!"},
      {ENTRY_ADAPTER_ID, "00:11:22:33:44", 0, QV_RESULT_INVALID_ARGUMENT,
       "Adapter ID parameter string is malformed!"},
      {ENTRY_ADAPTER_ID, "0a-1b-2c-3d-4e-5f", 0, QV_RESULT_OK, nullptr},
      {ENTRY_MAC_ADDRESS, "AA-BB-CC", 0, QV_RESULT_INVALID_ARGUMENT,
       "Invalid format for MAC address, must be AA-BB-CC-DD-EE-FF"},
      {ENTRY_MAC_ADDRESS, "aa:bb:cc:dd:ee:ff", 0, QV_RESULT_OK, nullptr},
      {ENTRY_MAC_ADDRESS, "", 0, QV_RESULT_OK, nullptr},
      {ENTRY_COMMAND_RETRY_COUNT, nullptr, 0, QV_RESULT_INVALID_ARGUMENT, nullptr},
  };
  // A new configuration for each row, so that an accepted value does not become the starting point
  // of the next.
  for (const Case& lCase : lCases) {
    SCOPED_TRACE(std::to_string(lCase.mID) + " " +
                 (lCase.mText ? lCase.mText : std::to_string(lCase.mValue)));
    QvConfig lConfig;
    AddABC(lConfig);
    // A separate entry outside the list, so that the check of DeviceInfo is tried directly and not
    // just through the mirror.
    DeviceInfo lEntry(&lConfig);
    auto lSet = [&](QvParameterRepository& aRepository, bool aTestOnly) {
      return lCase.mText != nullptr ? aRepository.SetParameter(lCase.mID, QvString(lCase.mText), aTestOnly)
                                    : aRepository.SetParameter(lCase.mID, lCase.mValue, aTestOnly);
    };
    // The values of C, which AddABC left current.
    DeviceValues lBefore = Values(lConfig);
    for (QvParameterRepository* lRepository :
         {static_cast<QvParameterRepository*>(&lConfig), static_cast<QvParameterRepository*>(&lEntry)}) {
      // The check-only call comes first and must give the same answer as the real one, so callers
      // can rely on it to try a value.
      EXPECT_EQ(lCase.mResult, lSet(*lRepository, true));
      EXPECT_EQ(lCase.mResult, lSet(*lRepository, false));
      if (lCase.mMessage != nullptr) {
        EXPECT_EQ(lCase.mMessage, LastMessage(*lRepository));
      }
    }
    // An accepted value changes the mirror on purpose, so the comparisons below apply to refused
    // ones.
    if (lCase.mResult == QV_RESULT_OK) continue;
    EXPECT_EQ(lBefore, Values(lConfig));
    // Moving away and back loads the mirror from C's entry again. The comparison before this
    // showed that the mirror had kept its values; the one after it shows the same for the entry.
    ASSERT_EQ(QV_RESULT_OK, lConfig.GoFirst());
    ASSERT_EQ(QV_RESULT_OK, lConfig.GoLast());
    EXPECT_EQ(lBefore, Values(lConfig));
  }
}

TEST(QvConfig, WritesWithoutACurrentDeviceAreKeptButReported) {
  QvConfig lConfig;
  // Empties the stored error, so that the code found below was left by the write.
  lConfig.ClearErrorInfo();
  EXPECT_EQ(QV_RESULT_OK, lConfig.SetParameter(ENTRY_PACKET_SIZE, int64_t(1440)));
  EXPECT_EQ(1440, Int(lConfig, ENTRY_PACKET_SIZE));
  // The set itself returned success, so the stored error is the one sign that no device received
  // the value. GetErrorInfo is called with null because just the code is wanted.
  EXPECT_EQ(QV_RESULT_NO_SELECTED_ITEM, lConfig.GetErrorInfo(nullptr));
  EXPECT_EQ("You have to choose a device before accessing it", LastMessage(lConfig));
}

TEST(QvConfig, DeletingMovesToTheFollowingDeviceAndStopsAfterTheLast) {
  QvConfig lConfig;
  AddABC(lConfig);
  // B deleted: C moves into its place and becomes current.
  ASSERT_EQ(QV_RESULT_OK, lConfig.FindDeviceByName("B"));
  ASSERT_EQ(QV_RESULT_OK, lConfig.DeleteDevice());
  EXPECT_EQ(2, Int(lConfig, ENTRY_DEVICE_COUNT));
  // The index number does not change, but it now names another device: C moved from position 2 to
  // 1.
  EXPECT_EQ(1, Int(lConfig, ENTRY_CURRENT_INDEX));
  EXPECT_EQ("C", DeviceName(lConfig));
  EXPECT_EQ(4096, Int(lConfig, ENTRY_PACKET_SIZE));
  int64_t lMin = 0;
  int64_t lMax = 0;
  ASSERT_EQ(QV_RESULT_OK, lConfig.GetParameterRange(uint32_t(ENTRY_CURRENT_INDEX), lMin, lMax));
  // The upper end of the range follows the count down from 3 to 2.
  EXPECT_EQ(2, lMax);

  // C, the last one, deleted: none follows, so none is current; "Current Index" keeps its value and
  // the mirror shows none of C's values.
  ASSERT_EQ(QV_RESULT_OK, lConfig.DeleteDevice());
  EXPECT_EQ(1, Int(lConfig, ENTRY_DEVICE_COUNT));
  // With one device left, index 1 names no entry. A caller must not take the index alone as proof
  // that a device is current.
  EXPECT_EQ(1, Int(lConfig, ENTRY_CURRENT_INDEX));
  ASSERT_EQ(QV_RESULT_OK, lConfig.GetParameterRange(uint32_t(ENTRY_CURRENT_INDEX), lMin, lMax));
  EXPECT_EQ(0, lMin);
  EXPECT_EQ(1, lMax);
  EXPECT_EQ(DefaultValues(""), Values(lConfig));
  // A further delete must not fall back to A; count and index are checked again to show that
  // nothing was removed.
  EXPECT_EQ(QV_RESULT_NO_SELECTED_ITEM, lConfig.DeleteDevice());
  EXPECT_EQ("You have to choose a device before accessing it", LastMessage(lConfig));
  EXPECT_EQ(1, Int(lConfig, ENTRY_DEVICE_COUNT));
  EXPECT_EQ(1, Int(lConfig, ENTRY_CURRENT_INDEX));
  // A write reaches no entry: A keeps its own values.
  lConfig.ClearErrorInfo();
  // The value goes into the mirror alone and the stored error reports it, as on a configuration
  // without devices.
  EXPECT_EQ(QV_RESULT_OK, lConfig.SetParameter(ENTRY_COMMAND_RETRY_COUNT, int64_t(9)));
  EXPECT_EQ(QV_RESULT_NO_SELECTED_ITEM, lConfig.GetErrorInfo(nullptr));
  ASSERT_EQ(QV_RESULT_OK, lConfig.GoFirst());
  EXPECT_EQ("A", DeviceName(lConfig));
  EXPECT_EQ(1024, Int(lConfig, ENTRY_PACKET_SIZE));
  // Moving to A replaced the 9 in the mirror with A's own default, so the write did not reach the
  // one remaining entry.
  EXPECT_EQ(int64_t(QvConfig::DEFAULT_COMMAND_RETRY_COUNT), Int(lConfig, ENTRY_COMMAND_RETRY_COUNT));

  // The only one deleted: the list is empty, "Current Index" still 0.
  ASSERT_EQ(QV_RESULT_OK, lConfig.DeleteDevice());
  EXPECT_EQ(0, Int(lConfig, ENTRY_DEVICE_COUNT));
  EXPECT_EQ(0, Int(lConfig, ENTRY_CURRENT_INDEX));
  ASSERT_EQ(QV_RESULT_OK, lConfig.GetParameterRange(uint32_t(ENTRY_CURRENT_INDEX), lMin, lMax));
  EXPECT_EQ(0, lMin);
  // The range is now 0 to 0, not -1 to -1 as on a new configuration; the index keeps the position
  // of the deleted device.
  EXPECT_EQ(0, lMax);
  EXPECT_EQ(DefaultValues(""), Values(lConfig));
  // Deleting still reports the missing selection and moving the empty list, the same pair of codes
  // as on a new configuration.
  EXPECT_EQ(QV_RESULT_NO_SELECTED_ITEM, lConfig.DeleteDevice());
  EXPECT_EQ(QV_RESULT_EMPTY_SEQUENCE, lConfig.GoFirst());

  // The list works as before.
  ASSERT_EQ(QV_RESULT_OK, lConfig.AddDevice());
  // Adding makes a device current again and so ends the state without a selection. The name starts
  // at 1, since no entry holds it any more.
  EXPECT_EQ(0, Int(lConfig, ENTRY_CURRENT_INDEX));
  EXPECT_EQ(DefaultValues("New Device 1"), Values(lConfig));
}

// Deleting until it fails takes the current entry and every one after it, and no entry before it.
TEST(QvConfig, DeletingUntilItFailsEndsAfterTheLastDevice) {
  struct Case {
    const char* mStart;
    std::vector<std::string> mLeft;
  };
  // From B, for example, the first delete brings C to index 1, the second removes C and leaves
  // none current, and the third fails. A, which lies before the start, remains.
  const Case kCases[] = {
      {.mStart = "A", .mLeft = {}},
      {.mStart = "B", .mLeft = {"A"}},
      {.mStart = "C", .mLeft = {"A", "B"}},
  };
  for (const Case& lCase : kCases) {
    SCOPED_TRACE(lCase.mStart);
    QvConfig lConfig;
    AddABC(lConfig);
    ASSERT_EQ(QV_RESULT_OK, lConfig.FindDeviceByName(lCase.mStart));
    // The loop needs no body because each successful delete moves on to the next device. It ends
    // because deleting the last one selects nothing; a step back to the previous entry would empty
    // the whole list.
    while (lConfig.DeleteDevice() == QV_RESULT_OK) {
    }
    // The loop ended for want of a current device, not for some other error.
    EXPECT_EQ(QV_RESULT_NO_SELECTED_ITEM, lConfig.GetErrorInfo(nullptr));
    std::vector<std::string> lLeft;
    // Walks the remaining devices in order. If none is left, GoFirst fails at once and the list
    // stays empty, as the first row expects.
    for (QvResult lResult = lConfig.GoFirst(); lResult == QV_RESULT_OK; lResult = lConfig.GoNext())
      lLeft.push_back(DeviceName(lConfig));
    EXPECT_EQ(lCase.mLeft, lLeft);
  }
}

TEST(QvConfig, CopyReplacesTheDevicesAndKeepsTheCurrentOne) {
  QvConfig lSource;
  AddExamples(lSource);
  // The first entry is made current so that the index to be copied, 0, differs from the
  // destination's own, which is 2 after AddABC.
  ASSERT_EQ(QV_RESULT_OK, lSource.GoFirst());
  QvConfig lDestination;
  AddABC(lDestination);

  ASSERT_EQ(QV_RESULT_OK, QvConfig::Copy(lSource, lDestination));
  Snapshot lCopied = Take(lDestination);
  // Take visits the entries in a copy made by the same function, so equal snapshots alone would
  // not be enough. The lines after it compare with fixed values.
  EXPECT_EQ(Take(lSource), lCopied);
  EXPECT_EQ(0, lCopied.mIndex);
  EXPECT_EQ(LeftValues(), lCopied.mMirror);
  ASSERT_EQ(2u, lCopied.mDevices.size());
  EXPECT_EQ(DefaultValues("Right & Co"), lCopied.mDevices[1]);

  // The copies are the destination's own.
  ASSERT_EQ(QV_RESULT_OK, lDestination.SetParameter(ENTRY_PACKET_SIZE, int64_t(64)));
  // The source keeps the 1440 of the first example after the destination's packet size was changed
  // to 64.
  EXPECT_EQ(1440, Int(lSource, ENTRY_PACKET_SIZE));

  // Copying onto itself changes nothing; copying an empty configuration empties the destination.
  ASSERT_EQ(QV_RESULT_OK, QvConfig::Copy(lSource, lSource));
  EXPECT_EQ(2, Int(lSource, ENTRY_DEVICE_COUNT));
  QvConfig lEmpty;
  ASSERT_EQ(QV_RESULT_OK, QvConfig::CopyConfig(lEmpty, &lDestination));
  // Equal snapshots include the index, so the destination returns to -1 and does not keep the
  // position it had.
  EXPECT_EQ(Take(lEmpty), Take(lDestination));

  // Cleared before the refused call, so that the expression read below was recorded by it.
  qvtest::ResetAssertions();
  EXPECT_EQ(QV_RESULT_INVALID_ARGUMENT, QvConfig::CopyConfig(lSource, nullptr));
  // The failed check is compared in builds with debug checks; the returned code is the same in
  // either kind.
  if (qvtest::kDebugChecks) {
    EXPECT_EQ("aDest != 0", qvtest::Assertions().mLastExpression);
  }
}

namespace {

// A configuration whose reads of "Adapter ID" fail.
class FailingConfig : public QvConfig {
 protected:
  QvResult OnParameterGet(uint32_t aIndex, uint32_t aID, const QvString& aName) override {
    // Fails for one ID and passes the others on, so that the getter's failure path can be reached
    // in a configuration that otherwise works.
    if (aID == ENTRY_ADAPTER_ID) return QV_FAIL(this, "refused", QV_RESULT_DEVICE_ERROR);
    return QvConfig::OnParameterGet(aIndex, aID, aName);
  }
};

}  // namespace

TEST(QvConfig, HeaderGettersReadAccessModeAndAdapter) {
  QvConfig lConfig;
  ASSERT_EQ(QV_RESULT_OK, lConfig.AddDevice());
  ASSERT_EQ(QV_RESULT_OK, lConfig.SetParameter(ENTRY_ACCESS_MODE, int64_t(QvConfig::MODE_FILTER)));
  ASSERT_EQ(QV_RESULT_OK, lConfig.SetParameter(ENTRY_ADAPTER_ID, "0a-1b-2c-3d-4e-5f"));
  // A start value that differs from the expected mode, so that an unfilled output is noticed.
  uint32_t lMode = 99;
  EXPECT_EQ(QV_RESULT_OK, lConfig.GetAccessMode(&lMode));
  EXPECT_EQ(QvConfig::MODE_FILTER, lMode);
  QvAdapterID lID;
  EXPECT_EQ(QV_RESULT_OK, lConfig.GetAdapterID(&lID));
  // The text was stored in lower case with hyphens; the identity gives it back in upper case with
  // colons.
  EXPECT_EQ(QvString("0A:1B:2C:3D:4E:5F"), lID.GetIdentifier());

  // The empty text is the default identity.
  ASSERT_EQ(QV_RESULT_OK, lConfig.SetParameter(ENTRY_ADAPTER_ID, ""));
  EXPECT_EQ(QV_RESULT_OK, lConfig.GetAdapterID(&lID));
  EXPECT_EQ(QvConfig::DEFAULT_ADAPTER_ID, lID);

  FailingConfig lFailing;
  // Filled with a distinct address, because a failed read must leave the caller's identity as it
  // was.
  QvAdapterID lKept(1, 2, 3, 4, 5, 6);
  EXPECT_EQ(QV_RESULT_DEVICE_ERROR, lFailing.GetAdapterID(&lKept));
  EXPECT_EQ(QvAdapterID(1, 2, 3, 4, 5, 6), lKept);

  qvtest::ResetAssertions();
  EXPECT_EQ(QV_RESULT_INVALID_ARGUMENT, lConfig.GetAccessMode(nullptr));
  if (qvtest::kDebugChecks) {
    EXPECT_EQ("aValue != 0", qvtest::Assertions().mLastExpression);
  }
  EXPECT_EQ(QV_RESULT_INVALID_ARGUMENT, lConfig.GetAdapterID(nullptr));
  if (qvtest::kDebugChecks) {
    EXPECT_EQ("aID != 0", qvtest::Assertions().mLastExpression);
  }
}

TEST(QvConfig, ClassConstants) {
  // The largest value of an unsigned 32-bit integer.
  EXPECT_EQ(4294967295u, QvConfig::MAX_PACKET_TIMEOUT);
  EXPECT_EQ(0u, QvConfig::MIN_COMMAND_RETRY_COUNT);
  // Not the value a new entry starts with: that packet size is 8128.
  EXPECT_EQ(1440u, QvConfig::DEFAULT_PACKET_SIZE_UDP);
  // The default identity has a printable text but does not count as a valid adapter, so IsValid
  // tells it from a chosen one.
  EXPECT_FALSE(QvConfig::DEFAULT_ADAPTER_ID.IsValid());
  EXPECT_EQ(QvString("FF:FF:FF:FF:FF:FF"), QvConfig::DEFAULT_ADAPTER_ID.GetIdentifier());
}

TEST(QvConfig, FlatFunctionsForwardAndRefuseNullHandles) {
  // The handle belongs to the caller and is given back with QvConfig_Destroy at the end.
  void* lHandle = QvConfig_Init();
  ASSERT_NE(nullptr, lHandle);
  EXPECT_EQ(QV_RESULT_OK, QvConfig_AddDevice(lHandle));
  EXPECT_EQ(QV_RESULT_OK, QvConfig_AddDevice(lHandle));
  // The handle is a parameter-repository handle as well.
  int64_t lCount = 0;
  EXPECT_EQ(QV_RESULT_OK, QvParameterRepository_GetParameterIntByID(lHandle, ENTRY_DEVICE_COUNT, &lCount));
  EXPECT_EQ(2, lCount);
  // With two devices the calls go to index 0, to 1, fail at the end, go back to 0 and then to the
  // last, 1. The failing step in the middle must not move, or the step back would not succeed.
  EXPECT_EQ(QV_RESULT_OK, QvConfig_GoFirst(lHandle));
  EXPECT_EQ(QV_RESULT_OK, QvConfig_GoNext(lHandle));
  EXPECT_EQ(QV_RESULT_NO_MORE_ITEM, QvConfig_GoNext(lHandle));
  EXPECT_EQ(QV_RESULT_OK, QvConfig_GoPrevious(lHandle));
  EXPECT_EQ(QV_RESULT_OK, QvConfig_GoLast(lHandle));
  EXPECT_EQ(QV_RESULT_OK, QvConfig_FindDeviceByName(lHandle, "New Device 1"));
  // This failed search leaves "New Device 1" current, which the copy below takes over.
  EXPECT_EQ(QV_RESULT_NOT_FOUND, QvConfig_FindDeviceByName(lHandle, "none"));
  EXPECT_EQ(QV_RESULT_INVALID_ARGUMENT, QvConfig_FindDeviceByName(lHandle, nullptr));
  EXPECT_EQ(QV_RESULT_INVALID_ARGUMENT, QvConfig_LoadFromXML(lHandle, nullptr));
  EXPECT_EQ(QV_RESULT_INVALID_ARGUMENT, QvConfig_SaveToXML(lHandle, nullptr, 0));

  void* lOther = QvConfig_Init();
  EXPECT_EQ(QV_RESULT_OK, QvConfig_Copy(lHandle, lOther));
  EXPECT_EQ(QV_RESULT_OK, QvParameterRepository_GetParameterIntByID(lOther, ENTRY_DEVICE_COUNT, &lCount));
  EXPECT_EQ(2, lCount);
  // Deleting needs a current device, and the new configuration has one because Copy carried it
  // over.
  EXPECT_EQ(QV_RESULT_OK, QvConfig_DeleteDevice(lOther));

  // A repository that is no configuration is refused like a null handle.
  void* lPlain = QvPersistentRepository_Init("Plain", 1);
  EXPECT_EQ(QV_RESULT_INVALID_ARGUMENT, QvConfig_AddDevice(lPlain));
  QvParameterRepository_Destroy(lPlain);

  // Counting starts here, so the null arguments and the wrong repository tried above are not
  // included.
  qvtest::ResetAssertions();
  using Forward = QvResult (*)(void*) noexcept;
  for (Forward lFunction : {&QvConfig_AddDevice, &QvConfig_DeleteDevice, &QvConfig_GoFirst, &QvConfig_GoLast,
                            &QvConfig_GoNext, &QvConfig_GoPrevious}) {
    EXPECT_EQ(QV_RESULT_INVALID_ARGUMENT, lFunction(nullptr));
  }
  EXPECT_EQ(QV_RESULT_INVALID_ARGUMENT, QvConfig_FindDeviceByName(nullptr, "x"));
  EXPECT_EQ(QV_RESULT_INVALID_ARGUMENT, QvConfig_Copy(nullptr, lHandle));
  EXPECT_EQ(QV_RESULT_INVALID_ARGUMENT, QvConfig_Copy(lHandle, nullptr));
  if (qvtest::kDebugChecks) {
    // Six from the loop, one from the search and two from the copies, which makes nine. A refused
    // handle must be recorded once per call.
    EXPECT_EQ(9, qvtest::Assertions().mCount);
    // Left by the last call, whose source was given and whose destination was null.
    EXPECT_EQ("aDest != 0", qvtest::Assertions().mLastExpression);
  }
  // Destroying nothing does nothing, without a debug check (a clean-up path may pass a null handle).
  qvtest::ResetAssertions();
  QvConfig_Destroy(nullptr);
  EXPECT_EQ(0, qvtest::Assertions().mCount);
  // Each configuration made by QvConfig_Init is destroyed once; the copy has devices of its own,
  // so the order does not matter.
  QvConfig_Destroy(lOther);
  QvConfig_Destroy(lHandle);
}
