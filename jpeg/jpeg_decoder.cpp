// The decompression driver: decodes the holder's JPEG data into the image's
// bitmap with the image's decoding settings.
#include <algorithm>
#include <memory>
#include <vector>

#include <jerror.h>

#include "graphics/bitmap.h"
#include "jpeg/codec_context.h"
#include "jpeg/jpeg_image.h"
#include "jpeg/stream_source.h"
#include "platform/system/streams.h"

namespace picvert {

namespace {

// 20 of the 256 entries stay free for the system's own colours.
constexpr int kQuantisedColors = 236;

// The codec's colour map as a palette. Its components lie in the order of
// the output pixels: blue, green, red, or a single gray.
TPaletteHandle PaletteFromColorMap(j_decompress_ptr cinfo) {
  const int count = std::min(cinfo->actual_number_of_colors, 256);
  if (cinfo->colormap == nullptr || count <= 0) return nullptr;
  std::vector<uint32_t> block(1 + static_cast<size_t>(count));  // header, then one 4-byte entry each
  auto* log = reinterpret_cast<LOGPALETTE*>(block.data());
  log->palVersion = 0x300;
  log->palNumEntries = static_cast<uint16_t>(count);
  auto* entries = reinterpret_cast<PALETTEENTRY*>(block.data() + 1);
  const bool gray = cinfo->out_color_components == 1;
  for (int i = 0; i < count; ++i) {
    const JSAMPLE blue = cinfo->colormap[0][i];
    entries[i].peRed = gray ? blue : cinfo->colormap[2][i];
    entries[i].peGreen = gray ? blue : cinfo->colormap[1][i];
    entries[i].peBlue = blue;
    entries[i].peFlags = 0;
  }
  return TPaletteHandle(CreatePalette(log));
}

// How the decoding settings shape the codec's output, and what the final
// pass of a progressive display restores.
struct TOutputPlan {
  bool Buffered = false;  // each scan shown as it arrives
  bool GrayOut = false;
  J_DCT_METHOD FinalDct = JDCT_FLOAT;
  J_DITHER_MODE FinalDither = JDITHER_FS;
  boolean FinalTwoPass = FALSE;
};

}  // namespace

// One decoding of a holder's data into a bitmap, step by step; the steps share
// the codec, the bitmap and the plan of the output.
class TJPEGDecoding {
public:
  TJPEGDecoding(TJPEGImage& image, TBitmap& bitmap, TJPEGData& holder, uint64_t generation)
      : image_(image), bitmap_(bitmap), holder_(holder), generation_(generation),
        context_(&image, &bitmap, generation), cinfo_(context_.Codec()) {}

  void Run() {
    ReadHeader();
    PlanOutput();
    bitmap_.SetPixelDepth(image_.pixelFormat_ == jf8Bit || plan_.GrayOut ? pd8Bit : pd24Bit);
    try {
      image_.Progress(&image_, TProgressStage::psStarting, 0, false, TRect{}, std::string());
    } catch (const EAbort&) {
      return;  // a cancel before anything began: the bitmap stays empty
    }

    bool completed = false;
    try {
      if (image_.bitmapGeneration_ != generation_) throw EAbort();  // the handler took the picture away
      generatePalette_ = !UseGivenPalette();
      StartDecompress();
      ReadPicture();
      completed = true;
    } catch (const EAbort&) {
      // A cancel keeps the rows decoded so far.
    } catch (...) {
      try {
        ReportEnd(0);
      } catch (...) {
        // The first failure is the one to report.
      }
      throw;
    }
    try {
      ReportEnd(completed ? 100 : 0);
    } catch (const EAbort&) {
      // A cancel at the very end keeps what was decoded.
    }
  }

private:
  void ReadHeader() {
    j_decompress_ptr cinfo = cinfo_;
    TMemoryStream* data = holder_.Data.get();
    context_.Run([&] {
      InstallStreamSource(cinfo, data);
      jpeg_read_header(cinfo, TRUE);
    });
  }

