/*
 * Checks the picture format registry and the file search. The registry maps extensions to graphic
 * classes whatever the case or a leading dot, and removing a class also removes the classes
 * derived from it. FindFirst and FindNext list the entries that match a case-blind mask, flag
 * folders in Attr, and return names in the natural order that NaturalLess defines.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <random>

#include "platform/system/file_search.h"
#include "platform/system/graphic.h"
#include "tests/support/temp_dir.h"

using namespace picvert;

namespace {
// Derived names Base as its parent, so unregistering Base must also take out the "jpg" entry.
const TGraphicClass Base{"TBase", nullptr, nullptr};
const TGraphicClass Derived{"TDerived", &Base, nullptr};
const TGraphicClass Other{"TOther", nullptr, nullptr};
}  // namespace

TEST(PictureRegistry, LooksUpByExtensionAndRemovesDescendants) {
  TPicture::RegisterFileFormat("JPEG", "A", Base);
  TPicture::RegisterFileFormat("jpg", "A", Derived);
  TPicture::RegisterFileFormat("oth", "B", Other);
  EXPECT_EQ(TPicture::GraphicClassForExtension("jpeg"), &Base);
  EXPECT_EQ(TPicture::GraphicClassForExtension(".JPG"), &Derived);
  auto formats = TPicture::FileFormats();
  // FileFormats reports the extension in lower case even though it was registered as "JPEG".
  EXPECT_TRUE(std::any_of(formats.begin(), formats.end(), [](auto& f) { return f.Extension == "jpeg"; }));

  // Removes Base and, through the parent link, Derived, but leaves the unrelated Other.
  TPicture::UnregisterGraphicClass(Base);
  EXPECT_EQ(TPicture::GraphicClassForExtension("jpeg"), nullptr);
  EXPECT_EQ(TPicture::GraphicClassForExtension("jpg"), nullptr);
  EXPECT_EQ(TPicture::GraphicClassForExtension("oth"), &Other);
  // The registry is reached through static calls, so Other is removed here as well and the test
  // leaves no entries behind.
  TPicture::UnregisterGraphicClass(Other);
}

TEST(FileSearch, MasksIgnoreCase) {
  EXPECT_TRUE(MatchesMask("PHOTO.BMP", "*.bmp"));
  // A leading dot is an ordinary character to the mask, so hidden names still match "*.bmp".
  EXPECT_TRUE(MatchesMask(".hidden.bmp", "*.bmp"));
  EXPECT_FALSE(MatchesMask("photo.bmpx", "*.bmp"));
  // The literal ".bmp" in the mask must be present, so a bare "bmp" fails.
  EXPECT_FALSE(MatchesMask("bmp", "*.bmp"));
  EXPECT_TRUE(MatchesMask("a.b.bmp", "*.bmp"));
}

TEST(FileSearch, ListsMatchingEntriesWithAttributes) {
  picvert::testing::TempDir dir;
  dir.Write("A.BMP", {});
  dir.Write(".h.bmp", {});
  dir.Write("c.jpg", {});
  std::filesystem::create_directory(dir.File("x.bmp"));

  TFileSearch search;
  TSearchRec rec;
  std::vector<std::string> files, folders;
  for (bool ok = search.FindFirst(dir.Path() + "/*.bmp", faAnyFile, rec); ok; ok = search.FindNext(rec))
    (rec.Attr & faDirectory ? folders : files).push_back(rec.Name);
  std::sort(files.begin(), files.end());
  EXPECT_EQ(files, (std::vector<std::string>{".h.bmp", "A.BMP"}));
  EXPECT_EQ(folders, (std::vector<std::string>{"x.bmp"}));

  // A folder that doesn't exist gives false from FindFirst and no exception.
  EXPECT_FALSE(search.FindFirst(dir.Path() + "missing/*.bmp", faAnyFile, rec));
}

// Digit runs compare by value, so "a2" comes before "a10". Runs of equal value with more leading
// zeros come first ("a010b" before "a10b"), names that differ only in case put upper case first,
// and runs longer than 64 bits still compare by value.
TEST(FileSearch, NaturalOrderComparesDigitRunsByValueAndIgnoresCase) {
  // Each name sorts strictly before the next one.
  const std::vector<std::string> ordered = {
      "a.bmp", "A1.bmp", "a2.bmp", "a10.bmp", "a010b.bmp", "a10b.bmp", "B.bmp", "b.bmp", "b_1.bmp",
      "img9.bmp", "img10.bmp", "IMG_0009.bmp", "IMG_0101.bmp", "img_1000.bmp",
      "x99999999999999999999999.bmp", "x100000000000000000000000.bmp", "图片2.bmp", "图片10.bmp"};
  for (size_t i = 0; i + 1 < ordered.size(); ++i) {
    EXPECT_TRUE(NaturalLess(ordered[i], ordered[i + 1])) << ordered[i] << " < " << ordered[i + 1];
    EXPECT_FALSE(NaturalLess(ordered[i + 1], ordered[i])) << ordered[i + 1] << " !< " << ordered[i];
  }
  EXPECT_FALSE(NaturalLess("same.bmp", "same.bmp"));
}

TEST(FileSearch, ReturnsEntriesInNaturalOrder) {
  picvert::testing::TempDir dir;
  // Enough names that the file system's own order is a shuffle.
  std::vector<std::string> expected;
  // Odd numbers take "img_" and even numbers take "IMG_", so the expected order holds only if case
  // is ignored and digits compare as numbers.
  for (int i = 1; i <= 300; ++i) expected.push_back((i % 2 ? "img_" : "IMG_") + std::to_string(i) + ".bmp");
  // Made in a shuffled order too, as some file systems list by creation.
  std::vector<std::string> shuffled = expected;
  // The fixed seed gives the same creation order on every run.
  std::shuffle(shuffled.begin(), shuffled.end(), std::mt19937(7));
  for (const auto& name : shuffled) dir.Write(name, {});

  TFileSearch search;
  TSearchRec rec;
  std::vector<std::string> found;
  for (bool ok = search.FindFirst(dir.Path() + "/*.bmp", faAnyFile, rec); ok; ok = search.FindNext(rec))
    found.push_back(rec.Name);
  EXPECT_EQ(found, expected);
  // Once the list is used up, further FindNext calls keep returning false.
  EXPECT_FALSE(search.FindNext(rec));
}
