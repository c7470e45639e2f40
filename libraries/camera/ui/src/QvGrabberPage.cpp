// The grabber settings page.
#include "QvGrabberPage.h"

#include <QLineEdit>
#include <array>
#include <string>

#include <qvp/ui/message_box.h>
#include <qvp/ui/window.h>

#include "QvGrabber.h"
#include "QvPropertySheet.h"

using namespace grabber_page;
using qvp::ui::ControlKind;
using qvp::ui::ControlSpec;
using qvp::ui::IDC_STATIC;

namespace {

// Shows and applies the grabber's settings, some held per channel and some shared by the channels.
// QvGrabberPageLogic works on a Controls object: LoadChannel copies the current channel's entry of
// mFields into page members and Exchange puts them into the controls; saving runs the other way,
// ending in SaveChannel. QvGrabberPage ties this to a window, routes commands to the logic and
// calls QvGrabber::OnApply once the fields are saved. One channel is on screen at a time, so a
// switch with unsaved changes asks first. InitDialog has to run before the handlers, as it fills
// the lists they read.
constexpr ControlSpec kGrabberPageControls[] = {
    {.mId = IDC_CHANNEL_GROUP, .mKind = ControlKind::kGroup, .mRow = 0, .mColumnSpan = 2},
    {.mId = IDC_CHANNEL,
     .mKind = ControlKind::kDropDownList,
     .mRow = 0,
     .mColumnSpan = 2,
     .mGroup = IDC_CHANNEL_GROUP},
    {.mId = IDC_FORCE_SINGLE_SHOT,
     .mKind = ControlKind::kCheck,
     .mText = "Force Single Shot",
     .mRow = 1,
     .mGroup = IDC_CHANNEL_GROUP},
    {.mId = IDC_STATIC, .mText = "Frames to skip", .mRow = 2, .mGroup = IDC_CHANNEL_GROUP},
    {.mId = IDC_FRAMES_TO_SKIP,
     .mKind = ControlKind::kEdit,
     .mRow = 2,
     .mColumn = 1,
     .mGroup = IDC_CHANNEL_GROUP},
    {.mId = IDC_RETRIGGER,
     .mKind = ControlKind::kCheck,
     .mText = "Automatic Internal Retrigger",
     .mRow = 3,
     .mColumnSpan = 2,
     .mGroup = IDC_CHANNEL_GROUP},
    {.mId = IDC_GPIO_TRIGGER,
     .mKind = ControlKind::kCheck,
     .mText = "GPIO Triggerable",
     .mRow = 4,
     .mColumnSpan = 2,
     .mGroup = IDC_CHANNEL_GROUP},
    {.mId = IDC_PIPE_COUNT_LABEL, .mText = "Continous Pipe Count", .mRow = 5, .mGroup = IDC_CHANNEL_GROUP},
    {.mId = IDC_PIPE_COUNT,
     .mKind = ControlKind::kDropDownList,
     .mRow = 5,
     .mColumn = 1,
     .mGroup = IDC_CHANNEL_GROUP},
    {.mId = IDC_ALL_CHANNELS_GROUP,
     .mKind = ControlKind::kGroup,
     .mText = "All channels",
     .mRow = 1,
     .mColumnSpan = 2},
    {.mId = IDC_TEST_PATTERN,
     .mKind = ControlKind::kCheck,
     .mText = "Test Pattern",
     .mRow = 0,
     .mGroup = IDC_ALL_CHANNELS_GROUP},
    {.mId = IDC_IMAGE_SEQUENCE,
     .mKind = ControlKind::kCheck,
     .mText = "Insert Image sequence ID in data",
     .mRow = 1,
     .mColumnSpan = 2,
     .mGroup = IDC_ALL_CHANNELS_GROUP},
    {.mId = IDC_PIXEL_SHIFTING_LABEL, .mText = "Pixel Shifting", .mRow = 2, .mGroup = IDC_ALL_CHANNELS_GROUP},
    {.mId = IDC_PIXEL_SHIFTING,
     .mKind = ControlKind::kDropDownList,
     .mRow = 2,
     .mColumn = 1,
     .mGroup = IDC_ALL_CHANNELS_GROUP},
    {.mId = IDC_INVERT_PIXELS,
     .mKind = ControlKind::kCheck,
     .mText = "Invert pixel data",
     .mRow = 3,
     .mColumnSpan = 2,
     .mGroup = IDC_ALL_CHANNELS_GROUP},
    {.mId = IDC_WATER_LEVEL_LABEL,
     .mText = "Memory Water Level",
     .mRow = 4,
     .mGroup = IDC_ALL_CHANNELS_GROUP},
    {.mId = IDC_WATER_LEVEL,
     .mKind = ControlKind::kDropDownList,
     .mRow = 4,
     .mColumn = 1,
     .mGroup = IDC_ALL_CHANNELS_GROUP},
    {.mId = IDC_PORT_MAPPING_LABEL,
     .mText = "Data Port Mapping",
     .mRow = 5,
     .mGroup = IDC_ALL_CHANNELS_GROUP},
    {.mId = IDC_PORT_MAPPING,
     .mKind = ControlKind::kDropDownList,
     .mRow = 5,
     .mColumn = 1,
     .mGroup = IDC_ALL_CHANNELS_GROUP},
    {.mId = IDC_MAX_PENDING_LABEL,
     .mText = "Max Pending Resends",
     .mRow = 6,
     .mGroup = IDC_ALL_CHANNELS_GROUP},
    {.mId = IDC_MAX_PENDING_RESENDS,
     .mKind = ControlKind::kEdit,
     .mRow = 6,
     .mColumn = 1,
     .mGroup = IDC_ALL_CHANNELS_GROUP},
    {.mId = IDC_FIRST_HALF_LABEL,
     .mText = "First half of medium link",
     .mRow = 7,
     .mColumnSpan = 2,
     .mGroup = IDC_ALL_CHANNELS_GROUP},
    {.mId = IDC_MEDIUM_GROUP,
     .mKind = ControlKind::kGroup,
     .mText = "Medium Configuration",
     .mRow = 2,
     .mColumnSpan = 2},
    {.mId = IDC_MEDIUM_MODE,
     .mKind = ControlKind::kDropDownList,
     .mRow = 0,
     .mColumnSpan = 2,
     .mGroup = IDC_MEDIUM_GROUP},
    {.mId = IDC_SYNCHRONIZATION_LABEL,
     .mText = "Synchronization Group",
     .mRow = 1,
     .mGroup = IDC_MEDIUM_GROUP},
    {.mId = IDC_SYNCHRONIZATION_GROUP,
     .mKind = ControlKind::kEdit,
     .mRow = 1,
     .mColumn = 1,
     .mGroup = IDC_MEDIUM_GROUP},
    {.mId = IDC_SECOND_HALF_LABEL,
     .mText = "Second half of medium link",
     .mRow = 2,
     .mColumnSpan = 2,
     .mGroup = IDC_MEDIUM_GROUP},
    {.mId = IDC_SECOND_PORT_MAPPING_LABEL,
     .mText = "Data Port Mapping",
     .mRow = 3,
     .mGroup = IDC_MEDIUM_GROUP},
    {.mId = IDC_SECOND_PORT_MAPPING,
     .mKind = ControlKind::kDropDownList,
     .mRow = 3,
     .mColumn = 1,
     .mGroup = IDC_MEDIUM_GROUP},
};

// The position in this list is what SaveChannel stores in mPipeCount: 0 for continuous, 1 for one,
// 2 for two. Reordering the entries would change the meaning of stored settings.
constexpr std::array kPipeCounts = {"Continuous (WARNING: onboard memory may overflow)", "One",
                                    "Two (default)"};
constexpr std::array kPixelShifts = {"No shifting", "Shift by 2 bits", "Shift by 4 bits", "Shift By 6 bits"};
constexpr std::array kWaterLevels = {"50 %", "75 %", "87.5%", "100%"};
// Fills both port mapping lists, so an index means the same order in either half of the link.
constexpr std::array kPortMappings = {"C B A (default)", "C A B", "B C A", "B A C", "A C B", "A B C"};
constexpr std::array kMediumModes = {
    "Half-Frame (Engine 1: Top portion, Engine 2: Bottom portion)",
    "Half-Line  (Engine 1: Left portion, Engine 2: Right portion)",
    "Interlaced (Engine 1: Even-numbered lines, Engine 2: Odd-numbered lines)"};

// The controls of each view: shown only in the advanced one.
constexpr int kAdvancedOnly[] = {IDC_RETRIGGER,         IDC_GPIO_TRIGGER,       IDC_PIPE_COUNT_LABEL,
                                 IDC_PIPE_COUNT,        IDC_IMAGE_SEQUENCE,     IDC_WATER_LEVEL_LABEL,
                                 IDC_WATER_LEVEL,       IDC_PORT_MAPPING_LABEL, IDC_PORT_MAPPING,
                                 IDC_MAX_PENDING_LABEL, IDC_MAX_PENDING_RESENDS};
// These depend on mMediumPresent alone and show in the basic view too; IDC_FIRST_HALF_LABEL is
// left out because it also needs the advanced view.
constexpr int kMediumControls[] = {IDC_MEDIUM_GROUP,
                                   IDC_MEDIUM_MODE,
                                   IDC_SYNCHRONIZATION_LABEL,
                                   IDC_SYNCHRONIZATION_GROUP,
                                   IDC_SECOND_PORT_MAPPING_LABEL,
                                   IDC_SECOND_PORT_MAPPING,
                                   IDC_SECOND_HALF_LABEL};
// Whose change modifies the page.
constexpr int kSettings[] = {IDC_FORCE_SINGLE_SHOT, IDC_TEST_PATTERN,          IDC_GPIO_TRIGGER,
                             IDC_RETRIGGER,         IDC_INVERT_PIXELS,         IDC_IMAGE_SEQUENCE,
                             IDC_PIPE_COUNT,        IDC_WATER_LEVEL,           IDC_PIXEL_SHIFTING,
                             IDC_PORT_MAPPING,      IDC_MEDIUM_MODE,           IDC_SECOND_PORT_MAPPING,
                             IDC_FRAMES_TO_SKIP,    IDC_SYNCHRONIZATION_GROUP, IDC_MAX_PENDING_RESENDS};

// The synchronisation groups the receive engines hold (0 is none): the medium grabber refuses others.
constexpr int kGroupMin = 1, kGroupMax = 15;

// Ties each arrow control to its edit and range. Exchange checks the numbers against the same
// ranges, so a limit changed here must change there too, above all the 4096 written out in both
// places.
constexpr qvp::ui::BuddySpin kSpins[] = {
    {IDC_SYNCHRONIZATION_GROUP_SPIN, IDC_SYNCHRONIZATION_GROUP, kGroupMin, kGroupMax},
    {IDC_FRAMES_TO_SKIP_SPIN, IDC_FRAMES_TO_SKIP, QvGrabber::FRAME_SKIP_MIN, QvGrabber::FRAME_SKIP_MAX},
    {IDC_MAX_PENDING_RESENDS_SPIN, IDC_MAX_PENDING_RESENDS, 0, 4096},
};

template <size_t N>
void Fill(qvp::ui::Controls& aControls, int aId, const std::array<const char*, N>& aItems, int aSelected) {
  // Emptied first, so filling a list again doesn't double its entries.
  aControls.ResetContent(aId);
  for (const char* lItem : aItems) aControls.AddString(aId, lItem);
  aControls.SetCurSel(aId, aSelected);
}

// Lists bypass DataExchange and its error state; a list without a selection may save a negative
// index, which SaveChannel allows for in the pipe count.
void ExchangeList(qvp::ui::Controls& aControls, bool aSave, int aId, int& aIndex) {
  if (aSave) {
    aIndex = aControls.GetCurSel(aId);
  } else {
    aControls.SetCurSel(aId, aIndex);
  }
}

// The settings keep flags as int while the exchange works on bool. Whatever non-zero value comes
// in, the flag leaves as 0 or 1.
void ExchangeCheck(qvp::ui::DataExchange& aExchange, int aId, int& aValue) {
  bool lValue = aValue != 0;
  aExchange.Check(aId, lValue);
  aValue = lValue ? 1 : 0;
}

}  // namespace

