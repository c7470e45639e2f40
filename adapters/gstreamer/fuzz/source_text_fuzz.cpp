// Fuzz target of the text the source element takes: any bytes as the capture source's settings file
// (up to a line "--") and then as the element's properties, one "name=value" a line, each parsed from
// its text as a pipeline description's property is. The settings give a row order of 0 or 1 and a
// configuration path; every property reads back within its range; nothing starts or connects.
#include <gst/gst.h>

#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <sstream>
#include <string>

#include "CameraHost.h"
#include "fuzz_input.h"

namespace {

// GStreamer kept to the build's plug-in folder, its registry in the run's folder, and ended at exit so
// that the leak checker sees no library state.
GstElement* MakeSource() {
  static const bool sReady = [] {
    const std::string lFolder = qvfuzz::Folder();
    setenv("XDG_CONFIG_HOME", lFolder.c_str(), 1);
    setenv("GST_PLUGIN_PATH_1_0", QV_GST_PLUGIN_DIR, 1);
    setenv("GST_PLUGIN_SYSTEM_PATH_1_0", QV_GST_PLUGIN_DIR, 1);
    setenv("GST_REGISTRY_1_0", (lFolder + "/gst-registry.bin").c_str(), 1);
    setenv("GST_REGISTRY_FORK", "no", 1);
    gst_init(nullptr, nullptr);
    atexit([] { gst_deinit(); });
    std::filesystem::create_directories(SourceCameraHost::SettingsFolder());
    return true;
  }();
  (void)sReady;
  GstElement* lSource = gst_element_factory_make("corvelsrc", nullptr);
  if (lSource == nullptr) abort();  // the plug-in must load from the build
  return GST_ELEMENT(gst_object_ref_sink(lSource));
}

void SetFromText(GstElement* aSource, const std::string& aLine) {
  const size_t lEqual = aLine.find('=');
  if (lEqual == std::string::npos) return;
  const std::string lName = aLine.substr(0, lEqual);
  GParamSpec* lSpec = g_object_class_find_property(G_OBJECT_GET_CLASS(aSource), lName.c_str());
  if (lSpec == nullptr || (lSpec->flags & G_PARAM_WRITABLE) == 0) return;
  gst_util_set_object_arg(G_OBJECT(aSource), lName.c_str(), aLine.c_str() + lEqual + 1);
}

void CheckProperties(GstElement* aSource) {
  guint lChannel = 0;
  gint lRowOrder = 0;
  gchar* lConfig = nullptr;
  gchar* lDevice = nullptr;
  g_object_get(aSource, "channel", &lChannel, "row-order", &lRowOrder, "config-file", &lConfig, "device",
               &lDevice, nullptr);
  if (lChannel > 255 || (lRowOrder != 0 && lRowOrder != 1) || lConfig == nullptr) abort();
  g_free(lConfig);
  g_free(lDevice);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* aData, size_t aSize) {
  GstElement* lSource = MakeSource();
  const std::string lInput(reinterpret_cast<const char*>(aData), aSize);
  const size_t lSplit = lInput.find("\n--\n");
  const std::string lSettings = lInput.substr(0, lSplit);
  const std::string lSettingsFile = SourceCameraHost::SettingsFolder() + "/CorvelDShowSource.ini";
  qvfuzz::WriteInput(lSettingsFile.substr(qvfuzz::Folder().size() + 1).c_str(),
                     reinterpret_cast<const uint8_t*>(lSettings.data()), lSettings.size());
  const int32_t lOrder = SourceCameraHost::RowOrderSetting();
  if (lOrder != 0 && lOrder != 1) abort();
  if (SourceCameraHost::ConfigPathSetting().empty()) abort();
  CheckProperties(lSource);
  if (lSplit != std::string::npos) {
    std::stringstream lLines(lInput.substr(lSplit + 4));
    std::string lLine;
    for (int lCount = 0; std::getline(lLines, lLine) && lCount < 32; ++lCount) SetFromText(lSource, lLine);
  }
  CheckProperties(lSource);
  gst_object_unref(lSource);
  return 0;
}
