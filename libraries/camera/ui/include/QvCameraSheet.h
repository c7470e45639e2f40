// The camera's configuration sheet: the camera's pages, the grabber's and the device's, and a generic
// page of the camera's parameters unless a camera module brings pages of its own.
#pragma once

#include <cstdint>

#include <qvp/ui/property_sheet.h>

// A camera module sets this among the flags of each page it adds (PropertyPage::SetFlags): the sheet
// then leaves out the generic parameter page, unless the camera asks for it ("Auto Parameter
// Implementation").
inline constexpr uint32_t QV_PAGE_FROM_CAMERA_MODULE = 0x40000000;

bool QvSheetHasModulePages(const qvp::ui::PropertySheet& aSheet);