std::span<const ControlSpec> QvGrabberPageLogic::GetControlTable() { return kGrabberPageControls; }

void QvGrabberPageLogic::LoadChannel() {
  if (mCurrentChannel >= mFields.mChannels.size()) return;
  const QvGrabberChannelFields& lChannel = mFields.mChannels[mCurrentChannel];
  mForceSingleShot = lChannel.mForceSingleShot;
  mFramesToSkip = lChannel.mFrameSkip;
  mGpioTriggerable = lChannel.mGpioTrigger;
  mRetrigger = lChannel.mRetrigger;
  mPipeCountIndex = static_cast<int>(lChannel.mPipeCount);
}

// The reverse of LoadChannel; a channel field added to one must be added to the other, or
// switching channels loses it.
void QvGrabberPageLogic::SaveChannel() {
  if (mCurrentChannel >= mFields.mChannels.size()) return;
  QvGrabberChannelFields& lChannel = mFields.mChannels[mCurrentChannel];
  lChannel.mForceSingleShot = mForceSingleShot;
  lChannel.mFrameSkip = mFramesToSkip;
  lChannel.mGpioTrigger = mGpioTriggerable;
  lChannel.mRetrigger = mRetrigger;
  // No selection counts as 0, the continuous entry; a plain cast of -1 would give 4294967295.
  lChannel.mPipeCount = mPipeCountIndex < 0 ? 0u : static_cast<uint32_t>(mPipeCountIndex);
}

