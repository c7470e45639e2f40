// qv-display-control-check: what a picture of the display control's window shows.
//   qv-display-control-check FILE.png black|design|grid CxR
// black: every pixel black (a control never initialised, at run time); design: white with a dark line
// of text across the middle (the control at design time); grid: every sub-display of a C x R grid holds
// an image of many grey levels. Exit status: 0 when it does, 1 when not, 2 for bad arguments.
#include <QImage>
#include <cstdio>
#include <cstring>
#include <set>

int main(int argc, char** argv) {
  unsigned columns = 0, rows = 0;
  const bool grid = argc == 4 && std::strcmp(argv[2], "grid") == 0 &&
                    std::sscanf(argv[3], "%ux%u", &columns, &rows) == 2 && columns > 0 && rows > 0;
  if (!(argc == 3 && (std::strcmp(argv[2], "black") == 0 || std::strcmp(argv[2], "design") == 0)) && !grid) {
    std::fprintf(stderr, "usage: qv-display-control-check FILE.png black|design|grid CxR\n");
    return 2;
  }
  QImage picture(argv[1]);
  if (picture.isNull()) {
    std::fprintf(stderr, "qv-display-control-check: %s is no picture\n", argv[1]);
    return 1;
  }
  picture = picture.convertToFormat(QImage::Format_RGB32);
  const int w = picture.width(), h = picture.height();
  if (std::strcmp(argv[2], "black") == 0) {
    for (int y = 0; y < h; ++y)
      for (int x = 0; x < w; ++x)
        if ((picture.pixel(x, y) & 0xFFFFFF) != 0) {
          std::fprintf(stderr, "qv-display-control-check: (%d, %d) is not black\n", x, y);
          return 1;
        }
    std::printf("qv-display-control-check: black\n");
    return 0;
  }
  if (std::strcmp(argv[2], "design") == 0) {
    int top = h, bottom = -1;
    for (int y = 0; y < h; ++y)
      for (int x = 0; x < w; ++x)
        if (qGray(picture.pixel(x, y)) < 128) {
          if (y < top) top = y;
          if (y > bottom) bottom = y;
        }
    const bool white =
        (picture.pixel(2, 2) & 0xFFFFFF) == 0xFFFFFF && (picture.pixel(w - 3, h - 3) & 0xFFFFFF) == 0xFFFFFF;
    if (!white || bottom < 0 || bottom - top > 30 || (top + bottom) / 2 < h / 2 - 8 ||
        (top + bottom) / 2 > h / 2 + 8) {
      std::fprintf(stderr, "qv-display-control-check: no white area with one centred line of text\n");
      return 1;
    }
    std::printf("qv-display-control-check: design\n");
    return 0;
  }
  for (unsigned row = 0; row < rows; ++row)
    for (unsigned column = 0; column < columns; ++column) {
      std::set<int> levels;
      const int left = int(column) * w / int(columns), top = int(row) * h / int(rows);
      for (int y = top; y < top + h / int(rows); ++y)
        for (int x = left; x < left + w / int(columns); ++x) levels.insert(qGray(picture.pixel(x, y)));
      if (levels.size() < 16) {
        std::fprintf(stderr, "qv-display-control-check: sub-display %u shows %zu grey levels\n",
                     row * columns + column, levels.size());
        return 1;
      }
    }
  std::printf("qv-display-control-check: every sub-display shows an image\n");
  return 0;
}
