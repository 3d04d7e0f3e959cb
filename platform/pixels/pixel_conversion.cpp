// Conversion of pictures between images: rows into a described layout, and
// copies between images with colour matching for indexed targets.
#include <algorithm>
#include <climits>
#include <cstring>
#include <vector>

#include "platform/pixels/pixel_image.h"

namespace picvert {

namespace {

// Writes pixel x0.. of a row of decoded colours into picture row y of the target.
class RowWriter {
public:
  // Only a pixel store of 8 bits or fewer matches colours; every other target gives the matcher no
  // entries, so it is never consulted.
  explicit RowWriter(PixelImage& target)
      : target_(target),
        encoder_(target.Layout()),
        indexed_(!target.Device && target.BitCount() <= 8),
        matcher_(encoder_.Layout().Colors.data(), indexed_ ? encoder_.Layout().ColorCount : 0) {}

  void Write(int32_t y, const uint32_t* rgb, int32_t width) {
    uint8_t* row = target_.Row(y);
    if (target_.Device) {
      for (int32_t x = 0; x < width; ++x) {
        uint32_t v = target_.Monochrome ? NearestBlackOrWhite(rgb[x]) : rgb[x];
        std::memcpy(row + 4 * x, &v, 4);
      }
    } else if (indexed_) {
      for (int32_t x = 0; x < width; ++x) PutIndex(row, x, target_.BitCount(), matcher_.Match(rgb[x]));
    } else {
      encoder_.Encode(rgb, width, row);
    }
  }

private:
  static uint32_t NearestBlackOrWhite(uint32_t rgb) {
    int sum = 0;
    for (int shift = 0; shift < 24; shift += 8) sum += static_cast<int>((rgb >> shift) & 0xFF);
    // Squared distance to white minus that to black is 510 * sum - 3 * 255 * 255, so the test is 2
    // * sum >= 765: 0x808080 (sum 384) becomes white, 0x7F7F7F (sum 381) black, and a tie goes to
    // white.
    return sum * 2 >= 3 * 255 ? 0x00FFFFFF : 0;  // nearer white than black in squared distance
  }

  PixelImage& target_;
  RowConverter encoder_;
  bool indexed_;
  ColorMatcher matcher_;
};

}  // namespace

// Fills the caller's buffer in the layout the header describes, for depths above 8 bits only; it
// returns how many buffer rows were written.
int GetDIBits(HBITMAP sourceHandle, uint32_t startRow, uint32_t rows, void* bits, const BITMAPINFOHEADER* info) {
  PixelImage* source = LiveImage(sourceHandle);
  if (source == nullptr || bits == nullptr || info == nullptr) return 0;
  const BITMAPINFOHEADER& header = *info;
  if (header.biBitCount <= 8 || header.biWidth <= 0 || header.biHeight == 0 || header.biHeight == INT32_MIN) return 0;
  if (header.biCompression != BI_RGB && header.biCompression != BI_BITFIELDS) return 0;
  uint32_t masks[3]{};
  if (header.biCompression == BI_BITFIELDS) {
    // Masks follow a 40-byte header or lie inside one of 52 bytes or more; sizes between those are
    // refused.
    if (header.biSize == 40 || header.biSize >= 52)
      std::memcpy(masks, reinterpret_cast<const uint8_t*>(info) + 40, sizeof masks);
    else
      return 0;
  }
  const RowConverter encoder(MakeLayout(header.biBitCount, header.biCompression, masks, nullptr, 0));
  const bool topDown = header.biHeight < 0;
  const int64_t targetRows = topDown ? -int64_t{header.biHeight} : header.biHeight;
  const int64_t stride = StrideOf64(header.biWidth, header.biBitCount);
  // Columns past the source's width are not written.
  const int32_t width = std::min(source->Width, header.biWidth);

  const int64_t end = std::min(int64_t{startRow} + rows, targetRows);
  const RowConverter from(source->Layout(), int64_t{width} * std::max<int64_t>(end - startRow, 0));
  int written = 0;
  auto forEachRow = [&](auto convert) {
    for (int64_t k = startRow; k < end; ++k) {
      // k counts buffer rows in storage order, so a bottom-up buffer maps k to picture row
      // targetRows - 1 - k; with 10 target rows and an 8-row source, k = 0 gives y = 9, which is
      // skipped and left unwritten.
      int64_t y = topDown ? k : targetRows - 1 - k;
      if (y >= source->Rows) continue;
      convert(source->Row(static_cast<int32_t>(y)), static_cast<uint8_t*>(bits) + k * stride);
      ++written;
    }
  };
  if (header.biBitCount == 24) {
    // The target of every conversion to 24 bits: one pass, no row of colours between.
    forEachRow([&](const uint8_t* in, uint8_t* out) { from.To24(in, width, out); });
  } else {
    // Other depths go through a row of decoded colours, which the target's encoder then packs.
    std::vector<uint32_t> rgb(static_cast<size_t>(width));
    forEachRow([&](const uint8_t* in, uint8_t* out) {
      from.Decode(in, width, rgb.data());
      encoder.Encode(rgb.data(), width, out);
    });
  }
  return written;
}

namespace {

// A dead handle gets a default layout, so the converter is still built and Convert then does
// nothing, as rows_ is 0.
PixelLayout LayoutOf(const PixelImage* image) { return image != nullptr ? image->Layout() : PixelLayout{}; }

}  // namespace

PictureRowsTo24::PictureRowsTo24(HBITMAP handle)
    : image_(LiveImage(handle)),
      width_(image_ != nullptr ? image_->Width : 0),
      rows_(image_ != nullptr ? image_->Rows : 0),
      converter_(LayoutOf(image_), int64_t{width_} * rows_) {}

void PictureRowsTo24::Convert(int32_t y, uint8_t* out) const {
  if (y < 0 || y >= rows_) return;
  converter_.To24(image_->Row(y), width_, out);
}

bool CopyPicture(HBITMAP targetHandle, HBITMAP sourceHandle, int32_t width, int32_t height) {
  PixelImage* target = LiveImage(targetHandle);
  PixelImage* source = LiveImage(sourceHandle);
  // An image of colour indices is made whole from its data and never painted on.
  if (target == nullptr || source == nullptr || target->HoldsIndices) return false;
  // Copies the top-left overlap of the two images; an empty overlap copies nothing yet counts as
  // success.
  width = std::min({width, target->Width, source->Width});
  height = std::min({height, target->Rows, source->Rows});
  if (width <= 0 || height <= 0) return true;
  const RowConverter from(source->Layout(), int64_t{width} * height);
  RowWriter writer(*target);
  std::vector<uint32_t> rgb(static_cast<size_t>(width));
  for (int32_t y = 0; y < height; ++y) {
    // Both sides are addressed by picture row, so a top-down source and a bottom-up target still
    // line up.
    from.Decode(source->Row(y), width, rgb.data());
    writer.Write(y, rgb.data(), width);
  }
  return true;
}

bool FillWhite(HBITMAP handle) {
  PixelImage* image = LiveImage(handle);
  if (image == nullptr || image->HoldsIndices) return false;
  RowWriter writer(*image);
  // White goes through the writer, so an indexed store receives its nearest table entry to white.
  std::vector<uint32_t> white(static_cast<size_t>(image->Width), 0x00FFFFFFu);
  for (int32_t y = 0; y < image->Rows; ++y) writer.Write(y, white.data(), image->Width);
  return true;
}

}  // namespace picvert
