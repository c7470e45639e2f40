// corvelsrc given a configuration file it cannot use as such: a FIFO nobody writes, a device that never
// ends, a file cut short. Each fails the start with a bus error naming the file and the reason, without
// waiting on the FIFO or reading the device into memory, and leaves the file as it was.
#include <gst/app/gstappsink.h>
#include <gst/gst.h>
#include <gtest/gtest.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <filesystem>
#include <functional>
#include <string>

#include "temp_folder.h"

namespace {

// Bound of the wait for the start's error: the start refuses before any exchange with a device.
constexpr GstClockTime kFileErrorWait = 20 * GST_SECOND;

long PeakKilobytes() {
  rusage lUsage{};
  getrusage(RUSAGE_SELF, &lUsage);
  return lUsage.ru_maxrss;
}

// The text of the error the start posts: the message and its detail; empty with a failure when none
// came within the bound, and a failure when more than one came (one failure, one error).
std::string StartError(const std::string& aConfigFile) {
  GstElement* lPipeline = gst_pipeline_new(nullptr);
  GstElement* lSource = gst_element_factory_make("corvelsrc", nullptr);
  GstElement* lSink = gst_element_factory_make("appsink", nullptr);
  if (lSource == nullptr || lSink == nullptr) {
    ADD_FAILURE() << "corvelsrc or appsink missing";
    gst_object_unref(lPipeline);
    return {};
  }
  g_object_set(lSource, "config-file", aConfigFile.c_str(), nullptr);
  gst_bin_add_many(GST_BIN(lPipeline), lSource, lSink, nullptr);
  gst_element_link(lSource, lSink);
  EXPECT_EQ(GST_STATE_CHANGE_FAILURE, gst_element_set_state(lPipeline, GST_STATE_PLAYING));
  GstBus* lBus = gst_element_get_bus(lPipeline);
  GstMessage* lMessage = gst_bus_timed_pop_filtered(lBus, kFileErrorWait, GST_MESSAGE_ERROR);
  std::string lText;
  if (lMessage == nullptr) {
    ADD_FAILURE() << "no error within the bound for " << aConfigFile;
  } else {
    GError* lError = nullptr;
    gchar* lDebug = nullptr;
    gst_message_parse_error(lMessage, &lError, &lDebug);
    lText = std::string(lError->message) + " (" + (lDebug != nullptr ? lDebug : "") + ")";
    g_error_free(lError);
    g_free(lDebug);
    gst_message_unref(lMessage);
    // The start's errors are on the bus when the state change returns.
    while (GstMessage* lMore = gst_bus_pop_filtered(lBus, GST_MESSAGE_ERROR)) {
      gst_message_parse_error(lMore, &lError, nullptr);
      ADD_FAILURE() << "a second error after \"" << lText << "\": " << lError->message;
      g_error_free(lError);
      gst_message_unref(lMore);
    }
  }
  gst_object_unref(lBus);
  gst_element_set_state(lPipeline, GST_STATE_NULL);
  gst_object_unref(lPipeline);
  return lText;
}

TEST(CorvelSrcFiles, AConfigurationThatIsNoSettingsFileFailsAtOnceWithItsReason) {
  qvtest::TempFolder lFolder;
  // The capture source's settings file of the test's own, so that nothing of the user's is read.
  qvtest::ScopedEnv lConfig("XDG_CONFIG_HOME", lFolder.Path().c_str());
  const std::string lFifo = lFolder.File("config.fifo");
  ASSERT_EQ(0, mkfifo(lFifo.c_str(), 0600));
  const std::string lTruncated = lFolder.File("truncated.xml");
  const std::string kTruncatedText =
      "<?xml version=\"1.0\"?>\n<Camera_Interface_Application version=\"2.2\">\n  <camera name=\"Default\"";
  qvtest::WriteFile(lTruncated, kTruncatedText);
  const struct {
    std::string mFile;
    std::string mReason;
  } kCases[] = {
      {lFifo, lFifo + ": it is not a regular file"},
      {"/dev/zero", "/dev/zero: it is not a regular file"},
      {lTruncated, "Could not open the file " + lTruncated + ": line 3: "},
  };
  const long lPeakBefore = PeakKilobytes();
  for (const auto& lCase : kCases) {
    const std::string lText = StartError(lCase.mFile);
    EXPECT_NE(std::string::npos, lText.find(lCase.mReason)) << lText;
  }
  // Nothing of the device was read: the peak grew by far less than a read of it would take.
  EXPECT_LT(PeakKilobytes() - lPeakBefore, 64 * 1024);
  EXPECT_EQ(kTruncatedText, qvtest::ReadFile(lTruncated)) << "the file is left as it was";
  struct stat lInfo {};
  ASSERT_EQ(0, stat(lFifo.c_str(), &lInfo));
  EXPECT_TRUE(S_ISFIFO(lInfo.st_mode));
}

// The capture source's settings file, when it is there but cannot be read whole, fails the start with
// an error that names it and the reason, instead of the installation's configuration being used.
TEST(CorvelSrcFiles, ASettingsFileItCannotReadFailsTheStartNamingIt) {
  qvtest::TempFolder lFolder;
  qvtest::ScopedEnv lConfig("XDG_CONFIG_HOME", lFolder.Path().c_str());
  const std::string lSettings = lFolder.File("Durnex Inc./CorvelDShowSource.ini");
  ASSERT_EQ(0, mkdir(lFolder.File("Durnex Inc.").c_str(), 0700));
  const struct {
    const char* mName;
    std::function<bool()> mMake;
    std::string mReason;
  } kCases[] = {
      {"a folder", [&] { return mkdir(lSettings.c_str(), 0700) == 0; }, ": it is not a regular file"},
      {"a FIFO", [&] { return mkfifo(lSettings.c_str(), 0600) == 0; }, ": it is not a regular file"},
      {"a file of more than 16 MiB",
       [&] {
         return truncate((qvtest::WriteFile(lSettings, "[GENERAL]\n"), lSettings).c_str(), 16 << 20 | 1) == 0;
       },
       ": it is larger than 16777216 bytes"},
  };
  for (const auto& lCase : kCases) {
    SCOPED_TRACE(lCase.mName);
    ASSERT_TRUE(lCase.mMake()) << strerror(errno);
    const std::string lText = StartError(lFolder.File("config.xml"));
    EXPECT_NE(std::string::npos, lText.find("Cannot read the settings file " + lSettings + lCase.mReason))
        << lText;
    std::filesystem::remove(lSettings);
  }
}

}  // namespace
