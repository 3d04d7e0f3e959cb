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

struct PaletteDeleter {
  void operator()(PixelPalette* palette) const { DeleteObject(palette); }
};
using PalettePtr = std::unique_ptr<PixelPalette, PaletteDeleter>;

// The codec's colour map as a palette. Its components lie in the order of
// the output pixels: blue, green, red, or a single gray.
PalettePtr PaletteFromColorMap(j_decompress_ptr cinfo) {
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
  return PalettePtr(CreatePalette(log));
}

}  // namespace

TBitmap& TJPEGImage::DecodedBitmap() {
  // A progress handler that gave this image another picture ended the
  // decoding with none: decode the new picture, but not without end.
  for (int attempt = 0; attempt < 2 && bitmap_ == nullptr; ++attempt) Decode();
  if (bitmap_ == nullptr) throw EAbort();
  return *bitmap_;
}

void TJPEGImage::Decode() {
  if (bitmap_ != nullptr) return;
  ReplaceBitmap(new TBitmap);
  const uint64_t generation = bitmapGeneration_;
  TJPEGData* holder = holder_;
  // Neither pixels nor data, or data of no bytes: the picture is empty.
  if (holder->Data == nullptr || holder->Data->Size() == 0) return;
  TBitmap* bitmap = bitmap_;
  // Our own reference keeps the data alive should a progress handler give
  // this image another picture meanwhile.
  holder->Reference();
  try {
    DecodeInto(bitmap, *holder, generation);
  } catch (...) {
    holder->Release();
    // Half a picture must not pass for the data's: the next demand decodes again.
    if (bitmapGeneration_ == generation) ReplaceBitmap(nullptr);
    throw;
  }
  holder->Release();
}

