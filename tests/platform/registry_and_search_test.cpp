/*
 * Checks that the picture registry finds a graphic class by extension in any case, with or without
 * a leading dot. It also checks that unregistering a class drops the formats of a class naming it
 * as parent. Last, it checks that file masks and folder searches ignore case and report folders
 * through their attributes.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>

#include "platform/file_search.h"
#include "platform/graphic.h"
#include "tests/support/temp_dir.h"

using namespace picvert;

namespace {
// Derived names Base in its second field. The first test expects Base's removal to drop Derived's
// extension too.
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
  // Registered as JPEG, the format is listed as jpeg.
  EXPECT_TRUE(std::any_of(formats.begin(), formats.end(), [](auto& f) { return f.Extension == "jpeg"; }));

  TPicture::UnregisterGraphicClass(Base);
  EXPECT_EQ(TPicture::GraphicClassForExtension("jpeg"), nullptr);
  EXPECT_EQ(TPicture::GraphicClassForExtension("jpg"), nullptr);
  EXPECT_EQ(TPicture::GraphicClassForExtension("oth"), &Other);
  // The registry outlives the test, so the class that was left is unregistered too.
  TPicture::UnregisterGraphicClass(Other);
}

TEST(FileSearch, MasksIgnoreCase) {
  EXPECT_TRUE(MatchesMask("PHOTO.BMP", "*.bmp"));
  // A name that starts with a dot still matches the star.
  EXPECT_TRUE(MatchesMask(".hidden.bmp", "*.bmp"));
  EXPECT_FALSE(MatchesMask("photo.bmpx", "*.bmp"));
  // The mask needs the dot, so a bare extension does not match.
  EXPECT_FALSE(MatchesMask("bmp", "*.bmp"));
  EXPECT_TRUE(MatchesMask("a.b.bmp", "*.bmp"));
}

TEST(FileSearch, ListsMatchingEntriesWithAttributes) {
  picvert::testing::TempDir dir;
  dir.Write("A.BMP", {});
  dir.Write(".h.bmp", {});
  dir.Write("c.jpg", {});
  // A folder named like a match is still listed and is told apart by faDirectory.
  std::filesystem::create_directory(dir.File("x.bmp"));

  TFileSearch search;
  TSearchRec rec;
  std::vector<std::string> files, folders;
  for (bool ok = search.FindFirst(dir.Path() + "/*.bmp", faAnyFile, rec); ok; ok = search.FindNext(rec))
    (rec.Attr & faDirectory ? folders : files).push_back(rec.Name);
  // Only the files are sorted, so the test does not rely on the order the search gives.
  std::sort(files.begin(), files.end());
  EXPECT_EQ(files, (std::vector<std::string>{".h.bmp", "A.BMP"}));
  EXPECT_EQ(folders, (std::vector<std::string>{"x.bmp"}));

  // A folder that does not exist makes FindFirst return false.
  EXPECT_FALSE(search.FindFirst(dir.Path() + "missing/*.bmp", faAnyFile, rec));
}
