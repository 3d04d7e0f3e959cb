// The compression driver: feeds the rows of the image's bitmap to the codec as
// 24-bit rows and leaves the JPEG file in the image's holder, or writes it
// straight into a file.
#include <algorithm>
#include <cstring>
#include <memory>
#include <vector>

#include <jerror.h>

#include "graphics/bitmap.h"
#include "graphics/bitmap_rows.h"
#include "jpeg/codec_context.h"
#include "jpeg/jpeg_image.h"
#include "jpeg/progress_monitor.h"
#include "jpeg/stream_destination.h"
#include "platform/system/exceptions.h"
#include "platform/system/streams.h"

namespace picvert {

namespace {

// Hands rows to the codec until it has taken count of them; each call takes them all.
void Feed(TJPEGCompressContext& context, JSAMPROW* rows, JDIMENSION count) {
  JDIMENSION taken = 0;
  context.Run([&] { taken = jpeg_write_scanlines(context.Codec(), rows, count); });
  if (taken == 0) throw EJPEG(JERR_CANT_SUSPEND);  // a destination that never suspends: can't happen
}

// Rows of a 24-bit bitmap as they lie in memory.
struct RowFeed {
  const uint8_t* First = nullptr;
  ptrdiff_t Stride = 0;
  JDIMENSION RowsPerCall = 1;
};

RowFeed FeedOf(TBitmap& working, int32_t height) {
  RowFeed feed;
  // The stride tells the row order; a single row needs none. The codec only
  // reads the rows, so a picture shared with the image's bitmap is not copied.
  feed.First = working.ReadOnlyRowAddress(0);
  feed.Stride = height > 1 ? working.ReadOnlyRowAddress(1) - feed.First : 0;
  // Top-down rows lie one after another: the whole picture goes in one call.
  feed.RowsPerCall = feed.Stride > 0 && feed.Stride % 4 == 0 ? static_cast<JDIMENSION>(height) : 1;
  return feed;
}

void WriteRows(TJPEGCompressContext& context, const RowFeed& feed) {
  j_compress_ptr cinfo = context.Codec();
  std::vector<JSAMPROW> rows(feed.RowsPerCall);
  const uint8_t* current = feed.First;
  while (cinfo->next_scanline < cinfo->image_height) {
    const JDIMENSION count = std::min(feed.RowsPerCall, cinfo->image_height - cinfo->next_scanline);
    // The codec's row type is not const; it never writes through it.
    for (JDIMENSION k = 0; k < count; ++k)
      rows[k] = const_cast<uint8_t*>(current + static_cast<ptrdiff_t>(k) * feed.Stride);
    const JDIMENSION before = cinfo->next_scanline;
    Feed(context, rows.data(), count);
    current += static_cast<ptrdiff_t>(cinfo->next_scanline - before) * feed.Stride;
  }
}

void WriteBands(TJPEGCompressContext& context, TBandRows24& bands) {
  j_compress_ptr cinfo = context.Codec();
  const size_t rowBytes = static_cast<size_t>(3) * static_cast<size_t>(bands.Width());
  std::vector<JSAMPROW> rows(static_cast<size_t>(bands.BandRows()));
  while (cinfo->next_scanline < cinfo->image_height) {
    const JDIMENSION next = cinfo->next_scanline;
    const auto count = static_cast<int32_t>(
        std::min<JDIMENSION>(static_cast<JDIMENSION>(bands.BandRows()), cinfo->image_height - next));
    // The band is converted afresh for each call, so the codec must take all of it.
    uint8_t* band = bands.Rows(static_cast<int32_t>(next), count);
    for (int32_t k = 0; k < count; ++k) rows[static_cast<size_t>(k)] = band + rowBytes * static_cast<size_t>(k);
    Feed(context, rows.data(), static_cast<JDIMENSION>(count));
    if (cinfo->next_scanline != next + static_cast<JDIMENSION>(count)) throw EJPEG(JERR_CANT_SUSPEND);
  }
}

// The codec writes into the file, or into a new memory stream in the holder.
void InstallDestination(TJPEGCompressContext& context, TJPEGData& holder, TStream* file) {
  j_compress_ptr cinfo = context.Codec();
  holder.Data.reset();
  if (file != nullptr) {
    context.Run([&] { InstallFileDestination(cinfo, file); });
    return;
  }
  holder.Data = std::make_unique<TMemoryStream>();
  holder.Data->SetPosition(0);
  TMemoryStream* stream = holder.Data.get();
  context.Run([&] { InstallStreamDestination(cinfo, stream); });
}

// Where the codec's rows come from. The image's own bitmap stays untouched. A
// 24-bit picture is read where it lies, through a copy that shares it; any
// other is converted a band of rows at a time as the codec asks for them,
// never as a whole 24-bit copy.
struct TRowSource {
  std::unique_ptr<TBitmap> Working;  // keeps the rows of Feed alive
  RowFeed Feed;
  std::unique_ptr<TBandRows24> Bands;
};

TRowSource ChooseRowSource(TBitmap& bitmap) {
  TRowSource source;
  source.Working = std::make_unique<TBitmap>();
  source.Working->CopyFrom(&bitmap);
  if (source.Working->PixelDepth() == pd24Bit) {
    source.Feed = FeedOf(*source.Working, bitmap.Height());
  } else {
    source.Working.reset();
    // One of the codec's 16-row groups: the band is still in cache when the codec reads it.
    source.Bands = std::make_unique<TBandRows24>(bitmap, 16);
  }
  return source;
}

// What the codec is told about the picture, and how it compresses it.
struct TCompressSettings {
  int32_t Width = 0;
  int32_t Height = 0;
  int Quality = 0;
  bool Grayscale = false;
  bool Progressive = false;
};

void SetUpCodec(TJPEGCompressContext& context, const TCompressSettings& settings) {
  j_compress_ptr cinfo = context.Codec();
  cinfo->image_width = static_cast<JDIMENSION>(settings.Width);
  cinfo->image_height = static_cast<JDIMENSION>(settings.Height);
  // The rows hold blue, green, red; the codec reads them so, as they lie.
  cinfo->input_components = 3;
  cinfo->in_color_space = JCS_EXT_BGR;
  context.Run([&] {
    jpeg_set_defaults(cinfo);
    cinfo->dct_method = JDCT_FLOAT;
    jpeg_set_quality(cinfo, settings.Quality, TRUE);
  });
  if (settings.Grayscale) context.Run([&] { jpeg_set_colorspace(cinfo, JCS_GRAYSCALE); });
  // After the colour space, so a grayscale picture gets the one-component script.
  if (settings.Progressive) context.Run([&] { jpeg_simple_progression(cinfo); });
}

// Hands every row to the codec, once it has started.
void FeedRows(TJPEGCompressContext& context, TRowSource& source) {
  if (source.Bands == nullptr)
    WriteRows(context, source.Feed);
  else
    WriteBands(context, *source.Bands);
}

}  // namespace

void TJPEGImage::EncodeBitmap() { EncodeBitmapInto(nullptr); }

bool TJPEGImage::EncodeBitmapInto(TStream* file) {
  // A handler of this compression that compresses the same holder again would
  // free the stream the codec is writing into.
  if (holder_->Compressing) throw EInvalidGraphicOperation(SNestedJpegCompression);
  // Our own reference keeps the holder alive even if a progress handler gives
  // this image another picture meanwhile.
  const TSharedRef<TJPEGData> holder = holder_;
  const int32_t width = holder->Width, height = holder->Height;
  const bool grayscale = holder->Grayscale;
  auto restore = [&] {
    // Partial bytes are no JPEG file: drop them from the holder (and from every
    // image sharing it), so the next save compresses again.
    holder->Data.reset();
    holder->Width = width;
    holder->Height = height;
    holder->Grayscale = grayscale;
  };
  holder->Compressing = true;
  try {
    Compress(*holder, file);
  } catch (const EAbort&) {
    holder->Compressing = false;
    restore();
    if (holder_ == holder) NewImage();
    return false;
  } catch (...) {
    holder->Compressing = false;
    restore();
    throw;
  }
  holder->Compressing = false;
  // The bytes went to the file only: the holder stays as it was.
  if (file != nullptr) restore();
  return true;
}

void TJPEGImage::Compress(TJPEGData& holder, TStream* file) {
  TJPEGCompressContext context(this);
  InstallDestination(context, holder, file);
  // A picture without pixels gives an empty data stream.
  if (bitmap_ == nullptr || bitmap_->Width() == 0 || bitmap_->Height() == 0) return;

  TRowSource source = ChooseRowSource(*bitmap_);
  const TCompressSettings settings{bitmap_->Width(), bitmap_->Height(), compressionQuality_, grayscale_,
                                   progressiveEncoding_};
  holder.Width = settings.Width;
  holder.Height = settings.Height;
  if (settings.Grayscale) holder.Grayscale = true;
  SetUpCodec(context, settings);

  Progress(this, TProgressStage::psStarting, 0, false, TRect{}, std::string());
  try {
    context.Run([&] { jpeg_start_compress(context.Codec(), TRUE); });
    FeedRows(context, source);
    context.Run([&] { jpeg_finish_compress(context.Codec()); });
  } catch (...) {
    Progress(this, TProgressStage::psEnding, 0, false, TRect{}, std::string());
    throw;
  }
  Progress(this, TProgressStage::psEnding, 100, false, TRect{}, std::string());
}

}  // namespace picvert
