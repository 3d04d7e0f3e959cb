#pragma once
// A desktop that records message boxes and desktop calls and answers the
// folder dialog from a script, and a fixture with a fresh main window.
#include <gtest/gtest.h>

#include <deque>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "app/folder_memory.h"
#include "app/uMain.h"
#include "platform/windowing/desktop.h"

namespace picvert::testing {

struct MessageRecord {
  std::string Text, Caption;
};

struct BrowseRecord {
  TForm* Owner;
  std::string Title, Root;
};

class RecordingDesktop : public TDesktop {
public:
  // Answers for the folder dialog, in order; nullopt is a cancel.
  std::deque<std::optional<std::string>> Answers;
  std::vector<MessageRecord> Messages;
  std::vector<BrowseRecord> Browses;
  std::vector<std::string> Opened;

  void MessageBox(const std::string& text, const std::string& caption) override {
    Messages.push_back({text, caption});
  }
  bool BrowseForFolder(TForm* owner, const std::string& title, const std::string& root,
                       std::string& folder) override {
    Browses.push_back({owner, title, root});
    folder.clear();
    if (Answers.empty()) {
      ADD_FAILURE() << "folder dialog opened without a scripted answer";
      return false;
    }
    auto answer = Answers.front();
    Answers.pop_front();
    if (!answer) return false;
    folder = *answer;
    return true;
  }
  bool Open(const std::string& text) override {
    Opened.push_back(text);
    return OpenSucceeds;
  }
  // False: as where no program to open anything is installed.
  bool OpenSucceeds = true;

  std::vector<std::string> MessageTexts() const {
    std::vector<std::string> out;
    for (auto& m : Messages) out.push_back(m.Text);
    return out;
  }
};

class MainWindowTest : public ::testing::Test {
protected:
  MainWindowTest() : previous_(SetDesktop(&desktop)), form(std::make_unique<TfrmPicvert>()) { RememberFolder(""); }
  ~MainWindowTest() override {
    form.reset();
    SetDesktop(previous_);
  }

  std::vector<std::string> ListNames() const { return form->ListBox2->Items().ToVector(); }

  RecordingDesktop desktop;

private:
  TDesktop* previous_;

protected:
  std::unique_ptr<TfrmPicvert> form;
};

}  // namespace picvert::testing
