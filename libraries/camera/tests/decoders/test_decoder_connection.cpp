// The decoder extensions a connection makes on the simulated decoder modules: which, in what order,
// what each one's reset leaves in the decoder, a slave that writes nothing, and the older documents'
// channel elements of every type.
#include <gtest/gtest.h>

#include <string>
#include <utility>
#include <vector>

#include "QvGrabber.h"
#include "QvVideoAnalogWindowingExtension.h"
#include "QvVideoFiltering7113Extension.h"
#include "QvVideoFiltering7115Extension.h"
#include "QvVideoGainExtension.h"
#include "QvVideoImageSettingsExtension.h"
#include "QvVideoSourceExtension.h"
#include "QvVideoStatusExtension.h"
#include "QvXMLDocument.h"
#include "decoder_bench.h"
#include "temp_folder.h"

using namespace decodertest;

namespace {

using ConnectionValues = std::vector<std::pair<uint32_t, int64_t>>;

// Gives the identifiers in the grabber's own order, which is part of what the tests compare.
std::vector<uint32_t> ExtensionIdentifiers(QvGrabber& aGrabber) {
  std::vector<uint32_t> lIDs;
  for (uint32_t i = 0; i < aGrabber.GetExtensionCount(); ++i)
    lIDs.push_back(aGrabber.GetExtensionByIndex(i)->GetID());
  return lIDs;
}

// The channel's accesses up to its last write: the grabber reads every extension back once they
// are all made.
std::vector<Access> WrittenOnChannel(const std::vector<Access>& aAccesses, uint8_t aChannel) {
  // Only reads at the end are dropped. A read between writes stays, since some resets read a
  // register before they write it back.
  std::vector<Access> lOf;
  for (const Access& lAccess : aAccesses)
    if (lAccess.mChannel == aChannel) lOf.push_back(lAccess);
  while (!lOf.empty() && !lOf.back().mWrite) lOf.pop_back();
  return lOf;
}

// Pairs each parameter's identifier with its value, in index order. The result of the read is not
// checked; a value that cannot be read as an integer would appear as 0.
ConnectionValues StoredValues(const QvGrabberExtension& aExtension) {
  ConnectionValues lValues;
  for (uint32_t i = 0; i < aExtension.GetParameterCount(); ++i) {
    int64_t lValue = 0;
    aExtension.GetParameterByIndex(i, lValue);
    lValues.emplace_back(aExtension.GetIdentifier(i), lValue);
  }
  return lValues;
}

}  // namespace

