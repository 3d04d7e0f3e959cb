// The real picvert-batch under the limits a system may set: no thread to
// spare, and an address space that holds one large picture but not two.
#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <fstream>

#include "tests/cli/run_program.h"
#include "tests/support/bmp_writer.h"
#include "tests/support/temp_dir.h"

using namespace picvert::testing;

namespace {

const std::string kBatch = PICVERT_BATCH_PATH;

#if defined(__SANITIZE_THREAD__) || defined(__SANITIZE_ADDRESS__)
constexpr bool kSanitized = true;
#else
constexpr bool kSanitized = false;
#endif

std::string Folder(const TempDir& dir) {
  std::string p = dir.Path();
  p.pop_back();
  return p;
}

// A 24-bit picture of one colour, written row by row: the test's own memory
// stays small however large the file.
void WritePlainBmp(const std::string& path, int32_t width, int32_t height) {
  const uint32_t stride = (static_cast<uint32_t>(width) * 3 + 3) & ~3u;
  const uint32_t pixels = stride * static_cast<uint32_t>(height);
  std::vector<uint8_t> header(54, 0);
  auto put = [&](size_t at, uint32_t v, int bytes) {
    for (int i = 0; i < bytes; ++i) header[at + static_cast<size_t>(i)] = static_cast<uint8_t>(v >> (8 * i));
  };
  header[0] = 'B';
  header[1] = 'M';
  put(2, 54 + pixels, 4);
  put(10, 54, 4);
  put(14, 40, 4);
  put(18, static_cast<uint32_t>(width), 4);
  put(22, static_cast<uint32_t>(height), 4);
  put(26, 1, 2);
  put(28, 24, 2);
  put(34, pixels, 4);
  std::ofstream out(path, std::ios::binary);
  out.write(reinterpret_cast<const char*>(header.data()), 54);
  const std::vector<char> row(stride, static_cast<char>(0x5A));
  for (int32_t y = 0; y < height; ++y) out.write(row.data(), static_cast<std::streamsize>(row.size()));
  ASSERT_TRUE(out.good()) << path;
}

std::string Quoted(const std::string& text) { return "'" + text + "'"; }

}  // namespace

// Root is exempt from the process limit, so the program runs as a user id of
// its own, which no other process has: the limit of one leaves it no thread.
TEST(BatchUnderLimits, ConvertsEveryFileWhenNoWorkerThreadCanStart) {
  TempDir dir;
  std::vector<uint8_t> small;
  {
    BmpSpec spec;
    spec.width = 6;
    spec.height = 5;
    spec.pixels.assign(30, 0x102030);
    small = WriteBmp(spec);
  }
  for (const char* name : {"a.bmp", "b.bmp", "c.bmp"}) dir.Write(name, small);
  std::vector<std::string> args{"/usr/bin/prlimit", "--nproc=1"};
  if (geteuid() == 0) {
    ASSERT_EQ(chmod(Folder(dir).c_str(), 0777), 0);
    const std::string uid = std::to_string(200000 + getpid() % 100000);
    args.insert(args.end(), {"/usr/bin/setpriv", "--reuid=" + uid, "--regid=" + uid, "--clear-groups"});
  }
  args.insert(args.end(), {kBatch, "--jobs", "4", Folder(dir)});
  // The leak checker needs a thread of its own at the exit, which the limit refuses.
  ProgramEnv env;
  if (kSanitized) env.Set.push_back({"ASAN_OPTIONS", "detect_leaks=0:abort_on_error=1"});
  const ProgramResult r = RunProgram(args, env);
  EXPECT_EQ(r.Status, 0) << r.Err;
  EXPECT_EQ(r.Out, "开始转换!\n1/3\n2/3\n3/3\n批量转换结束！\n");
  for (const char* output : {"a.JPG", "b.JPG", "c.JPG"}) EXPECT_TRUE(dir.Exists(output)) << output;
}

// Two pictures of 72 MB of pixels each under a limit that holds the program
// and one of them with room to spare, but not both: they convert in turn.
TEST(BatchUnderLimits, PicturesThatFitTheAddressSpaceOnlyAloneConvertInTurn) {
  if (kSanitized) GTEST_SKIP() << "a sanitizer's shadow memory does not fit under an address-space limit";
  TempDir dir;
  WritePlainBmp(dir.File("one.bmp"), 6000, 4000);
  WritePlainBmp(dir.File("two.bmp"), 6000, 4000);
  const ProgramResult r =
      RunProgram({"/bin/sh", "-c",
                  "ulimit -s 8192 && ulimit -v 135000 && exec " + Quoted(kBatch) + " --quiet --verbose --jobs 2 " +
                      Quoted(Folder(dir))});
  EXPECT_EQ(r.Status, 0) << r.Err;
  EXPECT_EQ(r.Out, "批量转换结束！\n");
  EXPECT_TRUE(dir.Exists("one.JPG"));
  EXPECT_TRUE(dir.Exists("two.JPG"));
}
