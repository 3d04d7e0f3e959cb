#pragma once
// A conversion that the test holds: it records which files started, on which
// thread, and how many bytes were converting at once; each file waits until
// the test lets it go, then really converts.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <mutex>
#include <set>
#include <thread>
#include <vector>

#include "app/batch/batch_run.h"
#include "app/batch/conversion_pool.h"

namespace picvert::testing {

class HeldConversions {
public:
  // Files not held convert at once.
  explicit HeldConversions(std::function<bool(int index)> held = [](int) { return true; }) : held_(std::move(held)) {}

  TConvertFile Convert() {
    return [this](const TConversionTask& task, std::string* reason) { return Run(task, reason); };
  }

  void Release(int index) {
    std::lock_guard lock(mutex_);
    released_.insert(index);
    changed_.notify_all();
  }
  void ReleaseAll() {
    std::lock_guard lock(mutex_);
    all_ = true;
    changed_.notify_all();
  }

  // Waits until what the test expects has happened; false when it never
  // does. The bound only keeps a broken pool from hanging the suite: every
  // file is then let go, so that the pool can be joined.
  bool WaitFor(const std::function<bool()>& done) {
    std::unique_lock lock(mutex_);
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    while (!done()) {
      lock.unlock();
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
      lock.lock();
      if (std::chrono::steady_clock::now() > deadline) {
        all_ = true;
        changed_.notify_all();
        return false;
      }
    }
    return true;
  }
  bool WaitStarted(size_t count) {
    return WaitFor([&] { return started_.size() >= count; });
  }

  // Read under the lock, or once the pool is gone.
  std::vector<int> Started() {
    std::lock_guard lock(mutex_);
    return started_;
  }
  size_t StartedCount() const { return started_.size(); }  // inside WaitFor only
  std::vector<std::thread::id> Threads() {
    std::lock_guard lock(mutex_);
    return threads_;
  }
  uint64_t MostBytesAtOnce() {
    std::lock_guard lock(mutex_);
    return mostBytes_;
  }

private:
  bool Run(const TConversionTask& task, std::string* reason) {
    const uint64_t bytes = PeakConversionBytes(task);
    {
      std::unique_lock lock(mutex_);
      started_.push_back(task.Index);
      threads_.push_back(std::this_thread::get_id());
      bytes_ += bytes;
      mostBytes_ = std::max(mostBytes_, bytes_);
      if (held_(task.Index)) changed_.wait(lock, [&] { return all_ || released_.count(task.Index) != 0; });
    }
    const bool converted = ConvertTask(task, reason);
    std::lock_guard lock(mutex_);
    bytes_ -= bytes;
    return converted;
  }

  std::function<bool(int)> held_;
  std::mutex mutex_;
  std::condition_variable changed_;
  std::set<int> released_;
  bool all_ = false;
  std::vector<int> started_;
  std::vector<std::thread::id> threads_;
  uint64_t bytes_ = 0, mostBytes_ = 0;
};

}  // namespace picvert::testing