// Connects as master with two channels and compares the extensions, then the decoder accesses of
// each channel. The same list of resets serves both channels, with the channel number filled in.
TEST(DecoderConnection, EveryChannelGetsItsExtensionsInOrderAndReset) {
  // An identifier is the type plus the channel in the low four bits: 0x31 is type 0x30 on channel
  // 1. All of channel 0 comes before channel 1. Module 10 has no windowing extension, type 0x60,
  // and its filtering is type 0x50 instead of 0x40. A read followed by a write of the same
  // register, as with 0x0E, is a change that keeps the register's other bits.
  struct Case {
    uint8_t mModule;
    std::vector<uint32_t> mIDs;
    std::vector<const char*> mNames;
    // What the extensions after the source write, in order, on each channel's decoder.
    std::vector<Access> mResets;
  } const kCases[] = {
      {.mModule = 8,
       .mIDs = {0x10, 0x30, 0x60, 0x20, 0x40, 0x70, 0x11, 0x31, 0x61, 0x21, 0x41, 0x71},
       .mNames = {"Analog Video Source", "Analog Gain Control", "Analog Windowing", "Analog Image Settings",
                  "Analog Filtering", "Analog Status"},
       .mResets = {W(0x03, 0x20), W(0x04, 0x90), W(0x05, 0x90), W(0x0F, 0x2A),                   // gain
                   W(0x17, 0xDA), W(0x15, 0x0F), W(0x16, 0x06), R(0x13, 0x00), W(0x13, 0x00),    // windowing
                   W(0x1B, 0x52),                                                                //
                   W(0x0A, 0x80), W(0x0B, 0x44), W(0x0C, 0x40), W(0x0D, 0x00),                   // image
                   W(0x09, 0x00), R(0x0E, 0x03), W(0x0E, 0x02), W(0x10, 0x03), W(0x1A, 0x77)}},  // filtering
      {.mModule = 10,
       .mIDs = {0x10, 0x30, 0x20, 0x50, 0x70, 0x11, 0x31, 0x21, 0x51, 0x71},
       .mNames = {"Analog Video Source", "Analog Gain Control", "Analog Image Settings", "Analog Filtering",
                  "Analog Status"},
       .mResets = {W(0x03, 0x20), W(0x04, 0x90), W(0x05, 0x90), W(0x0F, 0x2A),    // gain
                   W(0x0A, 0x80), W(0x0B, 0x44), W(0x0C, 0x40), W(0x0D, 0x00),    // image
                   W(0x09, 0x01), R(0x0E, 0x01), W(0x0E, 0x01), W(0x11, 0x0C)}},  // filtering
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(int(c.mModule));
    DecoderBench lBench("127.56.4.1", {.mModule = c.mModule, .mChannels = 2, .mSubModule = 2});
    // The second argument asks for both channels; the first makes this side the master, which is
    // what allows the resets to write.
    QvGrabber& lGrabber = lBench.Connect(true, true);
    // Stops on a mismatch, because the loop below relies on the order to find the name for each
    // index.
    ASSERT_EQ(c.mIDs, ExtensionIdentifiers(lGrabber));
    for (uint32_t i = 0; i < lGrabber.GetExtensionCount(); ++i) {
      const QvGrabberExtension* lExtension = lGrabber.GetExtensionByIndex(i);
      const uint32_t lChannel = lExtension->GetID() & 0xF;
      EXPECT_EQ(lExtension->GetID() - lChannel, lExtension->GetType());
      // The names repeat for each channel. On module 8, index 7 modulo 6 is 1, so the extension
      // 0x31 must be "Analog Gain Control - Channel 1".
      EXPECT_EQ(std::string(c.mNames[i % c.mNames.size()]) + " - Channel " + std::to_string(lChannel),
                lExtension->GetName().c_str());
    }
    const std::vector<Access> lAccesses = lBench.Decoders().Accesses();
    for (uint8_t lChannel : {uint8_t(0), uint8_t(1)}) {
      SCOPED_TRACE(int(lChannel));
      std::vector<Access> lExpected;
      // Copied by value so that the channel can be set without changing the table for the next
      // one.
      for (Access lAccess : c.mResets) {
        lAccess.mChannel = lChannel;
        lExpected.push_back(lAccess);
      }
      const std::vector<Access> lOf = WrittenOnChannel(lAccesses, lChannel);
      // Needed before the next line, which steps back from the end by the expected length and
      // would otherwise start ahead of the first element.
      ASSERT_GE(lOf.size(), lExpected.size());
      // Only the tail is compared. What the source extension writes comes first and is left open
      // here, so its table can change without touching this test.
      EXPECT_EQ(lExpected, std::vector<Access>(lOf.end() - lExpected.size(), lOf.end()));
      // The source's table wrote 0x47 on the SAA7113; the image settings' reset wrote the default.
      EXPECT_EQ(0x44, lBench.Decoders().GetDecoderRegister(lChannel, 0x0B));
    }
  }
}

