#pragma once
// Records of the device-independent bitmap format and of the pixel services,
// laid out field for field as the file format and the services define them.
// Files are little-endian, as is every machine this builds for.
#include <cstdint>

namespace picvert {

inline constexpr uint32_t BI_RGB = 0;
inline constexpr uint32_t BI_RLE8 = 1;
inline constexpr uint32_t BI_RLE4 = 2;
inline constexpr uint32_t BI_BITFIELDS = 3;
inline constexpr uint32_t BI_JPEG = 4;
inline constexpr uint32_t BI_PNG = 5;
inline constexpr uint32_t BI_ALPHABITFIELDS = 6;
// The OS/2 2.x meanings of compression 3 (at 1 bit) and 4 (at 24 bits).
inline constexpr uint32_t BCA_HUFFMAN1D = 3;
inline constexpr uint32_t BCA_RLE24 = 4;

// bV5CSType values.
inline constexpr uint32_t LCS_CALIBRATED_RGB = 0;
inline constexpr uint32_t LCS_sRGB = 0x73524742;            // 'sRGB'
inline constexpr uint32_t PROFILE_LINKED = 0x4C494E4B;      // 'LINK'
inline constexpr uint32_t PROFILE_EMBEDDED = 0x4D424544;    // 'MBED'

// bV5Intent values.
inline constexpr uint32_t LCS_GM_BUSINESS = 1;
inline constexpr uint32_t LCS_GM_GRAPHICS = 2;
inline constexpr uint32_t LCS_GM_IMAGES = 4;
inline constexpr uint32_t LCS_GM_ABS_COLORIMETRIC = 8;

#pragma pack(push, 1)
struct BITMAPFILEHEADER {
  uint16_t bfType;
  uint32_t bfSize;
  uint16_t bfReserved1;
  uint16_t bfReserved2;
  uint32_t bfOffBits;
};

struct BITMAPCOREHEADER {
  uint32_t bcSize;
  uint16_t bcWidth;
  uint16_t bcHeight;
  uint16_t bcPlanes;
  uint16_t bcBitCount;
};

struct RGBTRIPLE {
  uint8_t rgbtBlue;
  uint8_t rgbtGreen;
  uint8_t rgbtRed;
};
#pragma pack(pop)

struct BITMAPINFOHEADER {
  uint32_t biSize;
  int32_t biWidth;
  int32_t biHeight;
  uint16_t biPlanes;
  uint16_t biBitCount;
  uint32_t biCompression;
  uint32_t biSizeImage;
  int32_t biXPelsPerMeter;
  int32_t biYPelsPerMeter;
  uint32_t biClrUsed;
  uint32_t biClrImportant;
};

struct CIEXYZ {
  int32_t ciexyzX;  // fixed point, 2 integer and 30 fraction bits
  int32_t ciexyzY;
  int32_t ciexyzZ;
};

struct CIEXYZTRIPLE {
  CIEXYZ ciexyzRed;
  CIEXYZ ciexyzGreen;
  CIEXYZ ciexyzBlue;
};

struct BITMAPV4HEADER {
  uint32_t bV4Size;
  int32_t bV4Width;
  int32_t bV4Height;
  uint16_t bV4Planes;
  uint16_t bV4BitCount;
  uint32_t bV4V4Compression;
  uint32_t bV4SizeImage;
  int32_t bV4XPelsPerMeter;
  int32_t bV4YPelsPerMeter;
  uint32_t bV4ClrUsed;
  uint32_t bV4ClrImportant;
  uint32_t bV4RedMask;
  uint32_t bV4GreenMask;
  uint32_t bV4BlueMask;
  uint32_t bV4AlphaMask;
  uint32_t bV4CSType;
  CIEXYZTRIPLE bV4Endpoints;
  uint32_t bV4GammaRed;
  uint32_t bV4GammaGreen;
  uint32_t bV4GammaBlue;
};

struct BITMAPV5HEADER {
  uint32_t bV5Size;
  int32_t bV5Width;
  int32_t bV5Height;
  uint16_t bV5Planes;
  uint16_t bV5BitCount;
  uint32_t bV5Compression;
  uint32_t bV5SizeImage;
  int32_t bV5XPelsPerMeter;
  int32_t bV5YPelsPerMeter;
  uint32_t bV5ClrUsed;
  uint32_t bV5ClrImportant;
  uint32_t bV5RedMask;
  uint32_t bV5GreenMask;
  uint32_t bV5BlueMask;
  uint32_t bV5AlphaMask;
  uint32_t bV5CSType;
  CIEXYZTRIPLE bV5Endpoints;
  uint32_t bV5GammaRed;
  uint32_t bV5GammaGreen;
  uint32_t bV5GammaBlue;
  uint32_t bV5Intent;
  uint32_t bV5ProfileData;  // offset of the profile from the header's first byte
  uint32_t bV5ProfileSize;
  uint32_t bV5Reserved;
};

// The OS/2 2.x info header; files may cut it after any field from cx on, the
// fields left out being zero.
struct BITMAPINFOHEADER2 {
  uint32_t cbFix;
  uint32_t cx;
  uint32_t cy;
  uint16_t cPlanes;
  uint16_t cBitCount;
  uint32_t ulCompression;
  uint32_t cbImage;
  uint32_t cxResolution;
  uint32_t cyResolution;
  uint32_t cclrUsed;
  uint32_t cclrImportant;
  uint16_t usUnits;
  uint16_t usReserved;
  uint16_t usRecording;
  uint16_t usRendering;
  uint32_t cSize1;
  uint32_t cSize2;
  uint32_t ulColorEncoding;
  uint32_t ulIdentifier;
};

struct RGBQUAD {
  uint8_t rgbBlue;
  uint8_t rgbGreen;
  uint8_t rgbRed;
  uint8_t rgbReserved;
};

struct BITMAP {
  int32_t bmType;
  int32_t bmWidth;
  int32_t bmHeight;
  int32_t bmWidthBytes;
  uint16_t bmPlanes;
  uint16_t bmBitsPixel;
  void* bmBits;
};

struct DIBSECTION {
  BITMAP dsBm;
  BITMAPINFOHEADER dsBmih;
  uint32_t dsBitfields[3];
  void* dshSection;
  uint32_t dsOffset;
};

struct PALETTEENTRY {
  uint8_t peRed;
  uint8_t peGreen;
  uint8_t peBlue;
  uint8_t peFlags;
};

struct LOGPALETTE {
  uint16_t palVersion;
  uint16_t palNumEntries;
  PALETTEENTRY palPalEntry[1];  // palNumEntries entries in truth
};

static_assert(sizeof(BITMAPFILEHEADER) == 14);
static_assert(sizeof(BITMAPCOREHEADER) == 12);
static_assert(sizeof(BITMAPINFOHEADER) == 40);
static_assert(sizeof(RGBQUAD) == 4 && sizeof(RGBTRIPLE) == 3);
static_assert(sizeof(BITMAPV4HEADER) == 108 && sizeof(BITMAPV5HEADER) == 124 && sizeof(BITMAPINFOHEADER2) == 64);

// The row stride of a pixel store: rows padded to whole 32-bit units, in signed
// 32-bit arithmetic as the format defines it. Callers that must not overflow
// use StrideOf64 below.
inline int32_t BytesPerScanline(int32_t width, int32_t bitCount) {
  return static_cast<int32_t>(((static_cast<uint32_t>(width) * static_cast<uint32_t>(bitCount) + 31u) & ~31u) / 8u);
}
inline int64_t StrideOf64(int64_t width, int64_t bitCount) { return ((width * bitCount + 31) & ~int64_t{31}) / 8; }

}  // namespace picvert
