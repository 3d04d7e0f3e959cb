#pragma once
// Our own pixel services: pixel stores, device images, palettes and the
// conversion of pictures between formats. The bitmap and the BMP reader are
// built against these calls; nothing here knows of any windowing library.
//
// Refusals return no handle and leave an OS-style error code (errno values;
// 0 when there is no better one) for GetLastError.
#include <cstddef>
#include <cstdint>

#include "platform/pixels/pixel_records.h"

namespace picvert {

class PixelImage;    // a pixel store or a device image
class PixelPalette;  // a logical palette
using HBITMAP = PixelImage*;
using HPALETTE = PixelPalette*;

int GetLastError();
void SetLastError(int code);

// ---- the screen ----
// 32 bits per pixel and no hardware palette, unless a test says otherwise.
int ScreenBitsPerPixel();
int ScreenPlanes();
int ScreenPaletteSize();
void SetScreenBitsPerPixelForTesting(int bitsPerPixel);  // 0 restores the default

// The largest pixel store (or device image) in bytes; 2^31 - 1 unless lowered
// (fuzz builds lower it so no input meets a huge allocation).
int64_t PixelStoreLimit();
void SetPixelStoreLimit(int64_t bytes);

// ---- images ----
// A pixel store described by a BITMAPINFO block: the header (biSize >= 40),
// then, for BI_BITFIELDS with a 40-byte header, three masks, then the colour
// table. Zero-filled. *bits receives the address of the first pixel byte.
HBITMAP CreateDIBSection(const BITMAPINFOHEADER* info, void** bits);
// The same store, its bytes left as they are: for a caller that writes every
// one of them. A large store may reuse the pages of one deleted before.
HBITMAP CreatePixelStoreToFill(const BITMAPINFOHEADER* info, void** bits);
// Gives back the pages kept from deleted stores; a run of files ends with it.
void ReleaseSpareStores();

// An ICC profile that a picture's colours are given in, with the rendering
// intent (bV5Intent) to bring them to sRGB with.
struct ColorProfile {
  const uint8_t* Data = nullptr;
  size_t Size = 0;
  uint32_t Intent = 0;
};

// A device image of the described size, initialised from the pixel data of the
// given size: uncompressed rows (64-bit and BI_ALPHABITFIELDS ones too), or
// decoded BI_RLE8, BI_RLE4, OS/2 RLE24 and Huffman 1D data, or an embedded PNG
// or JPEG picture. With a valid profile the colours are brought to sRGB; a
// picture with an alpha channel that is not zero throughout is laid over white.
HBITMAP CreateDIBitmap(const BITMAPINFOHEADER* info, const void* data, size_t dataSize,
                       const ColorProfile* profile = nullptr);

// What a pixel store read from a file may still need: an embedded profile's
// colours brought to sRGB, and translucent pixels (by the alpha mask of a
// BI_BITFIELDS header of 56 bytes or more) laid over white. An indexed store
// gets its colour table changed in place. Any other store that needs either
// gets a device image made to show it, which is returned; null otherwise.
HBITMAP FinishPixelStore(HBITMAP store, const ColorProfile* profile);

// The JPEG codec lives above the pixel services, so its unit hands in the
// decoder for embedded JPEG pictures at start-up; without one they are refused.
// The decoder writes width x height pixels 0x00RRGGBB, row y (0 the top) at
// top + y * rowStep, and refuses (false) data of any other size before it
// decodes anything, and data it can't decode.
using EmbeddedJpegDecoder = bool (*)(const uint8_t* data, size_t size, int32_t width, int32_t height, uint32_t* top,
                                     ptrdiff_t rowStep);
void SetEmbeddedJpegDecoder(EmbeddedJpegDecoder decoder);

// A device image in the screen's format (width x height), white-filled.
HBITMAP CreateCompatibleBitmap(int32_t width, int32_t height);
// A monochrome (1 plane, 1 bit) device image, white-filled.
HBITMAP CreateMonochromeBitmap(int32_t width, int32_t height);

bool IsDeviceImage(HBITMAP image);

// Fills the record: the BITMAP part for every image (returns sizeof(BITMAP));
// for a pixel store also the info header, masks and section fields (returns
// sizeof(DIBSECTION)). 0 for no image.
int GetObject(HBITMAP image, int size, void* record);

bool DeleteObject(HBITMAP image);

// The colour table of a pixel store (or of a device image's source format: none).
int GetDIBColorTable(HBITMAP image, uint32_t start, uint32_t count, RGBQUAD* colors);
int SetDIBColorTable(HBITMAP image, uint32_t start, uint32_t count, const RGBQUAD* colors);

// Writes rows of the source's picture, converted, into pixel rows laid out as
// the BITMAPINFO block describes (more than 8 bits per pixel). Row 0 of the
// copy is the first row of the described layout. Returns the rows written.
int GetDIBits(HBITMAP source, uint32_t startRow, uint32_t rows, void* bits, const BITMAPINFOHEADER* info);

// Copies width x height pixels from the source's top-left corner to the
// target's, converting to the target's format; a target of 8 bits or fewer
// gets, for each colour, the nearest entry of its colour table.
bool CopyPicture(HBITMAP target, HBITMAP source, int32_t width, int32_t height);

// Paints every pixel white (for an indexed store: the table's entry nearest to white).
bool FillWhite(HBITMAP image);

// ---- palettes ----
HPALETTE CreatePalette(const LOGPALETTE* log);
int GetPaletteEntries(HPALETTE palette, uint32_t start, uint32_t count, PALETTEENTRY* entries);
// With entries null: the number of entries.
HPALETTE CreateHalftonePalette();
bool DeleteObject(HPALETTE palette);

// Images and palettes not yet deleted; lets tests see that failures leave none behind.
size_t LiveObjectCount();

}  // namespace picvert