void TJPEGImage::DecodeInto(TBitmap* bitmap, TJPEGData& holder, uint64_t generation) {
  TJPEGDecompressContext context(this, bitmap, generation);
  j_decompress_ptr cinfo = context.Codec();
  TMemoryStream* data = holder.Data;
  context.Run([&] {
    InstallStreamSource(cinfo, data);
    jpeg_read_header(cinfo, TRUE);
  });

  cinfo->scale_num = 1;
  cinfo->scale_denom = 1u << std::min<unsigned>(scale_, jsEighth);
  cinfo->do_block_smoothing = smoothing_ ? TRUE : FALSE;
  // The float DCT is our choice for quality, as in compression; the codec's default may differ.
  cinfo->dct_method = JDCT_FLOAT;
  // Blue first: rows go straight into the bitmap. One-component data bound
  // for 8 bits stays gray: the colour reduction would otherwise see expanded
  // greys and spend its palette on colours that never occur. A palette handed
  // in is a colour table, which gray output can't map onto.
  const bool grayData = cinfo->jpeg_color_space == JCS_GRAYSCALE && cinfo->num_components == 1;
  const bool grayEightBit = grayData && pixelFormat_ == jf8Bit && tempPalette_ == nullptr;
  cinfo->out_color_space = grayscale_ || grayEightBit ? JCS_GRAYSCALE : JCS_EXT_BGR;
  if (pixelFormat_ == jf8Bit || grayscale_) {
    cinfo->quantize_colors = TRUE;
    cinfo->desired_number_of_colors = kQuantisedColors;
  }
  if (performance_ == jpBestSpeed) {
    cinfo->dct_method = JDCT_IFAST;
    cinfo->two_pass_quantize = FALSE;
    cinfo->dither_mode = JDITHER_ORDERED;
  }
  const J_DCT_METHOD finalDct = cinfo->dct_method;
  const J_DITHER_MODE finalDither = cinfo->dither_mode;
  const boolean finalTwoPass = cinfo->two_pass_quantize;
  const bool buffered = progressiveDisplay_ && jpeg_has_multiple_scans(cinfo);
  if (buffered) {
    // The passes shown on the way are quick; the last one gets the chosen quality.
    cinfo->buffered_image = TRUE;
    cinfo->enable_2pass_quant = finalTwoPass;
    cinfo->dct_method = JDCT_IFAST;
    cinfo->two_pass_quantize = FALSE;
    cinfo->dither_mode = JDITHER_ORDERED;
  }
  const bool grayOut = cinfo->out_color_space == JCS_GRAYSCALE;
  bitmap->SetPixelDepth(pixelFormat_ == jf8Bit || grayOut ? pd8Bit : pd24Bit);

  try {
    Progress(this, TProgressStage::psStarting, 0, false, TRect{}, std::string());
  } catch (const EAbort&) {
    return;  // a cancel before anything began: the bitmap stays empty
  }

  bool completed = false;
  try {
    if (bitmapGeneration_ != generation) throw EAbort();  // the handler took the picture away

    bool generatePalette = true;
    if (tempPalette_ != nullptr) {
      if (pixelFormat_ != jf8Bit) {
        DeleteObject(tempPalette_);
        tempPalette_ = nullptr;
      } else if (!grayOut) {
        // Map the colours onto the palette the display already uses. Gray
        // output can't use a colour table: the codec makes its own gray one.
        std::vector<PALETTEENTRY> entries(256);
        const int count = std::clamp(GetPaletteEntries(tempPalette_, 0, 256, entries.data()), 0, 256);
        if (count > 0) {
          context.Run([&] {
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
          bitmap->SetPalette(tempPalette_);
          generatePalette = false;
        }
      }
    }

    // The bitmap is sized before the codec allocates for the picture: a stated
    // size too large for a pixel store fails here, not after the codec has
    // taken gigabytes for a progressive picture's coefficients.
    context.Run([&] { jpeg_calc_output_dimensions(cinfo); });
    bitmap->SetSize(static_cast<int32_t>(cinfo->output_width), static_cast<int32_t>(cinfo->output_height));
    context.Run([&] { jpeg_start_decompress(cinfo); });

    const auto height = static_cast<int32_t>(cinfo->output_height);
    uint8_t* const first = bitmap->RowAddress(0);
    const ptrdiff_t stride = height > 1 ? bitmap->RowAddress(1) - first : 0;
    // A bitmap sized here is bottom-up, so its rows go one per call.
    const JDIMENSION rowsPerCall =
        stride > 0 && stride % 4 == 0 ? std::max<JDIMENSION>(1, static_cast<JDIMENSION>(cinfo->rec_outbuf_height)) : 1;
    std::vector<JSAMPROW> rows(rowsPerCall);
    TJPEGProgressRecord& record = context.ProgressRecord();

    auto applyColorMap = [&] {
      PalettePtr palette = PaletteFromColorMap(cinfo);
      if (palette == nullptr) return;
      bitmap->SetPalette(palette.get());
      PaletteModified = true;
    };
    // Reads the rest of the current output pass, top row first.
    auto readRows = [&] {
      while (cinfo->output_scanline < cinfo->output_height) {
        const JDIMENSION count = std::min(rowsPerCall, cinfo->output_height - cinfo->output_scanline);
        // Asked afresh each time: the bitmap makes its store its own first, should anyone share it.
        uint8_t* current = bitmap->RowAddress(static_cast<int32_t>(cinfo->output_scanline));
        record.TargetBits = bitmap->Image().Section.dsBm.bmBits;
        for (JDIMENSION k = 0; k < count; ++k) rows[k] = current + static_cast<ptrdiff_t>(k) * stride;
        JDIMENSION got = 0;
        context.Run([&] { got = jpeg_read_scanlines(cinfo, rows.data(), count); });
        if (got == 0) throw EJPEG(JERR_CANT_SUSPEND);  // a source that never suspends: can't happen
      }
    };

    if (buffered) {
      bool passDone = false;
      for (;;) {
        int status = 0;
        context.Run([&] { status = jpeg_consume_input(cinfo); });
        if (status == JPEG_REACHED_EOI) break;
        context.Run([&] { jpeg_start_output(cinfo, cinfo->input_scan_number); });
        if (!passDone && cinfo->colormap != nullptr && generatePalette) applyColorMap();
        readRows();
        context.Run([&] { jpeg_finish_output(cinfo); });
        passDone = true;
      }
      cinfo->dct_method = finalDct;
      cinfo->dither_mode = finalDither;
      if (finalTwoPass) {
        cinfo->two_pass_quantize = TRUE;
        // A new colour map for the final pass, unless it is the palette handed in.
        if (generatePalette) cinfo->colormap = nullptr;
      }
      context.Run([&] { jpeg_start_output(cinfo, cinfo->input_scan_number); });
    }
    if ((!buffered || finalTwoPass) && cinfo->colormap != nullptr && generatePalette) applyColorMap();
    readRows();
    if (buffered) context.Run([&] { jpeg_finish_output(cinfo); });
    context.Run([&] { jpeg_finish_decompress(cinfo); });
    completed = true;
  } catch (const EAbort&) {
    // A cancel keeps the rows decoded so far.
  } catch (...) {
    try {
      Progress(this, TProgressStage::psEnding, 0, PaletteModified, TRect{}, std::string());
      if (PaletteModified) Changed(this);
    } catch (...) {
      // The first failure is the one to report.
    }
    throw;
  }
  try {
    Progress(this, TProgressStage::psEnding, completed ? 100 : 0, PaletteModified, TRect{}, std::string());
    if (PaletteModified) Changed(this);
  } catch (const EAbort&) {
    // A cancel at the very end keeps what was decoded.
  }
}

}  // namespace picvert
