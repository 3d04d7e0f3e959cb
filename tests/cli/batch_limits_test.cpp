// The real picvert-batch under the limits a system may set: no thread to spare.
#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include "tests/cli/run_program.h"
#include "tests/support/bmp_writer.h"
#include "tests/support/temp_dir.h"

using namespace picvert::testing;

namespace {

const std::string kBatch = PICVERT_BATCH_PATH;

std::string Folder(const TempDir& dir) {
  std::string p = dir.Path();
  p.pop_back();
  return p;
}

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
  const ProgramResult r = RunProgram(args);
  EXPECT_EQ(r.Status, 0) << r.Err;
  EXPECT_EQ(r.Out, "开始转换!\n1/3\n2/3\n3/3\n批量转换结束！\n");
  for (const char* output : {"a.JPG", "b.JPG", "c.JPG"}) EXPECT_TRUE(dir.Exists(output)) << output;
}
