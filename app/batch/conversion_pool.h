#pragma once
// Worker threads that convert the files of a run. The run's own thread hands
// them files and collects the outcomes by list index; it never converts.
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <unordered_map>
#include <vector>

namespace picvert {

class TFolderHandle;

enum class TFileOutcome { Pending, Converted, Failed, Dropped };

// What became of one file; a failure says why.
struct TFileResult {
  TFileOutcome Outcome = TFileOutcome::Pending;
  std::string Reason;
};

// One file to convert; owned by the queue, then by the worker converting it.
// Source and Output are names in Folder.
struct TConversionTask {
  int Index = 0;
  std::shared_ptr<const TFolderHandle> Folder;
  std::string Source;
  std::string Output;
};

class TConversionPool {
public:
  // workers: how many files convert at once. pixelBudget: the bytes of
  // pixels that may be in memory at once; a file that would go past it waits
  // for others to finish, unless nothing else is in flight.
  TConversionPool(int workers, uint64_t pixelBudget);
  // Starts no queued file and waits for the ones in flight.
  ~TConversionPool();
  TConversionPool(const TConversionPool&) = delete;
  TConversionPool& operator=(const TConversionPool&) = delete;

  void Submit(TConversionTask task);
  // A file that must not be converted: it fails, in its turn, for reason.
  void Refuse(int index, std::string reason);
  // Queued files are dropped; files in flight finish.
  void Stop();
  // The result of a submitted file, waiting at most `timeout` for it; Pending
  // when it is not done yet. A result is handed out once.
  TFileResult TakeResult(int index, std::chrono::milliseconds timeout);

  // One worker per core, and the smaller of half the memory and the largest
  // pixel store for the pixels in flight.
  static int DefaultWorkers();
  static uint64_t DefaultPixelBudget();

private:
  void Work(std::stop_token stop);

  std::mutex mutex_;
  std::condition_variable_any changed_;
  std::deque<TConversionTask> queue_;
  std::unordered_map<int, TFileResult> results_;
  const uint64_t budget_;
  uint64_t bytesInFlight_ = 0;
  int filesInFlight_ = 0;
  bool stopping_ = false;
  // Last, so the workers are joined before anything they use goes.
  std::vector<std::jthread> workers_;
};

// The bytes of pixels a BMP file's header promises (4 per pixel, the most a
// loaded picture keeps); 0 when the header can't be read.
uint64_t StatedPixelBytes(const std::string& path);
uint64_t StatedPixelBytes(const TFolderHandle& folder, const std::string& name);

}  // namespace picvert
