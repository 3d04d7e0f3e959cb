/*
 * Turns a bitmap, or a JPEG image's decoded bitmap, into a deep-copied 32-bit Qt image for
 * stretched drawing and the clipboard, and builds a bitmap from the clipboard's picture for a JPEG
 * image to copy; pixels pass as top-down rows.
 */
#include "app/graphic_painter.h"

#include <QClipboard>
#include <QGuiApplication>
#include <QPainter>

#include "graphics/bitmap.h"
#include "graphics/bitmap_rows.h"
#include "jpeg/jpeg_image.h"

namespace picvert {

QImage ToQImage(TGraphic& graphic) {
  TBitmap* bitmap = dynamic_cast<TBitmap*>(&graphic);
  // A JPEG image is read through its decoded bitmap; an empty one gives a null image.
  if (auto* jpeg = dynamic_cast<TJPEGImage*>(&graphic)) {
    if (jpeg->Empty()) return {};
    bitmap = &jpeg->DecodedBitmap();
  }
  // Any other kind of graphic gives a null image.
  if (bitmap == nullptr) return {};
  TPixelRows rows = TopDownRows32(*bitmap);
  if (rows.Bytes.empty()) return {};
  // Blue, green, red, 255 in memory is the layout of a 32-bit RGB image.
  return QImage(rows.Bytes.data(), rows.Width, rows.Height, static_cast<qsizetype>(rows.Stride),
                QImage::Format_RGB32)
      .copy();
}

void DrawGraphic(QPainter& painter, const QRect& rect, TGraphic& graphic) {
  const QImage image = ToQImage(graphic);
  // A picture without pixels leaves the rectangle untouched.
  if (image.isNull()) return;
  painter.setRenderHint(QPainter::SmoothPixmapTransform);
  painter.drawImage(rect, image);
}

void PutGraphicOnClipboard(TGraphic& graphic) { QGuiApplication::clipboard()->setImage(ToQImage(graphic)); }

bool TakeGraphicFromClipboard(TJPEGImage& image) {
  QImage picture = QGuiApplication::clipboard()->image();
  if (picture.isNull()) return false;
  // Whatever format the clipboard offers becomes blue, green, red, 255 per pixel, the row layout
  // the bitmap is built from.
  picture = picture.convertToFormat(QImage::Format_RGB32);
  auto bitmap = BitmapFromTopDownRows32(picture.constBits(), picture.width(), picture.height(),
                                        picture.bytesPerLine());
  image.CopyFrom(bitmap.get());
  return true;
}

}  // namespace picvert
