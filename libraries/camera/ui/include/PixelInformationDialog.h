// "Pixel Organization": how a pixel of a depth lies in the buffer's bytes, as a diagram and a text.
// It opens beside its anchor (the button that asked for it), kept on the screen, and closes at the
// next click anywhere.
#pragma once

#include <qvp/visibility.h>

#include <QImage>
#include <QPoint>
#include <QRect>
#include <QSize>
#include <string>

#include <qvp/ui/dialog.h>

namespace pixel_information_dialog {
inline constexpr int IDC_DESCRIPTION = 1219;
inline constexpr int IDC_DIAGRAM = 1280;
}  // namespace pixel_information_dialog

// The byte diagrams by their numbers (142 to 156, 171): a null image for another number.
QV_INTERNAL QImage DrawPixelDiagram(int aDiagram);

// The dialog's top-left corner: right of the anchor at its top, left of it when it would leave the
// screen's right edge, and ending at the anchor's bottom when it would leave the bottom edge.
QV_INTERNAL QPoint PixelInformationPlacement(const QRect& aAnchor, const QSize& aDialog,
                                             const QRect& aScreen);

class QV_INTERNAL PixelInformationDialog : public qvp::ui::Dialog {
 public:
  // The diagram stays the caller's and must live until the dialog ends.
  PixelInformationDialog(std::string aDescription, const QImage* aDiagram, const QRect& aAnchor,
                         QWidget* aParent = nullptr);
  ~PixelInformationDialog() override;
  bool OnInitDialog() override;
  // Where the diagram is drawn, in the dialog's coordinates (after OnInitDialog).
  QRect GetDiagramRect() const { return mRect; }

 private:
  class ClickFilter;
  QRect mRect;
  const QImage* mDiagram;
  std::string mDescription;
  ClickFilter* mFilter = nullptr;
};
