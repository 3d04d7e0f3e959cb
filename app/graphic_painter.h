#pragma once
// Handing a picture to the windowing system: drawing it stretched into a
// rectangle, and the clipboard. The picture travels as plain pixel rows.
#include <QImage>
#include <QRect>

class QPainter;

namespace picvert {

class TGraphic;
class TJPEGImage;

// A deep copy of the picture (a JPEG image is decoded first); null when it has no pixels.
QImage ToQImage(TGraphic& graphic);
// Draws the picture stretched to the rectangle.
void DrawGraphic(QPainter& painter, const QRect& rect, TGraphic& graphic);
void PutGraphicOnClipboard(TGraphic& graphic);
// Gives the image the clipboard's picture as its new picture; false when the clipboard holds none.
bool TakeGraphicFromClipboard(TJPEGImage& image);

}  // namespace picvert
