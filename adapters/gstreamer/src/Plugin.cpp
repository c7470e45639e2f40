// The plug-in libgstcorvel.so and its one element, corvelsrc.
#include <gst/gst.h>

#include "GstCorvelSrc.h"

// The package the plug-in belongs to, as GStreamer lists it.
#define PACKAGE "OrvexGigE"

#ifndef QV_GST_PLUGIN_VERSION
#define QV_GST_PLUGIN_VERSION "0.1"
#endif

namespace {

gboolean PluginInit(GstPlugin* aPlugin) {
  return gst_element_register(aPlugin, "corvelsrc", GST_RANK_NONE, GST_TYPE_CORVEL_SRC);
}

}  // namespace

// The origin: where the plug-in comes from on the web. The kit publishes no address, and GStreamer
// refuses an empty origin, so it is GStreamer's own text for none rather than a name that is no address.
#define QV_GST_PACKAGE_ORIGIN "Unknown package origin"

// The kit's licence (LICENSE at the root of the tree), in the form GStreamer knows it.
GST_PLUGIN_DEFINE(GST_VERSION_MAJOR, GST_VERSION_MINOR, corvel, "Corvel GigE camera source", PluginInit,
                  QV_GST_PLUGIN_VERSION, "MIT/X11", PACKAGE, QV_GST_PACKAGE_ORIGIN)