bool QvGrabberPageLogic::Exchange(qvp::ui::Controls& aControls, bool aSave) {
  qvp::ui::DataExchange lExchange(aControls, aSave);
  ExchangeCheck(lExchange, IDC_FORCE_SINGLE_SHOT, mForceSingleShot);
  lExchange.Int(IDC_FRAMES_TO_SKIP, mFramesToSkip, QvGrabber::FRAME_SKIP_MIN, QvGrabber::FRAME_SKIP_MAX);
  ExchangeCheck(lExchange, IDC_RETRIGGER, mRetrigger);
  ExchangeCheck(lExchange, IDC_GPIO_TRIGGER, mGpioTriggerable);
  ExchangeCheck(lExchange, IDC_TEST_PATTERN, mFields.mTestPattern);
  ExchangeCheck(lExchange, IDC_IMAGE_SEQUENCE, mFields.mInsertImageSequenceID);
  ExchangeCheck(lExchange, IDC_INVERT_PIXELS, mFields.mInvertPixelData);
  lExchange.Int(IDC_MAX_PENDING_RESENDS, mFields.mMaxPendingResends, 0, 4096);
  // The field is unsigned and the exchange works on an int, so the value passes through a local
  // and is written back only once the numbers have been accepted.
  int lGroup = static_cast<int>(mFields.mSynchronizationGroup);
  lExchange.Int(IDC_SYNCHRONIZATION_GROUP, lGroup, kGroupMin, kGroupMax);
  // Leaves before the lists and SaveChannel, so the channel's entry in mFields stays as it was.
  if (lExchange.Failed()) return false;
  mFields.mSynchronizationGroup = static_cast<uint32_t>(lGroup);
  ExchangeList(aControls, aSave, IDC_PIPE_COUNT, mPipeCountIndex);
  ExchangeList(aControls, aSave, IDC_PIXEL_SHIFTING, mFields.mPixelShiftingIndex);
  ExchangeList(aControls, aSave, IDC_WATER_LEVEL, mFields.mWaterLevelIndex);
  ExchangeList(aControls, aSave, IDC_PORT_MAPPING, mFields.mPortMappingIndex);
  ExchangeList(aControls, aSave, IDC_MEDIUM_MODE, mFields.mMediumModeIndex);
  ExchangeList(aControls, aSave, IDC_SECOND_PORT_MAPPING, mFields.mSecondPortMappingIndex);
  if (aSave) SaveChannel();
  return true;
}

