// Times the stages of one conversion inside one process: reading the BMP, the
// conversion to 24 bits, compression alone (the lower bound: the codec on rows
// already in memory), the compression driver on a loaded bitmap and the whole
// ConvertBitmapFile.
#include <benchmark/benchmark.h>
#include <jpeglib.h>

#include <cstdio>
#include <map>
#include <memory>
#include <string>

#include "app/batch/batch_run.h"
#include "bench/corpus.h"
#include "graphics/bitmap.h"
#include "jpeg/jpeg_image.h"
#include "platform/system/streams.h"
#include "tests/support/bmp_writer.h"
#include "tests/support/temp_dir.h"

using namespace picvert;
using picvert::testing::BmpSpec;

namespace {

// The indexed kinds show the indexed picture; indexed-24bit is that picture's
// own colours in a 24-bit file, the one they compare with.
enum Kind { k24Bit, k8Bit, k16Bit, kRle8, kSmall24Bit, k32Bit, kIndexed24Bit };
const char* const kNames[] = {"24bit", "8bit", "16bit-565", "rle8", "small-24bit", "32bit", "indexed-24bit"};

const std::vector<uint8_t>& FileOf(Kind kind) {
  static std::map<Kind, std::vector<uint8_t>> files;
  auto it = files.find(kind);
  if (it != files.end()) return it->second;
  const bool small = kind == kSmall24Bit;
  const int32_t w = small ? 320 : 4000, h = small ? 240 : 3000;
  BmpSpec s;
  s.width = w;
  s.height = h;
  auto picture = bench::PhotoLikePicture(w, h, 1);
  switch (kind) {
    case k24Bit:
    case kSmall24Bit:
      s.pixels = std::move(picture);
      break;
    case k32Bit:
      s.bitCount = 32;
      s.pixels = std::move(picture);
      break;
    case kIndexed24Bit: {
      const auto palette = bench::IndexedPalette();
      for (uint32_t index : bench::ToIndices(picture)) s.pixels.push_back(palette[index]);
      break;
    }
    case k16Bit:
      s.bitCount = 16;
      s.compression = BI_BITFIELDS;
      s.masks = {0xF800, 0x07E0, 0x001F};
      s.pixels = std::move(picture);
      break;
    case k8Bit:
    case kRle8:
      s.bitCount = 8;
      s.compression = kind == kRle8 ? BI_RLE8 : BI_RGB;
      s.colors = bench::IndexedPalette();
      s.pixels = bench::ToIndices(picture);
      break;
  }
  return files[kind] = picvert::testing::WriteBmp(s);
}

TMemoryStream* StreamOf(Kind kind) {
  static std::map<Kind, std::unique_ptr<TMemoryStream>> streams;
  auto& s = streams[kind];
  if (!s) {
    s = std::make_unique<TMemoryStream>();
    const auto& bytes = FileOf(kind);
    s->WriteBuffer(bytes.data(), static_cast<int64_t>(bytes.size()));
  }
  return s.get();
}

void BM_ReadBmp(benchmark::State& state) {
  const Kind kind = static_cast<Kind>(state.range(0));
  TMemoryStream* stream = StreamOf(kind);
  for (auto _ : state) {
    TBitmap bitmap;
    bitmap.KeepCompressedFile = false;  // as a conversion reads
    stream->SetPosition(0);
    bitmap.ReadBmpStream(*stream);
    benchmark::DoNotOptimize(bitmap.Width());
  }
  state.SetLabel(kNames[kind]);
}

void BM_ConvertTo24Bit(benchmark::State& state) {
  const Kind kind = static_cast<Kind>(state.range(0));
  TMemoryStream* stream = StreamOf(kind);
  TBitmap loaded;
  stream->SetPosition(0);
  loaded.ReadBmpStream(*stream);
  for (auto _ : state) {
    TBitmap working;
    working.CopyFrom(&loaded);
    working.SetPixelDepth(pd24Bit);
    benchmark::DoNotOptimize(working.RowAddress(0));
  }
  state.SetLabel(kNames[kind]);
}

// The codec alone, fed the 24-bit rows of a loaded bitmap, writing to memory.
void BM_CompressAlone(benchmark::State& state) {
  const Kind kind = static_cast<Kind>(state.range(0));
  TMemoryStream* stream = StreamOf(kind);
  TBitmap bitmap;
  stream->SetPosition(0);
  bitmap.ReadBmpStream(*stream);
  bitmap.SetPixelDepth(pd24Bit);
  const int32_t h = bitmap.Height();
  std::vector<JSAMPROW> rows(static_cast<size_t>(h));
  for (int32_t y = 0; y < h; ++y) rows[static_cast<size_t>(y)] = bitmap.RowAddress(y);
  for (auto _ : state) {
    jpeg_compress_struct cinfo;
    jpeg_error_mgr jerr;
    cinfo.err = jpeg_std_error(&jerr);
    jpeg_create_compress(&cinfo);
    unsigned char* out = nullptr;
    unsigned long outSize = 0;
    jpeg_mem_dest(&cinfo, &out, &outSize);
    cinfo.image_width = static_cast<JDIMENSION>(bitmap.Width());
    cinfo.image_height = static_cast<JDIMENSION>(h);
    cinfo.input_components = 3;
    cinfo.in_color_space = JCS_EXT_BGR;
    jpeg_set_defaults(&cinfo);
    cinfo.dct_method = JDCT_FLOAT;
    jpeg_set_quality(&cinfo, 90, TRUE);
    jpeg_start_compress(&cinfo, TRUE);
    while (cinfo.next_scanline < cinfo.image_height)
      jpeg_write_scanlines(&cinfo, &rows[cinfo.next_scanline], cinfo.image_height - cinfo.next_scanline);
    jpeg_finish_compress(&cinfo);
    jpeg_destroy_compress(&cinfo);
    benchmark::DoNotOptimize(outSize);
    std::free(out);
  }
  state.SetLabel(kNames[kind]);
}

// The compression driver alone on a loaded bitmap, writing to memory: a
// picture that is not 24-bit is converted band by band on the way.
void BM_EncodeLoaded(benchmark::State& state) {
  const Kind kind = static_cast<Kind>(state.range(0));
  TMemoryStream* stream = StreamOf(kind);
  TBitmap loaded;
  stream->SetPosition(0);
  loaded.ReadBmpStream(*stream);
  for (auto _ : state) {
    TJPEGImage jpeg;
    jpeg.CopyFrom(&loaded);
    TMemoryStream out;
    jpeg.SaveToStream(out);
    benchmark::DoNotOptimize(out.Size());
  }
  state.SetLabel(kNames[kind]);
}

void BM_ConvertBitmapFile(benchmark::State& state) {
  const Kind kind = static_cast<Kind>(state.range(0));
  picvert::testing::TempDir dir;
  dir.Write("photo.bmp", FileOf(kind));
  const std::string output = dir.File("photo.JPG");
  for (auto _ : state) {
    // Each conversion writes a new file, as a first run over a folder does; an
    // overwritten file is flushed by the file system on close.
    state.PauseTiming();
    std::remove(output.c_str());
    state.ResumeTiming();
    if (!ConvertBitmapFile(dir.File("photo.bmp"), output)) state.SkipWithError("conversion failed");
  }
  state.SetLabel(kNames[kind]);
}

}  // namespace

BENCHMARK(BM_ReadBmp)->DenseRange(k24Bit, kSmall24Bit)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_ConvertTo24Bit)->DenseRange(k8Bit, kRle8)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_CompressAlone)->Arg(k24Bit)->Arg(kSmall24Bit)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_EncodeLoaded)->DenseRange(k24Bit, kIndexed24Bit)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_ConvertBitmapFile)->DenseRange(k24Bit, kIndexed24Bit)->Unit(benchmark::kMillisecond);

int main(int argc, char** argv) {
  InitializeJpegUnit();
  benchmark::Initialize(&argc, argv);
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  FinalizeJpegUnit();
  return 0;
}
