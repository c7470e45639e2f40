// corvelsrc: a live GStreamer video source over the camera host that the source filter uses. It
// connects the device its configuration file names when it starts, offers the camera's image in the
// formats of CorvelSrcFormats.h, and grabs on a thread of its own at the camera's pace into a queue of
// two buffers that the streaming thread takes from.
#pragma once

#include <gst/base/gstpushsrc.h>
#include <gst/gst.h>

G_BEGIN_DECLS

#define GST_TYPE_CORVEL_SRC (gst_corvel_src_get_type())
G_DECLARE_FINAL_TYPE(GstCorvelSrc, gst_corvel_src, GST, CORVEL_SRC, GstPushSrc)

// The row order property's type: "Top Down" (0) or "Bottom Up" (1), as in the settings file.
#define GST_TYPE_CORVEL_SRC_ROW_ORDER (gst_corvel_src_row_order_get_type())
GType gst_corvel_src_row_order_get_type(void);

G_END_DECLS