// The handler captures this and uses the controls that InitDialog attaches. QvGrabberPage later
// puts its own handler in its place.
QvGrabberPageLogic::QvGrabberPageLogic() : mUpDowns(kSpins) {
  mUpDowns.mOnScroll = [this](int) { OnSettingChanged(*mUpDowns.GetControls()); };
}

// The lists are filled before Exchange, since a selection needs entries to point at, and the
// channel's values are loaded before both. mUpDowns is attached after the edits have their
// numbers.
void QvGrabberPageLogic::InitDialog(qvp::ui::Controls& aControls) {
  LoadChannel();
  Fill(aControls, IDC_PIPE_COUNT, kPipeCounts, mPipeCountIndex);
  Fill(aControls, IDC_PIXEL_SHIFTING, kPixelShifts, mFields.mPixelShiftingIndex);
  Fill(aControls, IDC_WATER_LEVEL, kWaterLevels, mFields.mWaterLevelIndex);
  Fill(aControls, IDC_PORT_MAPPING, kPortMappings, mFields.mPortMappingIndex);
  Fill(aControls, IDC_MEDIUM_MODE, kMediumModes, mFields.mMediumModeIndex);
  Fill(aControls, IDC_SECOND_PORT_MAPPING, kPortMappings, mFields.mSecondPortMappingIndex);
  Exchange(aControls, false);
  aControls.Enable(IDC_GPIO_TRIGGER, mFields.mGpioTriggerPresent != 0);
  aControls.Enable(IDC_RETRIGGER, mFields.mRetriggerPresent != 0);
  aControls.ResetContent(IDC_CHANNEL);
  // The entries run from 0 in channel order, so a list position is also the index into mChannels.
  for (uint32_t c = 0; c < mFields.mChannelCount; ++c)
    aControls.AddString(IDC_CHANNEL, "Channel " + std::to_string(c));
  aControls.SetCurSel(IDC_CHANNEL, static_cast<int>(mCurrentChannel));
  // The pipe count can be chosen only while single shot is not forced; OnSettingChanged and
  // OnChannelSelChange keep the same rule.
  aControls.Enable(IDC_PIPE_COUNT, mForceSingleShot == 0);
  aControls.Enable(IDC_IMAGE_SEQUENCE, mFields.mHasImageSequence);
  aControls.Enable(IDC_WATER_LEVEL, mFields.mHasWaterLevel);
  aControls.Enable(IDC_PIXEL_SHIFTING, mFields.mHasPixelShifting);
  aControls.Enable(IDC_INVERT_PIXELS, mFields.mHasPixelInversion);
  aControls.Enable(IDC_PORT_MAPPING, mFields.mHasPortMapping);
  mUpDowns.Attach(aControls);
  OnShowAdvanced(aControls, mAdvancedShown);
}

