/*
 * Checks the codec's stream destination and error manager against fake streams. ShortStream takes
 * bytes up to a budget and records each requested size, and RaisingStream throws from every write.
 * Compression drives a raw codec run of a noise picture through RunCodecStep. That returns false
 * when the codec fails, with the codec's code left in error.pub.msg_code, or with the stream's own
 * exception in error.pending.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <vector>

#include "jpeg/error_manager.h"
#include "jpeg/stream_destination.h"
#include "platform/system/exceptions.h"
#include "platform/system/streams.h"

namespace picvert {
namespace {

// Takes bytes up to a budget, then fewer than it is given; records each write's size.
class ShortStream : public TStream {
public:
  explicit ShortStream(int64_t budget) : budget_(budget) {}
  int64_t Read(void*, int64_t) override { return 0; }
  // Once the budget runs out, a write returns fewer bytes than asked: with a budget of 100, a
  // 4096-byte write returns 100 and every later one returns 0.
  int64_t Write(const void*, int64_t count) override {
    writes.push_back(count);
    const int64_t taken = std::min(count, budget_);
    budget_ -= taken;
    return taken;
  }
  int64_t Seek(int64_t, TSeekOrigin) override { return 0; }
  void SetSize(int64_t) override {}
  std::vector<int64_t> writes;

private:
  int64_t budget_;
};

class RaisingStream : public ShortStream {
public:
  RaisingStream() : ShortStream(0) {}
  // Throws before recording anything, so writes stays empty.
  int64_t Write(const void*, int64_t) override { throw EWriteError(); }
};

struct Compression {
  TJPEGErrorManager error;
  jpeg_compress_struct cinfo;
  std::vector<uint8_t> pixels;
  int width, height;

  Compression(int w, int h) : width(w), height(h) {
    std::memset(&cinfo, 0, sizeof cinfo);
    cinfo.err = InitErrorManager(error);
    pixels.resize(static_cast<size_t>(w) * h * 3);
    // A fixed-seed generator makes every Compression of one size produce the same pixels and
    // output, which lets one run measure the total size that another run's budget is based on.
    uint32_t noise = 12345;  // noise compresses badly: several buffers' worth
    for (uint8_t& p : pixels) {
      noise = noise * 1103515245u + 12345u;
      p = static_cast<uint8_t>(noise >> 16);
    }
  }
  ~Compression() { jpeg_destroy_compress(&cinfo); }

  // True when the whole picture went through; the codec code is in error.pub.msg_code otherwise.
  bool Run(TStream& stream) {
    // Every codec call sits inside the step, so RunCodecStep catches a codec error from any of
    // them.
    auto step = [&] {
      jpeg_create_compress(&cinfo);
      InstallStreamDestination(&cinfo, &stream);
      cinfo.image_width = static_cast<JDIMENSION>(width);
      cinfo.image_height = static_cast<JDIMENSION>(height);
      cinfo.input_components = 3;
      // The rows are read as blue, green, red triples; for noise the order only changes which
      // bytes are which.
      cinfo.in_color_space = JCS_EXT_BGR;
      jpeg_set_defaults(&cinfo);
      jpeg_start_compress(&cinfo, TRUE);
      while (cinfo.next_scanline < cinfo.image_height) {
        JSAMPROW row = pixels.data() + static_cast<size_t>(cinfo.next_scanline) * width * 3;
        jpeg_write_scanlines(&cinfo, &row, 1);
      }
      jpeg_finish_compress(&cinfo);
    };
    return RunCodecStep(error, step);
  }
};

// Every write except the last is a whole 4096-byte buffer; the last one carries the remaining 1 to
// 4096 bytes.
TEST(StreamDestination, WritesWholeBuffersThenTheRest) {
  Compression c(128, 128);
  ShortStream stream(1 << 30);
  ASSERT_TRUE(c.Run(stream));
  ASSERT_GE(stream.writes.size(), 2u) << "the picture should need more than one buffer";
  for (size_t i = 0; i + 1 < stream.writes.size(); ++i) EXPECT_EQ(stream.writes[i], 4096);
  EXPECT_GT(stream.writes.back(), 0);
  EXPECT_LE(stream.writes.back(), 4096);
}

TEST(StreamDestination, AStreamThatTakesFewerBytesIsCode37) {
  int64_t total = 0;
  {
    Compression c(128, 128);
    ShortStream stream(1 << 30);
    ASSERT_TRUE(c.Run(stream));
    for (int64_t n : stream.writes) total += n;
  }
  // A total that is not a multiple of 4096 ensures that the final write is a shorter piece.
  ASSERT_NE(total % 4096, 0) << "the picture needs a last, shorter piece";
  struct Case {
    const char* name;
    int64_t budget;
  };
  // A full buffer that doesn't go through, and the last, shorter piece that doesn't.
  for (const Case& k : {Case{"full buffer", 100}, Case{"last piece", total - 1}, Case{"nothing", 0}}) {
    // A budget of 100 fails the first full buffer, total - 1 fails only the final piece, and 0
    // fails the first write; each must end with code 37 and no pending exception.
    Compression c(128, 128);
    ShortStream stream(k.budget);
    EXPECT_FALSE(c.Run(stream)) << k.name;
    EXPECT_EQ(c.error.pub.msg_code, 37) << k.name;
    EXPECT_EQ(c.error.pending, nullptr);
    if (k.budget == total - 1) {
      // The last recorded write is the final short piece, so that is where this failure came from.
      EXPECT_EQ(stream.writes.back(), total % 4096) << "it was term_destination's write";
    }
  }
}

// An exception thrown by the stream is kept in pending, not turned into a codec code, so it can be
// rethrown as the original EWriteError.
TEST(StreamDestination, TheStreamsOwnExceptionIsCarriedPastTheCodec) {
  Compression c(8, 8);
  RaisingStream stream;
  EXPECT_FALSE(c.Run(stream));
  ASSERT_NE(c.error.pending, nullptr);
  EXPECT_THROW(std::rethrow_exception(c.error.pending), EWriteError);
}

// Emitting a warning (level -1) and outputting a message leave num_warnings at 3; reset then
// zeroes the counters and clears both message tables.
TEST(ErrorManager, WarningsAreSilentAndResetClearsTheCounters) {
  TJPEGErrorManager manager;
  jpeg_error_mgr* err = InitErrorManager(manager);
  jpeg_compress_struct cinfo;
  std::memset(&cinfo, 0, sizeof cinfo);
  cinfo.err = err;
  err->num_warnings = 3;
  err->msg_code = 7;
  (*err->emit_message)(reinterpret_cast<j_common_ptr>(&cinfo), -1);
  (*err->output_message)(reinterpret_cast<j_common_ptr>(&cinfo));
  EXPECT_EQ(err->num_warnings, 3);
  (*err->reset_error_mgr)(reinterpret_cast<j_common_ptr>(&cinfo));
  EXPECT_EQ(err->num_warnings, 0);
  EXPECT_EQ(err->msg_code, 0);
  EXPECT_EQ(err->trace_level, 0);
  EXPECT_EQ(err->jpeg_message_table, nullptr);
  EXPECT_EQ(err->addon_message_table, nullptr);
}

}  // namespace
}  // namespace picvert
