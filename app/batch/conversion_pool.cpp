#include "app/batch/conversion_pool.h"

#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <exception>

#include "app/batch/memory_limits.h"
#include "graphics/bmp/bmp_headers.h"
#include "platform/system/folder_handle.h"
#include "platform/pixels/pixel_services.h"
#include "platform/system/streams.h"

namespace picvert {

namespace {

// Beside its pixels a conversion holds the codec, a band of 24-bit rows and
// the pixel store's alignment slack: a few MiB at most.
constexpr uint64_t kConversionOverhead = uint64_t{4} << 20;

// The source opened as the conversion opens it, or none when that fails
// (the conversion then opens it itself and says what is wrong).
std::unique_ptr<TFileStream> OpenSource(const TFolderHandle& folder, const std::string& name) {
  try {
    return std::make_unique<TFileStream>(folder, name, TFileMode::fmOpenReadShareDenyWrite);
  } catch (const std::exception&) {
    return nullptr;
  }
}

uint64_t PeakBytesOf(TStream* source) { return (source ? StatedPixelBytes(*source) : 0) + kConversionOverhead; }

}  // namespace

uint64_t StatedPixelBytes(const std::string& path) {
  const auto [folderPath, name] = TFolderHandle::Split(path);
  return StatedPixelBytes(TFolderHandle(folderPath), name);
}

uint64_t StatedPixelBytes(const TFolderHandle& folder, const std::string& name) {
  const std::unique_ptr<TFileStream> source = OpenSource(folder, name);
  return source ? StatedPixelBytes(*source) : 0;
}

uint64_t StatedPixelBytes(TStream& source) {
  BitmapDescriptor layout;
  if (!PeekBitmapDescriptor(source, layout)) return 0;
  const auto magnitude = [](int32_t v) { return static_cast<uint64_t>(std::abs(int64_t{v})); };
  return magnitude(layout.Width) * magnitude(layout.Rows) * 4;
}

uint64_t PeakConversionBytes(const TConversionTask& task) {
  return PeakBytesOf(OpenSource(*task.Folder, task.Source).get());
}

std::jthread StartSystemThread(std::function<void()> body) { return std::jthread(std::move(body)); }

int TConversionPool::DefaultWorkers() { return static_cast<int>(std::max(1u, std::thread::hardware_concurrency())); }

uint64_t TConversionPool::DefaultMemoryBudget(int workers) {
  const long pages = ::sysconf(_SC_PHYS_PAGES), pageSize = ::sysconf(_SC_PAGE_SIZE);
  const uint64_t half = pages > 0 && pageSize > 0 ? static_cast<uint64_t>(pages) * static_cast<uint64_t>(pageSize) / 2
                                                  : uint64_t{1} << 31;
  return std::min({half, static_cast<uint64_t>(PixelStoreLimit()), MemoryLeftUnderLimits(workers)});
}

TConversionPool::TConversionPool(TPoolSettings settings)
    : convert_(std::move(settings.Convert)), wantedWorkers_(std::max(1, settings.Workers)),
      threads_(std::max(wantedWorkers_, settings.Threads)), startThread_(std::move(settings.StartThread)),
      memoryBudget_(settings.MemoryBudget) {}

void TConversionPool::StartWorkers() {
  if (started_) return;
  started_ = true;
  // Before any worker allocates: a worker's first allocation is when it would take a heap of its own.
  const bool sharedHeap = ShareOneHeapUnderAddressLimit();
  // Reserved first: a thread that started must never be lost to a failed push.
  workers_.reserve(static_cast<size_t>(wantedWorkers_));
  for (int i = 0; i < wantedWorkers_; ++i) {
    try {
      workers_.push_back(startThread_([this] { Work(); }));
    } catch (const std::exception&) {
      break;  // the system gives no more threads: go on with those that started
    }
  }
  // Measured with the workers' stacks already in place; no file is queued
  // yet. Workers that share the one heap reserve none of their own.
  const uint64_t budget = memoryBudget_ ? *memoryBudget_ : DefaultMemoryBudget(sharedHeap ? 0 : StartedWorkers());
  std::lock_guard lock(mutex_);
  budget_ = budget;
}

TConversionPool::~TConversionPool() {
  Stop();
  {
    std::lock_guard lock(mutex_);
    closing_ = true;
  }
  workQueued_.notify_all();
  helpQueued_.notify_all();
  workers_.clear();  // joins
  helpers_.clear();
}

void TConversionPool::Enqueue(TQueued item) {
  StartWorkers();
  {
    std::lock_guard lock(mutex_);
    if (stopping_) {
      results_[item.Task.Index] = {TFileOutcome::Dropped, {}};
      if (item.Task.Index == awaited_) resultReady_.notify_one();
      return;
    }
    queue_.push_back(std::move(item));
  }
  workQueued_.notify_one();
}

void TConversionPool::Submit(TConversionTask task) { Enqueue({std::move(task), std::nullopt}); }

void TConversionPool::Refuse(int index, std::string reason) {
  TConversionTask task;
  task.Index = index;
  Enqueue({std::move(task), std::move(reason)});
}

void TConversionPool::Skip(int index) {
  // No one to wake: only the run's own thread, the caller, waits for results,
  // and waking the idle workers for each of thousands of skipped files would
  // cost more than the skipping.
  std::lock_guard lock(mutex_);
  results_[index] = {TFileOutcome::Converted, {}};
}

void TConversionPool::Stop() {
  std::lock_guard lock(mutex_);
  stopping_ = true;
  for (const TQueued& item : queue_) results_[item.Task.Index] = {TFileOutcome::Dropped, {}};
  queue_.clear();
  resultReady_.notify_one();
}

void TConversionPool::Reset() {
  std::unique_lock lock(mutex_);
  queue_.clear();
  // A file still converting would report into the next batch, or write after its run ended.
  draining_ = true;
  drained_.wait(lock, [&] { return taken_ == 0; });
  draining_ = false;
  results_.clear();
  stopping_ = false;
}

int TConversionPool::FilesWaitingForMemory() {
  std::lock_guard lock(mutex_);
  return waitingForMemory_;
}

TFileResult TConversionPool::TakeResult(int index, std::chrono::milliseconds timeout) {
  std::unique_lock lock(mutex_);
  if (workers_.empty()) {
    // Files are taken in order, so the front of the queue is the one asked for.
    if (results_.count(index) == 0 && !queue_.empty()) {
      TQueued item = std::move(queue_.front());
      queue_.pop_front();
      lock.unlock();
      TFileResult result = Handle(item);
      lock.lock();
      results_[item.Task.Index] = std::move(result);
    }
  } else {
    awaited_ = index;
    resultReady_.wait_for(lock, timeout, [&] { return results_.count(index) != 0; });
    awaited_ = -1;
  }
  auto it = results_.find(index);
  if (it == results_.end()) return {};
  TFileResult result = std::move(it->second);
  results_.erase(it);
  return result;
}

void TConversionPool::Work() {
  for (;;) {
    TQueued item;
    {
      std::unique_lock lock(mutex_);
      workQueued_.wait(lock, [&] { return closing_ || !queue_.empty() || !helps_.empty(); });
      if (!helps_.empty()) {
        Help(lock);
        continue;
      }
      if (queue_.empty()) return;
      item = std::move(queue_.front());
      queue_.pop_front();
      ++taken_;
    }
    // From here the file is in flight: a stop no longer drops it.
    Finish(item.Task.Index, Handle(item));
  }
}

std::function<void()> TConversionPool::LendIdleWorker(std::function<void()> work) {
  auto help = std::make_shared<THelp>();
  help->Work = std::move(work);
  {
    std::lock_guard lock(mutex_);
    // Only a thread with nothing to convert helps, and a thread of its own is
    // started for helping only while fewer than asked for convert: never do
    // more threads convert at once than were asked for.
    const int threads = static_cast<int>(workers_.size() + helpers_.size());
    const int busy = taken_ + helping_ + static_cast<int>(helps_.size());
    if (!queue_.empty() || workers_.empty() || (busy >= threads && threads >= threads_)) return {};
    if (busy >= threads && !StartHelper()) return {};
    helps_.push_back(help);
  }
  workQueued_.notify_all();
  helpQueued_.notify_all();
  return [this, help] {
    std::unique_lock lock(mutex_);
    if (!help->Started) {
      // No worker took it in time (a file came first): it runs here.
      helps_.erase(std::find(helps_.begin(), helps_.end(), help));
      lock.unlock();
      help->Work();
      return;
    }
    helpDone_.wait(lock, [&] { return help->Done; });
  };
}

bool TConversionPool::StartHelper() {
  try {
    helpers_.push_back(startThread_([this] {
      std::unique_lock lock(mutex_);
      for (;;) {
        helpQueued_.wait(lock, [&] { return closing_ || !helps_.empty(); });
        if (helps_.empty()) return;
        Help(lock);
      }
    }));
    return true;
  } catch (const std::exception&) {
    return false;  // no thread to be had: the piece is done in turn
  }
}

void TConversionPool::Help(std::unique_lock<std::mutex>& lock) {
  const std::shared_ptr<THelp> help = helps_.front();
  helps_.pop_front();
  help->Started = true;
  ++helping_;
  lock.unlock();
  help->Work();
  lock.lock();
  --helping_;
  help->Done = true;
  helpDone_.notify_all();
}

TFileResult TConversionPool::Handle(const TQueued& item) {
  if (item.Refusal) return {TFileOutcome::Failed, *item.Refusal};
  // The source is opened once: its header gives the estimate, and the conversion reads it.
  const std::unique_ptr<TFileStream> source = OpenSource(*item.Task.Folder, item.Task.Source);
  if (source) source->LendHelpersFrom([this](std::function<void()> work) { return LendIdleWorker(std::move(work)); });
  const uint64_t bytes = PeakBytesOf(source.get());
  {
    std::unique_lock lock(mutex_);
    // One picture alone always goes, however large: the pixel store refuses what is too big.
    auto fits = [&] { return filesInFlight_ == 0 || bytesInFlight_ + bytes <= budget_; };
    if (!fits()) {
      ++waitingForMemory_;
      memoryFreed_.wait(lock, fits);
      --waitingForMemory_;
    }
    bytesInFlight_ += bytes;
    ++filesInFlight_;
  }
  std::string reason;
  bool converted = false;
  try {
    TConversionTask task = item.Task;
    task.OpenedSource = source.get();
    converted = convert_(task, &reason);
  } catch (const std::exception& e) {
    reason = e.what();  // a worker outlives any one file's failure
  }
  bool someoneWaits;
  {
    std::lock_guard lock(mutex_);
    bytesInFlight_ -= bytes;
    --filesInFlight_;
    someoneWaits = waitingForMemory_ > 0;
  }
  // Freed bytes may let several waiting files go at once.
  if (someoneWaits) memoryFreed_.notify_all();
  return {converted ? TFileOutcome::Converted : TFileOutcome::Failed, std::move(reason)};
}

void TConversionPool::Finish(int index, TFileResult result) {
  std::lock_guard lock(mutex_);
  results_[index] = std::move(result);
  // Only the run's thread waits for results, and only for the one it reports next.
  if (index == awaited_) resultReady_.notify_one();
  if (--taken_ == 0 && draining_) drained_.notify_one();
}

}  // namespace picvert