void QvGrabberPageLogic::OnSettingChanged(qvp::ui::Controls& aControls) {
  mModified = true;
  aControls.Enable(IDC_PIPE_COUNT, !aControls.GetCheck(IDC_FORCE_SINGLE_SHOT));
}

void QvGrabberPageLogic::OnChannelSelChange(qvp::ui::Controls& aControls,
                                            const std::function<bool()>& aApply) {
  const int lSelected = aControls.GetCurSel(IDC_CHANNEL);
  if (lSelected < 0 || static_cast<uint32_t>(lSelected) == mCurrentChannel) return;
  if (mModified) {
    switch (qvp::ui::MessageBox(nullptr, kApplyChannelQuestion, {}, qvp::ui::BoxButtons::kYesNoCancel,
                                qvp::ui::BoxIcon::kQuestion)) {
      case qvp::ui::IDYES:
        // mCurrentChannel still names the old channel here, so the apply saves the edits to the
        // entry they were made for.
        if (aApply) aApply();
        break;
      case qvp::ui::IDNO:
        break;
      default:
        // Cancel, or closing the box, puts the list back on the channel whose values are still on
        // screen.
        aControls.SetCurSel(IDC_CHANNEL, static_cast<int>(mCurrentChannel));
        return;
    }
  }
  mCurrentChannel = static_cast<uint32_t>(lSelected);
  // Replaces the page's members with the new channel's entry; after No, the Exchange that follows
  // overwrites the unsaved edits on screen.
  LoadChannel();
  Exchange(aControls, false);
  aControls.Enable(IDC_PIPE_COUNT, mForceSingleShot == 0);
}

