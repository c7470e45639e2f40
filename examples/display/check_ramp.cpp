// qv-display-check: whether a picture of a display window shows the simulated device's ramp, gray
// (x + y) mod 256, in its top-left WIDTH x HEIGHT pixels; the frame counter's first four bytes are left out.
//   qv-display-check FILE.png WIDTH HEIGHT    exit status: 0 when it does, 1 when not, 2 for bad arguments
#include <QImage>
#include <cstdio>

int main(int argc, char** argv) {
  int width = 0, height = 0;
  if (argc != 4 || std::sscanf(argv[2], "%d", &width) != 1 || std::sscanf(argv[3], "%d", &height) != 1 ||
      width < 5 || height < 1) {
    std::fprintf(stderr, "usage: qv-display-check FILE.png WIDTH HEIGHT\n");
    return 2;
  }
  QImage picture(argv[1]);
  if (picture.isNull() || picture.width() < width || picture.height() < height) {
    std::fprintf(stderr, "qv-display-check: %s is no picture of at least %dx%d\n", argv[1], width, height);
    return 1;
  }
  picture = picture.convertToFormat(QImage::Format_RGB32);
  int wrong = 0;
  for (int y = 0; y < height; ++y)
    for (int x = y == 0 ? 4 : 0; x < width; ++x) {
      QRgb wanted = qRgb((x + y) & 0xFF, (x + y) & 0xFF, (x + y) & 0xFF);
      if ((picture.pixel(x, y) & 0xFFFFFF) == (wanted & 0xFFFFFF)) continue;
      if (wrong++ == 0)
        std::fprintf(stderr, "qv-display-check: (%d, %d) is %06X, not %06X\n", x, y,
                     picture.pixel(x, y) & 0xFFFFFF, wanted & 0xFFFFFF);
    }
  if (wrong != 0) {
    std::fprintf(stderr, "qv-display-check: %d pixels are not the ramp's\n", wrong);
    return 1;
  }
  std::printf("qv-display-check: the ramp is on the screen\n");
  return 0;
}
