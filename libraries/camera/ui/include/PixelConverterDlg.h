// "Pixel Type Converters": the pixel types one reference type converts to, and those that convert to
// it, as the pixel type factory registered them. Read once, when the dialog opens; it writes nothing.
#pragma once

#include <qvp/visibility.h>

#include <string>
#include <vector>

#include <qvp/ui/dialog.h>

#include "QvPixelTypeID.h"

namespace pixel_converter_dialog {
inline constexpr int IDC_SOURCES = 1195;
inline constexpr int IDC_DESTINATIONS = 1196;
inline constexpr int IDC_REFERENCE = 1197;
}  // namespace pixel_converter_dialog

struct PixelConverterRow {
  std::string mId;  // 16 upper-case hexadecimal digits and "h"
  std::string mName;
};

// "Reference Pixel Type: NAME ( ID = 0000000000020011h )", the name empty for 0.
QV_INTERNAL std::string PixelConverterReferenceText(PixelTypeID aReference);
// The types the reference converts to (aDestinations) or that convert to it, in the factory's order.
QV_INTERNAL std::vector<PixelConverterRow> PixelConverterRows(PixelTypeID aReference, bool aDestinations);

class QV_INTERNAL CPixelConverterDlg : public qvp::ui::Dialog {
 public:
  CPixelConverterDlg(QWidget* aParent, PixelTypeID aReference);
  bool OnInitDialog() override;

 private:
  PixelTypeID mReference;
};
