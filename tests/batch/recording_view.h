/*
 * Stands in for the batch window: it hands a run the test's folder and entry names, and appends
 * each log line, message, progress text and running flag to a vector in call order. Each
 * ProcessMessages call runs onPump, so a test can act mid-run, and StopRequested answers with
 * stop.
 */
#pragma once
// A batch view that records what a run does to the window's state, for the
// run's tests.
#include <gtest/gtest.h>

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "app/batch/batch_run.h"

namespace picvert::testing {

// Records what a run does to the window's state.
class RecordingView : public TBatchView {
public:
  std::string folder;
  std::vector<std::string> entries;
  std::vector<std::string> log, messages, progress;
  // Stays -1 until the run calls SelectEntry.
  int selected = -1;
  std::vector<bool> running;
  std::function<void(RecordingView&)> onPump;
  bool stop = false;

  std::string FolderText() override { return folder; }
  int EntryCount() override { return static_cast<int>(entries.size()); }
  std::string Entry(int i) override {
    // The expectation names the overrun; at() still throws, and so does a negative index once
    // cast.
    EXPECT_LT(i, EntryCount()) << "read past the end of the list";
    return entries.at(static_cast<size_t>(i));
  }
  void AppendLog(const std::string& line) override { log.push_back(line); }
  void SetProgressText(const std::string& text) override { progress.push_back(text); }
  void SelectEntry(int i) override { selected = i; }
  void ProcessMessages() override {
    // With no onPump set, a pump does nothing.
    if (onPump) onPump(*this);
  }
  void ShowMessage(const std::string& text) override { messages.push_back(text); }
  void SetRunning(bool r) override { running.push_back(r); }
  bool StopRequested() override { return stop; }
};

// Takes more than four bytes, starting with FF D8 and ending with FF D9.
inline bool IsJpeg(const std::vector<uint8_t>& bytes) {
  return bytes.size() > 4 && bytes[0] == 0xFF && bytes[1] == 0xD8 && bytes[bytes.size() - 2] == 0xFF &&
         bytes.back() == 0xD9;
}

}  // namespace picvert::testing
