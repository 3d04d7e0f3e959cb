#pragma once
// Worker threads that convert the files of a run. The run's own thread hands
// them files and collects the outcomes by list index; it converts only when
// no worker could be started.
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <unordered_map>
#include <vector>

namespace picvert {

class TFileStream;
class TFolderHandle;
class TStream;
struct TConversionSettings;

enum class TFileOutcome { Pending, Converted, Failed, Dropped };

// What became of one file; a failure says why.
struct TFileResult {
  TFileOutcome Outcome = TFileOutcome::Pending;
  std::string Reason;
};

// One file to convert; owned by the queue, then by the worker converting it.
// Source is a name in Folder, Output a name in OutputFolder, or in Folder
// when there is none; both folders were opened once for the whole run.
struct TConversionTask {
  int Index = 0;
  std::shared_ptr<const TFolderHandle> Folder;
  std::string Source;
  std::string Output;
  std::shared_ptr<const TFolderHandle> OutputFolder;
  const TConversionSettings* Settings = nullptr;  // nullptr: the defaults
  // The source as the worker opened it for the memory estimate, still at its
  // start, for the conversion to read; nullptr: the conversion opens it.
  TFileStream* OpenedSource = nullptr;
};

// Converts one file: true when it was written, else false with the reason.
using TConvertFile = std::function<bool(const TConversionTask& task, std::string* reason)>;
// Starts a thread running body; throws when the system has none to give.
using TThreadStarter = std::function<std::jthread(std::function<void()> body)>;

// What the pool starts its workers with unless told otherwise.
std::jthread StartSystemThread(std::function<void()> body);

struct TPoolSettings {
  // How many files convert at once.
  int Workers = 1;
  // The bytes the conversions in flight may need at once (see
  // PeakConversionBytes); unset: worked out from the machine and the
  // process's limits once the workers run.
  std::optional<uint64_t> MemoryBudget;
  TConvertFile Convert;
  TThreadStarter StartThread = picvert::StartSystemThread;
  // The most threads converting at once, helpers of a conversion included:
  // the --jobs asked for, which may be more than the workers a short list
  // needs. At least Workers.
  int Threads = 0;
};

class TConversionPool {
public:
  // The workers start with the first file submitted or refused, as many of
  // those asked for as the system allows: a command whose files are all up
  // to date starts none. A file that would go past the memory budget waits
  // for others to finish, unless nothing else is in flight.
  explicit TConversionPool(TPoolSettings settings);
  // Starts no queued file and waits for the ones in flight.
  ~TConversionPool();
  TConversionPool(const TConversionPool&) = delete;
  TConversionPool& operator=(const TConversionPool&) = delete;

  // Files are taken in the order they were submitted or refused.
  void Submit(TConversionTask task);
  // A file that must not be converted: it fails, in its turn, for reason.
  void Refuse(int index, std::string reason);
  // A file that needs no conversion: it counts as converted, in its turn.
  // Only the thread that takes the results may call it.
  void Skip(int index);
  // Queued files are dropped; files already taken finish and keep their result.
  void Stop();
  // Drops the queued files, waits for the files in flight and forgets every
  // result, so that the pool takes a new batch whose indices count from 0
  // again, with the same workers and budget; a stop ends with it. Only the
  // thread that takes the results may call it.
  void Reset();
  // The result of a submitted file, waiting at most `timeout` for it; Pending
  // when it is not done yet. A result is handed out once. Without workers,
  // the caller's thread converts the file asked for.
  TFileResult TakeResult(int index, std::chrono::milliseconds timeout);

  // None before the first file is submitted or refused.
  int StartedWorkers() const { return static_cast<int>(workers_.size()); }
  // Taken files that wait for others to finish before they may start.
  int FilesWaitingForMemory();

  // Lends a worker that has no file to convert for a piece of a conversion's
  // work (a THelperLender; the conversions' only second thread, so that no
  // more threads convert at once than workers were asked for).
  std::function<void()> LendIdleWorker(std::function<void()> work);

  // One worker per core.
  static int DefaultWorkers();
  // What the conversions in flight may need at once: the least of half the
  // memory, the largest pixel store, and what the address-space, data and
  // control-group limits leave beside what the process holds now, with
  // `workers` threads that may each still take a heap of their own.
  static uint64_t DefaultMemoryBudget(int workers);

private:
  struct TQueued {
    TConversionTask Task;
    std::optional<std::string> Refusal;
  };

  // Only the thread that hands out files calls it.
  void StartWorkers();
  void Enqueue(TQueued item);
  void Work();
  TFileResult Handle(const TQueued& item);
  // A piece of a conversion's work that an idle worker takes on.
  struct THelp {
    std::function<void()> Work;
    bool Started = false;
    bool Done = false;
  };
  // Runs the first waiting help; the lock is held on entry and on return.
  void Help(std::unique_lock<std::mutex>& lock);
  // A thread that only helps, for a list with fewer workers than threads
  // asked for; called under the lock. False when the system has none to give.
  bool StartHelper();
  void Finish(int index, TFileResult result);

  const TConvertFile convert_;
  const int wantedWorkers_;
  const int threads_;
  const TThreadStarter startThread_;
  const std::optional<uint64_t> memoryBudget_;
  bool started_ = false;
  std::mutex mutex_;
  // Each waits for what concerns it only: workers for files and for memory,
  // the run's thread for the result it reports next and, in a reset, for the
  // files in flight.
  std::condition_variable workQueued_, memoryFreed_, resultReady_, drained_;
  // Helps wait for a thread, and their lenders for their end.
  std::condition_variable helpQueued_, helpDone_;
  std::deque<TQueued> queue_;
  std::unordered_map<int, TFileResult> results_;
  uint64_t budget_ = 0;
  uint64_t bytesInFlight_ = 0;
  int filesInFlight_ = 0;
  int waitingForMemory_ = 0;
  int taken_ = 0;  // files the workers took and have not finished
  std::deque<std::shared_ptr<THelp>> helps_;  // lent, not yet taken by a worker
  int helping_ = 0;  // workers running a help
  int awaited_ = -1;  // the index the run's thread waits for, or -1
  bool draining_ = false;
  bool stopping_ = false;
  bool closing_ = false;
  // Last, so the workers are joined before anything they use goes.
  std::vector<std::jthread> workers_;
  std::vector<std::jthread> helpers_;  // joined first: they only wait for helps
};

// The bytes of pixels a BMP file's header promises (4 per pixel, the most a
// loaded picture keeps); 0 when the header can't be read.
uint64_t StatedPixelBytes(const std::string& path);
uint64_t StatedPixelBytes(const TFolderHandle& folder, const std::string& name);
// The same for the BMP file at the stream's position, which is put back.
uint64_t StatedPixelBytes(TStream& source);
// What converting the file needs at most: its stated pixels and the codec's
// and the bands' share.
uint64_t PeakConversionBytes(const TConversionTask& task);

}  // namespace picvert
