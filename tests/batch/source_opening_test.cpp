// A run opens each source once: the memory estimate reads the header from the
// same open file the conversion reads the picture from.
#include <gtest/gtest.h>
#include <sys/inotify.h>
#include <unistd.h>

#include <chrono>
#include <cstdint>
#include <memory>
#include <vector>

#include "app/batch/batch_run.h"
#include "jpeg/jpeg_image.h"
#include "platform/system/folder_handle.h"
#include "tests/batch/recording_view.h"
#include "tests/support/bmp_writer.h"
#include "tests/support/temp_dir.h"

using namespace picvert;
using picvert::testing::BmpSpec;
using picvert::testing::RecordingView;
using picvert::testing::TempDir;
using picvert::testing::WriteBmp;

namespace {

// Counts the opens of one file, as the kernel reports them.
class OpenCounter {
public:
  explicit OpenCounter(const std::string& path) : fd_(inotify_init1(IN_NONBLOCK | IN_CLOEXEC)) {
    EXPECT_GE(fd_, 0);
    // Reads and closes are watched too: the kernel merges an event into an
    // identical one still unread, so two opens in a row would count as one.
    EXPECT_GE(inotify_add_watch(fd_, path.c_str(), IN_OPEN | IN_ACCESS | IN_CLOSE), 0);
  }
  ~OpenCounter() { close(fd_); }

  // The opens since the last call; the kernel queues an event before open returns.
  int Opens() {
    int opens = 0;
    alignas(inotify_event) char buffer[4096];
    for (ssize_t n; (n = read(fd_, buffer, sizeof buffer)) > 0;) {
      for (char* p = buffer; p < buffer + n;) {
        const auto* event = reinterpret_cast<const inotify_event*>(p);
        opens += (event->mask & IN_OPEN) != 0;
        p += sizeof(inotify_event) + event->len;
      }
    }
    return opens;
  }

private:
  int fd_;
};

class SourceOpening : public ::testing::Test {
protected:
  void SetUp() override { InitializeJpegUnit(); }
  void TearDown() override { FinalizeJpegUnit(); }
};

TEST_F(SourceOpening, ARunOpensEachSourceOnce) {
  TempDir dir;
  BmpSpec spec;
  spec.width = 5, spec.height = 3, spec.pixels.assign(15, 0x336699);
  dir.Write("a.bmp", WriteBmp(spec));
  OpenCounter counter(dir.File("a.bmp"));

  RecordingView view;
  view.folder = dir.Path();
  view.entries = {"a.bmp"};
  EXPECT_EQ(RunBatchConversion(view), 0);
  EXPECT_EQ(counter.Opens(), 1);

  // With the kept time too, which is taken from the open file.
  TConversionSettings settings;
  settings.KeepTimes = true;
  TPoolSettings poolSettings;
  poolSettings.Convert = ConvertTask;
  TConversionPool pool(std::move(poolSettings));
  pool.Submit({0, std::make_shared<TFolderHandle>(dir.Path()), "a.bmp", "a.JPG", nullptr, &settings});
  TFileOutcome outcome = TFileOutcome::Pending;
  for (int tries = 0; tries < 3000 && outcome == TFileOutcome::Pending; ++tries)
    outcome = pool.TakeResult(0, std::chrono::milliseconds(10)).Outcome;
  EXPECT_EQ(outcome, TFileOutcome::Converted);
  EXPECT_EQ(counter.Opens(), 1);
}

// The estimate reads the header as the reader does: a core header's sizes
// are unsigned 16-bit, a top-down height counts its rows, a header that can't
// be read promises nothing.
TEST(StatedPixelBytes, ComeFromTheReadersHeaderDescriptor) {
  TempDir dir;
  BmpSpec core;
  core.headerSize = 12, core.width = 3, core.height = 40000, core.pixels.assign(3 * 40000, 0);
  BmpSpec topDown;
  topDown.width = 7, topDown.height = -5, topDown.pixels.assign(35, 0);
  const std::vector<uint8_t> whole = WriteBmp(topDown);
  BmpSpec os2;
  os2.headerSize = 16, os2.width = 9, os2.height = 2, os2.pixels.assign(18, 0);
  struct Case {
    const char* name;
    std::vector<uint8_t> bytes;
    uint64_t expected;
  } cases[] = {
      {"core.bmp", WriteBmp(core), 3u * 40000u * 4u},
      {"topdown.bmp", WriteBmp(topDown), 7u * 5u * 4u},
      {"os2.bmp", WriteBmp(os2), 9u * 2u * 4u},
      {"cut.bmp", std::vector<uint8_t>(whole.begin(), whole.begin() + 30), 0},  // inside the header
      {"junk.bmp", std::vector<uint8_t>(100, 'j'), 0},
  };
  for (const Case& c : cases) {
    dir.Write(c.name, c.bytes);
    EXPECT_EQ(StatedPixelBytes(dir.File(c.name)), c.expected) << c.name;
  }
}

}  // namespace
