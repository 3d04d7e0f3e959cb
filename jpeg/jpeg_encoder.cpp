// The compression driver: feeds a 24-bit copy of the image's bitmap to the
// codec and leaves the JPEG file in the image's holder.
#include <algorithm>
#include <cstring>
#include <memory>
#include <vector>

#include <jerror.h>

#include "graphics/bitmap.h"
#include "jpeg/codec_context.h"
#include "jpeg/jpeg_image.h"
#include "jpeg/progress_monitor.h"
#include "jpeg/stream_destination.h"
#include "platform/exceptions.h"
#include "platform/streams.h"

namespace picvert {

void TJPEGImage::EncodeBitmap() {
  // A handler of this compression that compresses the same holder again would
  // free the stream the codec is writing into.
  if (holder_->Compressing) throw EInvalidGraphicOperation(SNestedJpegCompression);
  // Our own reference keeps the holder alive even if a progress handler gives
  // this image another picture meanwhile.
  TJPEGData* holder = holder_;
  holder->Reference();
  const int32_t width = holder->Width, height = holder->Height;
  const bool grayscale = holder->Grayscale;
  auto restore = [&] {
    // Partial bytes are no JPEG file: drop them from the holder (and from every
    // image sharing it), so the next save compresses again.
    delete holder->Data;
    holder->Data = nullptr;
    holder->Width = width;
    holder->Height = height;
    holder->Grayscale = grayscale;
  };
  holder->Compressing = true;
  try {
    Compress(*holder);
  } catch (const EAbort&) {
    holder->Compressing = false;
    restore();
    holder->Release();
    if (holder_ == holder) NewImage();
    return;
  } catch (...) {
    holder->Compressing = false;
    restore();
    holder->Release();
    throw;
  }
  holder->Compressing = false;
  holder->Release();
}

void TJPEGImage::Compress(TJPEGData& holder) {
  TJPEGCompressContext context(this);
  j_compress_ptr cinfo = context.Codec();

  delete holder.Data;
  holder.Data = nullptr;
  holder.Data = new TMemoryStream;
  holder.Data->SetPosition(0);
  TMemoryStream* stream = holder.Data;
  context.Run([&] { InstallStreamDestination(cinfo, stream); });

  // A picture without pixels gives an empty data stream.
  if (bitmap_ == nullptr || bitmap_->Width() == 0 || bitmap_->Height() == 0) return;

  const int32_t width = bitmap_->Width();
  const int32_t height = bitmap_->Height();
  cinfo->image_width = static_cast<JDIMENSION>(width);
  cinfo->image_height = static_cast<JDIMENSION>(height);
  holder.Width = width;
  holder.Height = height;
  // The rows hold blue, green, red; the codec reads them so, as they lie.
  cinfo->input_components = 3;
  cinfo->in_color_space = JCS_EXT_BGR;

  // The image's own bitmap stays untouched: the copy gets its own pixels on first row access.
  auto working = std::make_unique<TBitmap>();
  working->CopyFrom(bitmap_);
  working->SetPixelDepth(pd24Bit);

  context.Run([&] {
    jpeg_set_defaults(cinfo);
    cinfo->dct_method = JDCT_FLOAT;
    jpeg_set_quality(cinfo, compressionQuality_, TRUE);
  });
  if (grayscale_) {
    holder.Grayscale = true;
    context.Run([&] { jpeg_set_colorspace(cinfo, JCS_GRAYSCALE); });
  }
  // After the colour space, so a grayscale picture gets the one-component script.
  if (progressiveEncoding_) context.Run([&] { jpeg_simple_progression(cinfo); });

  // The stride tells the row order; a single row needs none. The codec only
  // reads the rows, so a picture shared with the image's bitmap is not copied.
  const uint8_t* const first = working->ReadOnlyRowAddress(0);
  const ptrdiff_t stride = height > 1 ? working->ReadOnlyRowAddress(1) - first : 0;
  // Top-down rows lie one after another: the whole picture goes in one call.
  const JDIMENSION rowsPerCall = stride > 0 && stride % 4 == 0 ? static_cast<JDIMENSION>(height) : 1;
  std::vector<JSAMPROW> rows(rowsPerCall);

  Progress(this, TProgressStage::psStarting, 0, false, TRect{}, std::string());
  try {
    context.Run([&] { jpeg_start_compress(cinfo, TRUE); });
    const uint8_t* current = first;
    while (cinfo->next_scanline < cinfo->image_height) {
      const JDIMENSION count = std::min(rowsPerCall, cinfo->image_height - cinfo->next_scanline);
      // The codec's row type is not const; it never writes through it.
      for (JDIMENSION k = 0; k < count; ++k)
        rows[k] = const_cast<uint8_t*>(current + static_cast<ptrdiff_t>(k) * stride);
      JDIMENSION taken = 0;
      context.Run([&] { taken = jpeg_write_scanlines(cinfo, rows.data(), count); });
      if (taken == 0) throw EJPEG(JERR_CANT_SUSPEND);  // a destination that never suspends: can't happen
      current += static_cast<ptrdiff_t>(taken) * stride;
    }
    context.Run([&] { jpeg_finish_compress(cinfo); });
  } catch (...) {
    Progress(this, TProgressStage::psEnding, 0, false, TRect{}, std::string());
    throw;
  }
  Progress(this, TProgressStage::psEnding, 100, false, TRect{}, std::string());
}

}  // namespace picvert
