#include "app/batch/conversion_pool.h"

#include <unistd.h>

#include <algorithm>
#include <cstdlib>

#include "app/batch/batch_run.h"
#include "platform/folder_handle.h"
#include "platform/pixel_services.h"
#include "platform/streams.h"

namespace picvert {

namespace {

uint32_t LittleEndian(const uint8_t* p, int bytes) {
  uint32_t v = 0;
  for (int i = bytes - 1; i >= 0; --i) v = v << 8 | p[i];
  return v;
}

}  // namespace

uint64_t StatedPixelBytes(const std::string& path) {
  const auto [folderPath, name] = TFolderHandle::Split(path);
  return StatedPixelBytes(TFolderHandle(folderPath), name);
}

uint64_t StatedPixelBytes(const TFolderHandle& folder, const std::string& name) {
  uint8_t header[26] = {};
  try {
    TFileStream file(folder, name, TFileMode::fmOpenReadShareDenyWrite);
    if (file.Read(header, sizeof header) != static_cast<int64_t>(sizeof header)) return 0;
  } catch (...) {
    return 0;  // the conversion itself will say what is wrong
  }
  if (header[0] != 'B' || header[1] != 'M') return 0;
  uint64_t width, height;
  if (LittleEndian(header + 14, 4) == 12) {  // the old core header: 16-bit sizes
    width = LittleEndian(header + 18, 2);
    height = LittleEndian(header + 20, 2);
  } else {
    width = static_cast<uint64_t>(std::abs(static_cast<int64_t>(static_cast<int32_t>(LittleEndian(header + 18, 4)))));
    height = static_cast<uint64_t>(std::abs(static_cast<int64_t>(static_cast<int32_t>(LittleEndian(header + 22, 4)))));
  }
  return width * height * 4;
}

int TConversionPool::DefaultWorkers() { return static_cast<int>(std::max(1u, std::thread::hardware_concurrency())); }

uint64_t TConversionPool::DefaultPixelBudget() {
  const long pages = ::sysconf(_SC_PHYS_PAGES), pageSize = ::sysconf(_SC_PAGE_SIZE);
  const uint64_t half = pages > 0 && pageSize > 0 ? static_cast<uint64_t>(pages) * static_cast<uint64_t>(pageSize) / 2
                                                  : uint64_t{1} << 31;
  return std::min<uint64_t>(half, static_cast<uint64_t>(PixelStoreLimit()));
}

TConversionPool::TConversionPool(int workers, uint64_t pixelBudget) : budget_(pixelBudget) {
  workers_.reserve(static_cast<size_t>(std::max(1, workers)));
  for (int i = 0; i < std::max(1, workers); ++i) workers_.emplace_back([this](std::stop_token st) { Work(st); });
}

TConversionPool::~TConversionPool() {
  Stop();
  for (auto& w : workers_) w.request_stop();
  changed_.notify_all();
  workers_.clear();  // joins
}

void TConversionPool::Submit(TConversionTask task) {
  {
    std::lock_guard lock(mutex_);
    if (stopping_) {
      results_[task.Index] = {TFileOutcome::Dropped, {}};
    } else {
      queue_.push_back(std::move(task));
    }
  }
  changed_.notify_all();
}

void TConversionPool::Refuse(int index, std::string reason) {
  {
    std::lock_guard lock(mutex_);
    results_[index] = {TFileOutcome::Failed, std::move(reason)};
  }
  changed_.notify_all();
}

void TConversionPool::Stop() {
  {
    std::lock_guard lock(mutex_);
    stopping_ = true;
    for (const TConversionTask& task : queue_) results_[task.Index] = {TFileOutcome::Dropped, {}};
    queue_.clear();
  }
  changed_.notify_all();
}

TFileResult TConversionPool::TakeResult(int index, std::chrono::milliseconds timeout) {
  std::unique_lock lock(mutex_);
  changed_.wait_for(lock, timeout, [&] { return results_.count(index) != 0; });
  auto it = results_.find(index);
  if (it == results_.end()) return {};
  TFileResult result = std::move(it->second);
  results_.erase(it);
  return result;
}

void TConversionPool::Work(std::stop_token stop) {
  for (;;) {
    TConversionTask task;
    {
      std::unique_lock lock(mutex_);
      if (!changed_.wait(lock, stop, [&] { return !queue_.empty(); })) return;
      task = std::move(queue_.front());
      queue_.pop_front();
    }
    const uint64_t bytes = StatedPixelBytes(*task.Folder, task.Source);
    {
      std::unique_lock lock(mutex_);
      // One picture alone always goes, however large: the pixel store refuses what is too big.
      changed_.wait(lock, stop, [&] { return stopping_ || filesInFlight_ == 0 || bytesInFlight_ + bytes <= budget_; });
      if (stopping_ || stop.stop_requested()) {
        results_[task.Index] = {TFileOutcome::Dropped, {}};
        changed_.notify_all();
        continue;
      }
      bytesInFlight_ += bytes;
      ++filesInFlight_;
    }
    std::string reason;
    const bool converted = ConvertBitmapFile(*task.Folder, task.Source, task.Output, &reason);
    {
      std::lock_guard lock(mutex_);
      bytesInFlight_ -= bytes;
      --filesInFlight_;
      results_[task.Index] = {converted ? TFileOutcome::Converted : TFileOutcome::Failed, std::move(reason)};
    }
    changed_.notify_all();
  }
}

}  // namespace picvert