// A slave still gets all twelve extensions, six for each of two channels, but neither connecting
// nor a later reset or save may reach a decoder.
TEST(DecoderConnection, ASlaveWritesNoDecoder) {
  DecoderBench lBench("127.56.4.2", {.mModule = 8, .mChannels = 2, .mSubModule = 2});
  QvGrabber& lGrabber = lBench.Connect(false, true);
  ASSERT_EQ(12u, lGrabber.GetExtensionCount());
  EXPECT_TRUE(lBench.Decoders().Accesses().empty());
  // Drops the commands of the connection, so that the check at the end covers only the refused
  // calls.
  lBench.Forget();
  for (uint32_t i = 0; i < lGrabber.GetExtensionCount(); ++i) {
    QvGrabberExtension* lExtension = lGrabber.GetExtensionByIndex(i);
    SCOPED_TRACE(lExtension->GetName().c_str());
    // The last error is read right after each call, because the save below replaces it with a
    // different message.
    EXPECT_EQ(QV_RESULT_STATE_ERROR, lExtension->Reset());
    EXPECT_EQ("Cannot reset the extension parameters", qvtest::LastError(*lExtension));
    // Its reset is refused like the others, so only the save is left out for this type.
    if (lExtension->GetType() == QvVideoStatusExtension::TYPE) continue;  // it never writes
    EXPECT_EQ(QV_RESULT_STATE_ERROR, lExtension->SaveToGrabber());
    EXPECT_EQ("Cannot configure video decoder as multi-target slave!", qvtest::LastError(*lExtension));
  }
  EXPECT_TRUE(lBench.Decoders().Accesses().empty());
  EXPECT_TRUE(lBench.Device().Commands().empty()) << "refused before any command";
}

