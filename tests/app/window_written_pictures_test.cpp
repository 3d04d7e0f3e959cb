// The start button's run writes each source's picture, read back with the
// codec's own decoder.
#include "jpeg/jpeg_image.h"
#include "tests/app/window_fixture.h"
#include "tests/support/temp_dir.h"
#include "tests/support/written_jpeg.h"

using namespace picvert;
using namespace picvert::testing;

namespace {

class WindowWrittenPictures : public MainWindowTest {
protected:
  // The JPEG unit is finalized here, before the base fixture's destructor drops the form and
  // restores the previous desktop.
  WindowWrittenPictures() { InitializeJpegUnit(); }
  ~WindowWrittenPictures() override { FinalizeJpegUnit(); }
  TempDir dir;
};

}  // namespace

TEST_F(WindowWrittenPictures, EachOutputHoldsItsSourcesPicture) {
  const auto pictures = ModelPictures();
  form->EditPath->SetText(dir.Path());
  for (const auto& p : pictures) {
    dir.Write(p.Name, WriteBmp(p.Spec));
    form->ListBox2->Items().Add(p.Name);
  }

  form->Button3->Click();

  EXPECT_EQ(form->Memo1->Lines().ToVector(), (std::vector<std::string>{"开始转换!", "批量转换结束！"}));
  // Each output name drops the source's last four characters and adds ".JPG". An empty difference
  // means the decoded picture matches its model.
  for (const auto& p : pictures)
    EXPECT_EQ(DifferenceFromModel(dir.Read(p.Name.substr(0, p.Name.size() - 4) + ".JPG"), p.Spec), "") << p.Name;
}
