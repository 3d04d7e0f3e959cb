#pragma once
// Inside the bitmap: the pixel store a conversion starts from.
#include "platform/pixels/pixel_handles.h"

namespace picvert {

// Completes a pixel-store description (biSize 40, planes 1, bit count, masks,
// colour table) and creates the zero-filled store; none for a size of 0. With
// sameFormatSource (a pixel store of exactly the described format) its colour
// table is taken whole. Raises EOutOfResources when the store can't be made.
TImageHandle CreateDescribedStore(DIBSECTION& description, HBITMAP source, bool sourceIsStore,
                                  HPALETTE targetPalette, bool sameFormatSource);

}  // namespace picvert
