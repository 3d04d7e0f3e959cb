/*
 * Checks how a TJPEGImage filled from a bitmap by CopyFrom writes its JPEG file through
 * SaveToJpegFile and CompressToJpegFile. Each test saves into a TempDir and compares the file's
 * bytes with the fixture's JpegBytes or with a decoded picture. A Watch counts compressions and
 * change events, which shows whether the codec ran. The failure tests first fill the target with
 * kOldContent. They then make the save fail through a path that cannot be opened, a codec error, a
 * cancelling progress handler or a FileSizeCap, and check that an existing file keeps its bytes
 * and that no new or partial file is left.
 */
#include <gtest/gtest.h>

#include <filesystem>

#include "jpeg/jpeg_image.h"
#include "jpeg/stream_destination.h"
#include "platform/system/exceptions.h"
#include "platform/system/streams.h"
#include "platform/system/sysutils.h"
#include "tests/jpeg/jpeg_fixtures.h"
#include "tests/support/file_size_cap.h"
#include "tests/support/temp_dir.h"

namespace picvert {
namespace {

using testing::Gradient;
using testing::MakeBitmap;
using testing::SolidBitmap;
using testing::TempDir;

// Counts compressions (psStarting) and change notifications of an image.
struct Watch {
  // Only psStarting events are counted, so one compression counts once however many running or
  // ending events it reports.
  int compressions = 0;
  int changes = 0;
  // The lambdas replace any handlers the image already had and capture this, so the Watch must
  // stay where it is and outlive every call on the image that can fire them.
  explicit Watch(TJPEGImage& image) {
    image.OnProgress = [this](TGraphic*, TProgressStage stage, uint8_t, bool, const TRect&, const std::string&) {
      if (stage == TProgressStage::psStarting) ++compressions;
    };
    image.OnChange = [this](TGraphic*) { ++changes; };
  }
};

// Text mixed with a zero and small binary bytes, so that a file that was truncated or only partly
// overwritten compares unequal to it.
const std::vector<uint8_t> kOldContent = {'o', 'l', 'd', ' ', 'c', 'o', 'n', 't', 'e', 'n', 't', 0, 1, 2, 3};

// The second save must reuse the data the first one compressed: one compression, and no change
// event or Modified flag from saving.
TEST(SaveToJpegFile, WritesTheJpegBytesOnceCompressedAndTheSameAgain) {
  TempDir dir;
  auto bitmap = MakeBitmap(30, 20, Gradient);
  TJPEGImage image;
  image.CopyFrom(bitmap.get());
  Watch watch(image);

  image.SaveToJpegFile(dir.File("a.jpg"));
  image.SaveToJpegFile(dir.File("b.jpg"));
  const auto first = dir.Read("a.jpg");
  EXPECT_EQ(first, dir.Read("b.jpg"));
  // The file holds exactly the bytes the image keeps, and those decode without error.
  EXPECT_EQ(first, testing::JpegBytes(image));
  EXPECT_EQ(testing::DecodeJpeg(first).Error, "");
  EXPECT_EQ(watch.compressions, 1);
  EXPECT_EQ(watch.changes, 0);
  EXPECT_FALSE(image.Modified);
}

// CopyFrom of a new bitmap must drop the JPEG data made for the old one (Data is null again), so
// the next save compresses anew, giving two compressions and a 24 x 8 file.
TEST(SaveToJpegFile, ASecondBitmapDropsTheFirstPicturesData) {
  TempDir dir;
  auto red = SolidBitmap(16, 16, 0xFF0000);
  auto blue = SolidBitmap(24, 8, 0x0000FF);
  TJPEGImage image;
  Watch watch(image);
  image.CopyFrom(red.get());
  image.SaveToJpegFile(dir.File("red.jpg"));
  image.CopyFrom(blue.get());
  EXPECT_EQ(image.Image().Data, nullptr);
  image.SaveToJpegFile(dir.File("blue.jpg"));

  EXPECT_EQ(watch.compressions, 2);
  const auto decoded = testing::DecodeJpeg(dir.Read("blue.jpg"));
  EXPECT_EQ(decoded.Width, 24);
  EXPECT_EQ(decoded.Height, 8);
  EXPECT_GT(decoded.Samples[2], 200);  // blue
  EXPECT_LT(decoded.Samples[0], 20);
}

// Covers an image that was never filled and one filled from a 0 x 7 bitmap; neither throws, both
// truncate the file to zero bytes without compressing, and afterwards the image reports itself as
// not empty.
TEST(SaveToJpegFile, PictureWithoutPixelsWritesAZeroByteFile) {
  TempDir dir;
  auto zero = std::make_unique<TBitmap>();
  zero->SetPixelDepth(pd24Bit);
  zero->SetSize(0, 7);
  // The null entry skips CopyFrom, which leaves a default-constructed image.
  for (TBitmap* source : {static_cast<TBitmap*>(nullptr), zero.get()}) {
    TJPEGImage image;
    if (source) image.CopyFrom(source);
    Watch watch(image);
    // The target is filled first, so an empty result proves truncation and not just a file that
    // was never written.
    dir.Write("empty.jpg", kOldContent);
    EXPECT_NO_THROW(image.SaveToJpegFile(dir.File("empty.jpg")));
    EXPECT_TRUE(dir.Read("empty.jpg").empty());
    EXPECT_FALSE(image.Empty());
    image.SaveToJpegFile(dir.File("again.jpg"));
    EXPECT_TRUE(dir.Read("again.jpg").empty());
    EXPECT_EQ(watch.compressions, 0);
    EXPECT_EQ(watch.changes, 0);
  }
}

// A 100000-byte file is far longer than an 8 x 8 JPEG, so byte equality shows that the save
// truncates rather than overwrites in place.
TEST(SaveToJpegFile, ReplacesTheWholeContentOfALongerFile) {
  TempDir dir;
  dir.Write("out.jpg", std::vector<uint8_t>(100000, 0xAB));
  auto bitmap = SolidBitmap(8, 8, 0x00FF00);
  TJPEGImage image;
  image.CopyFrom(bitmap.get());
  image.SaveToJpegFile(dir.File("out.jpg"));
  EXPECT_EQ(dir.Read("out.jpg"), testing::JpegBytes(image));
}

// Three targets that cannot be opened for writing: a file inside a missing directory, a file held
// exclusively, and the directory itself. Each must throw EFCreateError before any compression and
// leave Data null.
TEST(SaveToJpegFile, AFileThatCannotBeOpenedStopsBeforeCompressing) {
  TempDir dir;
  auto bitmap = SolidBitmap(8, 8, 0x00FF00);
  dir.Write("locked.jpg", kOldContent);
  // The exclusive stream stays open for the whole test, so every open of locked.jpg in the loop
  // fails.
  TFileStream holder(dir.File("locked.jpg"), TFileMode::fmOpenOrCreateExclusive);

  struct Case {
    std::string path;
  };
  for (const Case& c : {Case{dir.File("missing/out.jpg")}, Case{dir.File("locked.jpg")}, Case{dir.Path()}}) {
    TJPEGImage image;
    image.CopyFrom(bitmap.get());
    Watch watch(image);
    try {
      image.SaveToJpegFile(c.path);
      ADD_FAILURE() << c.path << " was created";
    } catch (const EFCreateError& e) {
      // Only the prefix up to the path and its full stop is compared; the text after it is not
      // checked.
      const std::string expected =
          "Cannot create file \"" + std::filesystem::path(c.path).lexically_normal().string() + "\". ";
      EXPECT_EQ(std::string(e.what()).substr(0, expected.size()), expected);
    }
    EXPECT_EQ(watch.compressions, 0) << c.path;
    EXPECT_EQ(image.Image().Data, nullptr);
  }
  EXPECT_EQ(dir.Read("locked.jpg"), kOldContent);
  // The missing parent directory is not created by the failed save.
  EXPECT_FALSE(dir.Exists("missing"));
}

// The width is one the codec rejects, so the file is already open when compression throws EJPEG;
// the existing target must keep its bytes and the new one must not appear.
TEST(SaveToJpegFile, AFailedCompressionKeepsAnExistingFileAndLeavesNoNewOne) {
  TempDir dir;
  auto tooWide = SolidBitmap(65501, 1, 0x808080);
  dir.Write("existing.jpg", kOldContent);
  for (const std::string name : {"existing.jpg", "new.jpg"}) {
    TJPEGImage image;
    image.CopyFrom(tooWide.get());
    EXPECT_THROW(image.SaveToJpegFile(dir.File(name)), EJPEG);
  }
  EXPECT_EQ(dir.Read("existing.jpg"), kOldContent);
  EXPECT_FALSE(dir.Exists("new.jpg"));

  // Through the framework's own file save too.
  TJPEGImage image;
  image.CopyFrom(tooWide.get());
  // Going through the TGraphic reference tests the framework's own SaveToFile entry, not just the
  // JPEG-specific method.
  TGraphic& graphic = image;
  EXPECT_THROW(graphic.SaveToFile(dir.File("existing.jpg")), EJPEG);
  EXPECT_EQ(dir.Read("existing.jpg"), kOldContent);
}

// EAbort thrown from OnProgress counts as a cancel: SaveToJpegFile returns normally, yet leaves an
// existing file as it was and creates no new one.
TEST(SaveToJpegFile, ACancelledCompressionWritesNothing) {
  TempDir dir;
  auto bitmap = MakeBitmap(16, 16, Gradient);
  dir.Write("existing.jpg", kOldContent);
  for (const std::string name : {"existing.jpg", "new.jpg"}) {
    TJPEGImage image;
    image.CopyFrom(bitmap.get());
    // The handler throws on the first event of any stage, so compression stops as soon as it
    // starts.
    image.OnProgress = [](TGraphic*, TProgressStage, uint8_t, bool, const TRect&, const std::string&) {
      throw EAbort();
    };
    EXPECT_NO_THROW(image.SaveToJpegFile(dir.File(name)));
  }
  EXPECT_EQ(dir.Read("existing.jpg"), kOldContent);
  EXPECT_FALSE(dir.Exists("new.jpg"));
}

// A single-row picture must encode and decode at 40 x 1 without a codec error.
TEST(SaveToJpegFile, OneRowPictureSaves) {
  TempDir dir;
  auto bitmap = SolidBitmap(40, 1, 0xFF0000);
  TJPEGImage image;
  image.CopyFrom(bitmap.get());
  image.SaveToJpegFile(dir.File("row.jpg"));
  const auto decoded = testing::DecodeJpeg(dir.Read("row.jpg"));
  EXPECT_EQ(decoded.Error, "");
  EXPECT_EQ(decoded.Width, 40);
  EXPECT_EQ(decoded.Height, 1);
}

// With compression already done, the only failure can come from the capped file write. It must
// surface as EWriteError with the stream's message and leave the same traces as a codec failure.
TEST(SaveToJpegFile, AShortWriteIsAnErrorAndKeepsAnExistingFile) {
  TempDir dir;
  auto bitmap = MakeBitmap(64, 64, Gradient);
  dir.Write("existing.jpg", kOldContent);
  for (const std::string name : {"existing.jpg", "new.jpg"}) {
    TJPEGImage image;
    image.CopyFrom(bitmap.get());
    testing::JpegBytes(image);  // compress first: the cap must only meet the file write
    // The cap lasts until the end of each loop pass.
    testing::FileSizeCap cap(1000);
    try {
      image.SaveToJpegFile(dir.File(name));
      ADD_FAILURE() << "a short write passed for " << name;
    } catch (const EWriteError& e) {
      EXPECT_STREQ(e.what(), "Stream write error");
    }
  }
  EXPECT_EQ(dir.Read("existing.jpg"), kOldContent);
  EXPECT_FALSE(dir.Exists("new.jpg"));
  // Exactly one entry, existing.jpg: neither attempt leaves a temporary or partial file behind.
  EXPECT_EQ(std::distance(std::filesystem::directory_iterator(dir.Path()), {}), 1) << "no partial file left";
}

// Noise compresses badly: its JPEG spans several of the file writer's pieces.
uint32_t Noise(int32_t x, int32_t y) {
  // Multiplies each coordinate by its own odd constant, xors them, folds the high bits down and
  // multiplies again; the result's low 24 bits are used as an RGB colour.
  uint32_t v = static_cast<uint32_t>(x) * 2654435761u ^ static_cast<uint32_t>(y) * 40503u;
  v ^= v >> 13;
  return (v * 2246822519u) & 0xFFFFFF;
}

// CompressToJpegFile streams the codec's output straight into the file. The image keeps no data
// but still knows its width, compresses exactly once, and the file matches SaveToJpegFile byte for
// byte.
TEST(CompressToJpegFile, WritesTheBytesOfSaveToJpegFileAndKeepsNoData) {
  TempDir dir;
  // Gradient gives a small file and Noise a large one, so both a short and a many-piece output are
  // compared.
  for (auto* pixel : {Gradient, Noise}) {
    auto bitmap = MakeBitmap(1100, 700, pixel);
    TJPEGImage streamed;
    streamed.CopyFrom(bitmap.get());
    Watch watch(streamed);
    streamed.CompressToJpegFile(dir.File("streamed.jpg"));
    EXPECT_EQ(streamed.Image().Data, nullptr);
    EXPECT_EQ(watch.compressions, 1);
    EXPECT_EQ(streamed.Width(), 1100);

    TJPEGImage kept;
    kept.CopyFrom(bitmap.get());
    kept.SaveToJpegFile(dir.File("kept.jpg"));
    EXPECT_EQ(dir.Read("streamed.jpg"), dir.Read("kept.jpg"));
    // An image that already holds its data writes that.
    kept.CompressToJpegFile(dir.File("again.jpg"));
    EXPECT_EQ(dir.Read("again.jpg"), dir.Read("kept.jpg"));
  }
  // After the loop, streamed.jpg holds the noise picture; being larger than two buffers shows that
  // the destination flushed several pieces.
  EXPECT_GT(dir.Read("streamed.jpg").size(), 2 * kFileDestinationBufferSize);
}

// Two failures in turn on the same image: a write cut short by a 300 KiB cap, then a cancel.
// Neither may disturb an existing file or leave any other.
TEST(CompressToJpegFile, AFailureOrACancelKeepsAnExistingFileAndLeavesNoOther) {
  TempDir dir;
  auto bitmap = MakeBitmap(1100, 700, Noise);
  dir.Write("existing.jpg", kOldContent);
  for (const std::string name : {"existing.jpg", "new.jpg"}) {
    TJPEGImage image;
    image.CopyFrom(bitmap.get());
    {
      // The disk fills up while the codec is writing.
      testing::FileSizeCap cap(300 * 1024);
      // The noise picture's JPEG must exceed the cap for this to throw, and the cap ends with
      // these braces, so the cancelled attempt below runs without it.
      try {
        image.CompressToJpegFile(dir.File(name));
        ADD_FAILURE() << "a short write passed for " << name;
      } catch (const EWriteError& e) {
        EXPECT_STREQ(e.what(), "Stream write error");
      }
    }
    image.OnProgress = [](TGraphic*, TProgressStage, uint8_t, bool, const TRect&, const std::string&) {
      throw EAbort();
    };
    // A cancel of a streamed compression returns normally, just as with SaveToJpegFile.
    EXPECT_NO_THROW(image.CompressToJpegFile(dir.File(name)));
  }
  EXPECT_EQ(dir.Read("existing.jpg"), kOldContent);
  EXPECT_FALSE(dir.Exists("new.jpg"));
  EXPECT_EQ(std::distance(std::filesystem::directory_iterator(dir.Path()), {}), 1) << "no partial file left";
}

}  // namespace
}  // namespace picvert
