// Test aid: saves a PNG of the X screen, to look at the window as a user
// would; optionally a region of it, enlarged.
#include <QGuiApplication>
#include <QImage>
#include <QPixmap>
#include <QScreen>
#include <cstdio>
#include <cstdlib>

int main(int argc, char** argv) {
  if (argc != 2 && argc != 7) {
    std::fprintf(stderr, "usage: picvert-screenshot OUTPUT.png [X Y WIDTH HEIGHT SCALE]\n");
    return 2;
  }
  QGuiApplication app(argc, argv);
  QScreen* screen = QGuiApplication::primaryScreen();
  if (screen == nullptr) return 1;
  QImage image = screen->grabWindow(0).toImage();
  if (argc == 7) {
    const int scale = std::atoi(argv[6]) > 0 ? std::atoi(argv[6]) : 1;
    image = image.copy(std::atoi(argv[2]), std::atoi(argv[3]), std::atoi(argv[4]), std::atoi(argv[5]));
    image = image.scaled(image.width() * scale, image.height() * scale, Qt::IgnoreAspectRatio, Qt::FastTransformation);
  }
  if (!image.save(QString::fromLocal8Bit(argv[1]), "PNG")) {
    std::fprintf(stderr, "picvert-screenshot: could not save %s\n", argv[1]);
    return 1;
  }
  return 0;
}
