// Pictures handed to the windowing system: drawn stretched, and through the clipboard.
#include "app/graphic_painter.h"

#include <QGuiApplication>
#include <QPainter>
#include <gtest/gtest.h>

#include "graphics/bitmap.h"
#include "jpeg/jpeg_image.h"
#include "platform/system/streams.h"

using namespace picvert;

namespace {

// A 2 x 2 picture: red, green on top; blue, white below.
std::unique_ptr<TBitmap> FourColours() {
  auto b = std::make_unique<TBitmap>();
  b->SetPixelDepth(pd24Bit);
  b->SetSize(2, 2);
  const uint8_t top[] = {0, 0, 255, 0, 255, 0}, bottom[] = {255, 0, 0, 255, 255, 255};
  // Pixels are written in blue, green, red byte order, as the expectations below show: top row
  // {0,0,255} is red and {0,255,0} green, bottom row {255,0,0} is blue, then white. Row 0 is the
  // top row.
  std::copy(std::begin(top), std::end(top), b->RowAddress(0));
  std::copy(std::begin(bottom), std::end(bottom), b->RowAddress(1));
  return b;
}

}  // namespace

TEST(GraphicPainter, BitmapBecomesAnImageWithItsColoursInPlace) {
  auto bitmap = FourColours();
  QImage image = ToQImage(*bitmap);
  ASSERT_EQ(image.size(), QSize(2, 2));
  EXPECT_EQ(image.pixel(0, 0), qRgb(255, 0, 0));
  EXPECT_EQ(image.pixel(1, 0), qRgb(0, 255, 0));
  EXPECT_EQ(image.pixel(0, 1), qRgb(0, 0, 255));
  EXPECT_EQ(image.pixel(1, 1), qRgb(255, 255, 255));
  // A bitmap that never got a size converts to a null image instead of a zero-sized one.
  TBitmap empty;
  EXPECT_TRUE(ToQImage(empty).isNull());
}

TEST(GraphicPainter, DrawingStretchesToTheRectangle) {
  auto bitmap = FourColours();
  QImage canvas(20, 10, QImage::Format_RGB32);
  canvas.fill(Qt::black);
  {
    QPainter painter(&canvas);
    DrawGraphic(painter, QRect(0, 0, 20, 10), *bitmap);
  }
  // Each source pixel covers 10 x 5 of the 20 x 10 canvas, so (1, 1) lies in the red top-left
  // block and (18, 8) in the white bottom-right block.
  EXPECT_EQ(canvas.pixel(1, 1), qRgb(255, 0, 0));
  EXPECT_EQ(canvas.pixel(18, 8), qRgb(255, 255, 255));
}

TEST(GraphicPainter, JpegImageIsDecodedForDrawing) {
  auto bitmap = FourColours();
  TJPEGImage jpeg;
  jpeg.CopyFrom(bitmap.get());
  TMemoryStream data;
  jpeg.WriteJpegStream(data);
  // Writing leaves the stream at its end, so it is rewound before reading back. JPEG is lossy, so
  // only the size is checked afterwards.
  data.SetPosition(0);
  TJPEGImage loaded;
  loaded.ReadJpegStream(data);
  QImage image = ToQImage(loaded);
  EXPECT_EQ(image.size(), QSize(2, 2));
  TJPEGImage blank;
  EXPECT_TRUE(ToQImage(blank).isNull());
}

TEST(GraphicPainter, ClipboardRoundTrip) {
  auto bitmap = FourColours();
  PutGraphicOnClipboard(*bitmap);
  TJPEGImage image;
  ASSERT_TRUE(TakeGraphicFromClipboard(image));
  EXPECT_EQ(image.Width(), 2);
  EXPECT_EQ(image.Height(), 2);
  // Pixel (0, 1) is the bottom-left blue pixel, which shows the rows kept their order through the
  // clipboard.
  EXPECT_EQ(ToQImage(image).pixel(0, 1), qRgb(0, 0, 255));
}
