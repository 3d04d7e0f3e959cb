// The screen whose format device images take: true colour, no hardware palette.
#include "platform/pixels/pixel_services.h"

namespace picvert {

namespace {
int screenBits = 32;
}

int ScreenBitsPerPixel() { return screenBits; }
int ScreenPlanes() { return 1; }
int ScreenPaletteSize() { return 0; }
void SetScreenBitsPerPixelForTesting(int bitsPerPixel) { screenBits = bitsPerPixel == 0 ? 32 : bitsPerPixel; }

}  // namespace picvert