void QvGrabberPageLogic::OnShowAdvanced(qvp::ui::Controls& aControls, bool aAdvanced) {
  // The grid layouts close the gaps that hidden controls leave, so nothing needs to move.
  mAdvancedShown = aAdvanced;
  for (int lId : kAdvancedOnly) aControls.Show(lId, aAdvanced);
  // Needs both conditions: with aAdvanced true and mMediumPresent 0 it stays hidden.
  aControls.Show(IDC_FIRST_HALF_LABEL, aAdvanced && mFields.mMediumPresent != 0);
  for (int lId : kMediumControls) aControls.Show(lId, mFields.mMediumPresent != 0);
}

QvGrabberPage::QvGrabberPage(QvGrabber& aGrabber)
    : qvp::ui::PropertyPage("Grabber Settings", QvGrabberPageLogic::GetControlTable()), mGrabber(aGrabber) {}

bool QvGrabberPage::OnInitDialog() {
  qvp::ui::PropertyPage::OnInitDialog();
  // The arrows go in before the advanced view hides some of them with their edits.
  mLogic.mUpDowns.PlaceWidgets(GetWidget());
  // Arrow clicks now take the same path as typing, through OnCommand, so the page is marked
  // modified as well as the logic.
  mLogic.mUpDowns.mOnScroll = [this](int aBuddy) { OnCommand(aBuddy); };
  // Read before InitDialog, which ends by applying mAdvancedShown. In a sheet of another type the
  // cast gives null and the value stays as it was.
  if (auto* lSheet = dynamic_cast<QvPropertySheet*>(GetSheet())) mLogic.mAdvancedShown = lSheet->mAdvanced;
  mLogic.InitDialog(GetControls());
  mLogic.mModified = false;
  // Typing in an edit changes a setting as a click does.
  for (int lId : {IDC_FRAMES_TO_SKIP, IDC_SYNCHRONIZATION_GROUP, IDC_MAX_PENDING_RESENDS}) {
    // textEdited fires for typing and not for text set from code, so loading a channel doesn't
    // mark the page modified through it.
    if (auto* lEdit = qobject_cast<QLineEdit*>(qvp::ui::FindControl(GetWidget(), lId)))
      QObject::connect(lEdit, &QLineEdit::textEdited, lEdit, [this, lId] { OnCommand(lId); });
  }
  return true;
}

// A page without a window has nothing to read and reports success. Otherwise the controls go into
// the fields, then the grabber's OnApply runs; a failure at either step returns before the
// modified mark is cleared, so the changes still count as pending.
bool QvGrabberPage::OnApply() {
  if (!HasWindow()) return true;
  if (!mLogic.Exchange(GetControls(), true)) return false;
  if (mGrabber.OnApply(static_cast<qvp::ui::PropertyPage*>(this)) != QV_RESULT_OK) return false;
  SetPageModified(false);
  return true;
}

// Keeps two marks in step: the page's own through SetModified, and mModified, which decides
// whether a channel switch asks first.
void QvGrabberPage::SetPageModified(bool aModified) {
  if (!HasWindow()) return;
  SetModified(aModified);
  mLogic.mModified = aModified;
}

// The channel list is handled apart, as choosing a channel is not a change of a setting. Other IDs
// count only if kSettings holds them; a new setting left out of that table would not mark the
// page.
void QvGrabberPage::OnCommand(int aId) {
  if (!HasWindow()) return;
  if (aId == IDC_CHANNEL) {
    mLogic.OnChannelSelChange(GetControls(), [this] { return OnApply(); });
    return;
  }
  for (int lId : kSettings) {
    if (lId != aId) continue;
    mLogic.OnSettingChanged(GetControls());
    SetPageModified(true);
    return;
  }
}

intptr_t QvGrabberPage::OnMessage(uint32_t aMessage, uintptr_t aWParam, intptr_t) {
  // Any non-zero aWParam means the advanced view; other messages are ignored and get the same 0.
  if (aMessage == PAGE_MSG_ADVANCED_MODE) mLogic.OnShowAdvanced(GetControls(), aWParam != 0);
  return 0;
}