  // Scale, smoothing, colour space, colour reduction and passes, from the image's settings.
  void PlanOutput() {
    j_decompress_ptr cinfo = cinfo_;
    cinfo->scale_num = 1;
    cinfo->scale_denom = 1u << std::min<unsigned>(image_.scale_, jsEighth);
    cinfo->do_block_smoothing = image_.smoothing_ ? TRUE : FALSE;
    // The float DCT is our choice for quality, as in compression; the codec's default may differ.
    cinfo->dct_method = JDCT_FLOAT;
    // Blue first: rows go straight into the bitmap. One-component data bound
    // for 8 bits stays gray: the colour reduction would otherwise see expanded
    // greys and spend its palette on colours that never occur. A palette handed
    // in is a colour table, which gray output can't map onto.
    const bool grayData = cinfo->jpeg_color_space == JCS_GRAYSCALE && cinfo->num_components == 1;
    const bool grayEightBit = grayData && image_.pixelFormat_ == jf8Bit && image_.tempPalette_ == nullptr;
    cinfo->out_color_space = image_.grayscale_ || grayEightBit ? JCS_GRAYSCALE : JCS_EXT_BGR;
    if (image_.pixelFormat_ == jf8Bit || image_.grayscale_) {
      cinfo->quantize_colors = TRUE;
      cinfo->desired_number_of_colors = kQuantisedColors;
    }
    if (image_.performance_ == jpBestSpeed) {
      cinfo->dct_method = JDCT_IFAST;
      cinfo->two_pass_quantize = FALSE;
      cinfo->dither_mode = JDITHER_ORDERED;
    }
    plan_.FinalDct = cinfo->dct_method;
    plan_.FinalDither = cinfo->dither_mode;
    plan_.FinalTwoPass = cinfo->two_pass_quantize;
    plan_.Buffered = image_.progressiveDisplay_ && jpeg_has_multiple_scans(cinfo);
    if (plan_.Buffered) {
      // The passes shown on the way are quick; the last one gets the chosen quality.
      cinfo->buffered_image = TRUE;
      cinfo->enable_2pass_quant = plan_.FinalTwoPass;
      cinfo->dct_method = JDCT_IFAST;
      cinfo->two_pass_quantize = FALSE;
      cinfo->dither_mode = JDITHER_ORDERED;
    }
    plan_.GrayOut = cinfo->out_color_space == JCS_GRAYSCALE;
  }

  // Maps the colours onto the palette handed to the image, when there is one
  // to use; false when the codec is to make its own colour map.
  bool UseGivenPalette() {
    if (image_.tempPalette_ == nullptr) return false;
    if (image_.pixelFormat_ != jf8Bit) {
      image_.tempPalette_.reset();
      return false;
    }
    // Gray output can't use a colour table: the codec makes its own gray one.
    if (plan_.GrayOut) return false;
    HPALETTE palette = image_.tempPalette_.get();
    std::vector<PALETTEENTRY> entries(256);
    const int count = std::clamp(GetPaletteEntries(palette, 0, 256, entries.data()), 0, 256);
    if (count == 0) return false;
    j_decompress_ptr cinfo = cinfo_;
    context_.Run([&] {
      JSAMPARRAY map = (*cinfo->mem->alloc_sarray)(reinterpret_cast<j_common_ptr>(cinfo), JPOOL_IMAGE,
                                                   static_cast<JDIMENSION>(count), 3);
      for (int i = 0; i < count; ++i) {
        map[2][i] = entries[i].peRed;
        map[1][i] = entries[i].peGreen;
        map[0][i] = entries[i].peBlue;
      }
      cinfo->colormap = map;
      cinfo->actual_number_of_colors = count;
    });
    bitmap_.SetPalette(palette);
    return true;
  }

  void StartDecompress() {
    j_decompress_ptr cinfo = cinfo_;
    // The bitmap is sized before the codec allocates for the picture: a stated
    // size too large for a pixel store fails here, not after the codec has
    // taken gigabytes for a progressive picture's coefficients.
    context_.Run([&] { jpeg_calc_output_dimensions(cinfo); });
    bitmap_.SetSize(static_cast<int32_t>(cinfo->output_width), static_cast<int32_t>(cinfo->output_height));
    context_.Run([&] { jpeg_start_decompress(cinfo); });

    const auto height = static_cast<int32_t>(cinfo->output_height);
    uint8_t* const first = bitmap_.RowAddress(0);
    stride_ = height > 1 ? bitmap_.RowAddress(1) - first : 0;
    // A bitmap sized here is bottom-up, so its rows go one per call.
    rowsPerCall_ = stride_ > 0 && stride_ % 4 == 0
                       ? std::max<JDIMENSION>(1, static_cast<JDIMENSION>(cinfo->rec_outbuf_height))
                       : 1;
    rows_.resize(rowsPerCall_);
  }

