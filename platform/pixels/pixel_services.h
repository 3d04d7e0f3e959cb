#pragma once
// Our own pixel services: pixel stores, device images, palettes and the
// conversion of pictures between formats. The bitmap and the BMP reader are
// built against these calls; nothing here knows of any windowing library.
//
// Refusals return no handle and leave an OS-style error code (errno values;
// 0 when there is no better one) for GetLastError.
#include <cstddef>
#include <cstdint>
#include <functional>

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
// Gives back the pages kept from deleted stores: for a program that lives on
// after a run of files (a process that ends gives them back anyway).
void ReleaseSpareStores();

// A device image of the described size, initialised from the pixel data of the
// given size: uncompressed rows, or decoded BI_RLE8 and BI_RLE4 data. Any
// other encoding is refused (its reader decodes it into a device image of its
// own, see CreateDeviceImage).
HBITMAP CreateDIBitmap(const BITMAPINFOHEADER* info, const void* data, size_t dataSize);

// Fills the buffer with the next `size` bytes of pixel data, or raises.
using PixelDataReader = std::function<void(uint8_t* buffer, size_t size)>;
// The same device image from dataSize bytes of pixel data that `read` hands
// in piece by piece: run-length data are decoded as they arrive, so they are
// never in memory all at once, and reading stops where they end. What `read`
// raises passes through, with nothing made left behind.
HBITMAP CreateDIBitmap(const BITMAPINFOHEADER* info, size_t dataSize, const PixelDataReader& read);

// A zero-filled device image of width x height 32-bit pixels that the caller
// draws into: *pixels receives its first pixel, the rows bottom row first,
// each pixel 0x00RRGGBB (byte 0 blue, 1 green, 2 red, 3 zero when drawn).
// Refused like CreateDIBitmap (ENOMEM past the size limit, no code for sizes
// below 1).
HBITMAP CreateDeviceImage(int32_t width, int32_t height, uint32_t** pixels);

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