// Values from the older layout must land in the matching parameters of each extension type. Every
// row gets its own connection, so no row sees what another one loaded.
TEST(DecoderConnection, OlderDocumentsFillEveryType) {
  qvtest::TempFolder lFolder;
  const std::string lPath = lFolder.File("older.xml");
  // One element holds the values of three types: the gain takes the first six, the image settings
  // the next four and the windowing the last three. Their order here is the parameters' order, so
  // vsync_start 20 becomes windowing parameter 1.
  const std::string kChannel =
      "<automatic_gain_control>0</automatic_gain_control><static_gain_control>1</static_gain_control>"
      "<static_gain_control1>300</static_gain_control1><static_gain_control2>5</static_gain_control2>"
      "<automatic_chroma_gain_control>1</automatic_chroma_gain_control><chroma_gain>100</chroma_gain>"
      "<brightness>1</brightness><contrast>2</contrast><saturation>3</saturation><hue>200</hue>"
      "<Vsync>1</Vsync><vsync_start>20</vsync_start><vsync_stop>200</vsync_stop>";
  // These eight fill parameters 0 to 7 of the 7115 filtering in turn, from luma_filter 9 to
  // pal_ntsc_color_killer_level 10.
  const std::string k7115 =
      "<luma_filter>9</luma_filter><chroma_trap_comb_filter_bypass>1</chroma_trap_comb_filter_bypass>"
      "<luma_comb_filter>1</luma_comb_filter><chroma_comb_filter>1</chroma_comb_filter>"
      "<large_chroma_luma_bandwidth>1</large_chroma_luma_bandwidth>"
      "<chroma_luma_bandwidth_adjust>6</chroma_luma_bandwidth_adjust>"
      "<secam_color_killer_level>5</secam_color_killer_level>"
      "<pal_ntsc_color_killer_level>10</pal_ntsc_color_killer_level>";
  // The six values for the 7113 filtering, again in parameter order. Both chips' elements are in
  // every document, so each type has to pick its own.
  const std::string k7113 =
      "<aperture_factor>3</aperture_factor><aperture_bandpass>2</aperture_bandpass>"
      "<chroma_trap_bypass>1</chroma_trap_bypass><prefilter_active>1</prefilter_active>"
      "<chrominance_bandwidth>2</chrominance_bandwidth><automatic_color_killer>0</automatic_color_killer>";
  // The empty channel 1 stands before channel 0, so a load that took the first channel element
  // instead of matching the id would find no values. The grabber_extensions element is empty too,
  // which leaves video_decoder as the only source.
  auto lDocument = [&](const std::string& aChannel) {
    return "<?xml version=\"1.0\"?>\n<settings version=\"2.1\"><grabber><grabber_extensions/></grabber>"
           "<video_decoder><channel id=\"1\"/><channel id=\"0\">" +
           aChannel + "</channel><channel_SAA7115 id=\"0\">" + k7115 +
           "</channel_SAA7115><channel_SAA7113 id=\"0\">" + k7113 +
           "</channel_SAA7113></video_decoder></settings>\n";
  };
  // The document is left standing on grabber_extensions, inside grabber, while the values lie
  // outside of it; the load must find its own way there. The steps use EXPECT because gtest's
  // fatal assertions cannot be used in a function that returns a value.
  auto lLoad = [&](QvGrabberExtension& aExtension) {
    QvXMLDocument lXML(lPath.c_str());
    EXPECT_EQ(QV_RESULT_OK, lXML.LoadDocument());
    EXPECT_EQ(QV_RESULT_OK, lXML.GotoElement("grabber"));
    EXPECT_EQ(QV_RESULT_OK, lXML.GotoElement("grabber_extensions"));
    return aExtension.LoadFromXML(lXML);
  };

  // An empty list of values means that the load succeeds and changes nothing, as for the status
  // type.
  struct Case {
    uint8_t mModule;
    uint32_t mType;
    ConnectionValues mValues;  // all parameters after the load, in order; empty: unchanged
  } const kCases[] = {
      {8, QvVideoGainExtension::TYPE, {{0, 0}, {1, 1}, {2, 300}, {3, 5}, {4, 1}, {5, 100}}},
      {10, QvVideoGainExtension::TYPE, {{0, 0}, {1, 1}, {2, 300}, {3, 5}, {4, 1}, {5, 100}}},
      {8, QvVideoImageSettingsExtension::TYPE, {{0, 1}, {1, 2}, {2, 3}, {3, 200}}},
      {10, QvVideoImageSettingsExtension::TYPE, {{0, 1}, {1, 2}, {2, 3}, {3, 200}}},
      {8, QvVideoAnalogWindowingExtension::TYPE, {{0, 1}, {1, 20}, {2, 200}}},
      {8,
       QvVideoFiltering7115Extension::TYPE,
       {{0, 9}, {1, 1}, {2, 1}, {3, 1}, {4, 1}, {5, 6}, {6, 5}, {7, 10}}},
      {10, QvVideoFiltering7113Extension::TYPE, {{0, 3}, {1, 2}, {2, 1}, {3, 1}, {4, 2}, {5, 0}}},
      {8, QvVideoStatusExtension::TYPE, {}},
  };
  // One document serves all rows, and is replaced only for the last part of the test.
  qvtest::WriteFile(lPath, lDocument(kChannel));
  for (const Case& c : kCases) {
    SCOPED_TRACE(std::to_string(c.mModule) + " type " + std::to_string(c.mType));
    DecoderBench lBench("127.56.4.3", {.mModule = c.mModule, .mSubModule = 2});
    // With a single channel the extension's identifier equals its type, so the type is enough to
    // look it up.
    QvGrabberExtension& lExtension = *lBench.Connect().GetExtension(c.mType);
    // Taken before the load, as the expected result for a row without values.
    const ConnectionValues lBefore = StoredValues(lExtension);
    ASSERT_EQ(QV_RESULT_OK, lLoad(lExtension)) << qvtest::LastError(lExtension);
    EXPECT_EQ(c.mValues.empty() ? lBefore : c.mValues, StoredValues(lExtension));
  }

  // A missing value ends the load with the document's code; the values before it stay.
  DecoderBench lBench("127.56.4.4", {.mModule = 8, .mSubModule = 2});
  // A fresh connection, so the gain starts from its reset values and not from those loaded in the
  // table's rows.
  QvGrabberExtension& lGain = *lBench.Connect().GetExtension(QvVideoGainExtension::TYPE);
  // The document breaks off after two of the gain's six values, so static_gain_control1 is the
  // first one missing.
  qvtest::WriteFile(lPath,
                    lDocument("<automatic_gain_control>0</automatic_gain_control><static_gain_control>1"
                              "</static_gain_control>"));
  EXPECT_EQ(QV_RESULT_NOT_FOUND, lLoad(lGain));
  // Parameters 0 and 1 come from the document. The rest keep their reset values, the same ones the
  // gain's reset writes to the decoder above: 144 is 0x90 and 42 is 0x2A.
  EXPECT_EQ((ConnectionValues{{0, 0}, {1, 1}, {2, 144}, {3, 144}, {4, 0}, {5, 42}}), StoredValues(lGain));
}