  // Every output pass: with a progressive display the scans as they arrive,
  // then the final pass with the chosen quality.
  void ReadPicture() {
    j_decompress_ptr cinfo = cinfo_;
    if (plan_.Buffered) {
      ShowScans();
      cinfo->dct_method = plan_.FinalDct;
      cinfo->dither_mode = plan_.FinalDither;
      if (plan_.FinalTwoPass) {
        cinfo->two_pass_quantize = TRUE;
        // A new colour map for the final pass, unless it is the palette handed in.
        if (generatePalette_) cinfo->colormap = nullptr;
      }
      context_.Run([&] { jpeg_start_output(cinfo, cinfo->input_scan_number); });
    }
    if ((!plan_.Buffered || plan_.FinalTwoPass) && cinfo->colormap != nullptr && generatePalette_) ApplyColorMap();
    ReadPass();
    if (plan_.Buffered) context_.Run([&] { jpeg_finish_output(cinfo); });
    context_.Run([&] { jpeg_finish_decompress(cinfo); });
  }

  void ShowScans() {
    j_decompress_ptr cinfo = cinfo_;
    bool passDone = false;
    for (;;) {
      int status = 0;
      context_.Run([&] { status = jpeg_consume_input(cinfo); });
      if (status == JPEG_REACHED_EOI) return;
      context_.Run([&] { jpeg_start_output(cinfo, cinfo->input_scan_number); });
      if (!passDone && cinfo->colormap != nullptr && generatePalette_) ApplyColorMap();
      ReadPass();
      context_.Run([&] { jpeg_finish_output(cinfo); });
      passDone = true;
    }
  }

  // Reads the rest of the current output pass, top row first.
  void ReadPass() {
    j_decompress_ptr cinfo = cinfo_;
    TJPEGProgressRecord& record = context_.ProgressRecord();
    while (cinfo->output_scanline < cinfo->output_height) {
      const JDIMENSION count = std::min(rowsPerCall_, cinfo->output_height - cinfo->output_scanline);
      // Asked afresh each time: the bitmap makes its store its own first, should anyone share it.
      uint8_t* current = bitmap_.RowAddress(static_cast<int32_t>(cinfo->output_scanline));
      record.TargetBits = bitmap_.Image().Section.dsBm.bmBits;
      for (JDIMENSION k = 0; k < count; ++k) rows_[k] = current + static_cast<ptrdiff_t>(k) * stride_;
      JDIMENSION got = 0;
      context_.Run([&] { got = jpeg_read_scanlines(cinfo, rows_.data(), count); });
      if (got == 0) throw EJPEG(JERR_CANT_SUSPEND);  // a source that never suspends: can't happen
    }
  }

  void ApplyColorMap() {
    TPaletteHandle palette = PaletteFromColorMap(cinfo_);
    if (palette == nullptr) return;
    bitmap_.SetPalette(palette.get());
    image_.PaletteModified = true;
  }

  void ReportEnd(uint8_t percent) {
    image_.Progress(&image_, TProgressStage::psEnding, percent, image_.PaletteModified, TRect{}, std::string());
    if (image_.PaletteModified) image_.Changed(&image_);
  }

  TJPEGImage& image_;
  TBitmap& bitmap_;
  TJPEGData& holder_;
  const uint64_t generation_;
  TJPEGDecompressContext context_;
  const j_decompress_ptr cinfo_;
  TOutputPlan plan_;
  bool generatePalette_ = true;
  ptrdiff_t stride_ = 0;
  JDIMENSION rowsPerCall_ = 1;
  std::vector<JSAMPROW> rows_;
};

TBitmap& TJPEGImage::DecodedBitmap() {
  // A progress handler that gave this image another picture ended the
  // decoding with none: decode the new picture, but not without end.
  for (int attempt = 0; attempt < 2 && bitmap_ == nullptr; ++attempt) Decode();
  if (bitmap_ == nullptr) throw EAbort();
  return *bitmap_;
}

void TJPEGImage::Decode() {
  if (bitmap_ != nullptr) return;
  ReplaceBitmap(std::make_unique<TBitmap>());
  const uint64_t generation = bitmapGeneration_;
  // Neither pixels nor data, or data of no bytes: the picture is empty.
  if (holder_->Data == nullptr || holder_->Data->Size() == 0) return;
  // Our own reference keeps the data alive should a progress handler give
  // this image another picture meanwhile.
  const TSharedRef<TJPEGData> holder = holder_;
  try {
    DecodeInto(bitmap_.get(), *holder, generation);
  } catch (...) {
    // Half a picture must not pass for the data's: the next demand decodes again.
    if (bitmapGeneration_ == generation) ReplaceBitmap(nullptr);
    throw;
  }
}

void TJPEGImage::DecodeInto(TBitmap* bitmap, TJPEGData& holder, uint64_t generation) {
  TJPEGDecoding(*this, *bitmap, holder, generation).Run();
}

}  // namespace picvert
