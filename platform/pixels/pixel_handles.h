#pragma once
// Owners of the images and palettes the pixel services hand out: the object
// is deleted when its owner goes, unless it was handed on with release().
#include <memory>

#include "platform/pixels/pixel_services.h"

namespace picvert {

struct PixelObjectDeleter {
  void operator()(PixelImage* image) const { DeleteObject(image); }
  void operator()(PixelPalette* palette) const { DeleteObject(palette); }
};

using TImageHandle = std::unique_ptr<PixelImage, PixelObjectDeleter>;
using TPaletteHandle = std::unique_ptr<PixelPalette, PixelObjectDeleter>;

}  // namespace picvert
