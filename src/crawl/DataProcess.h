#pragma once
// The generic pipeline stage: it takes records one at a time from its one input cache, turns each into
// zero or more output records and hands every output its own copies. The loop runs on a thread of its own,
// or on several that share the input (see SetLoopThreads).
#include <array>
#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <system_error>
#include <thread>
#include <vector>

#include "DataModule.DataCache.h"
#include "DataModule.Types.h"
#include "Utils.ThreadName.h"

using TLogProc = std::function<void(const std::string& line)>;

// What every stage shares, whatever its record types: status, busy flag, counters, delay, the loop thread
// and the start wait.
class TDataProcessCore : public IModuleStatusSender {
public:
  TDataProcessCore() = default;
  TDataProcessCore(const TDataProcessCore&) = delete;
  TDataProcessCore& operator=(const TDataProcessCore&) = delete;
  ~TDataProcessCore() override;

  std::string ClassName() const override { return "TDataProcess"; }

  TModuleStatus ModuleStatus() const { return FModuleStatus.load(); }
  // True once the loop has ended (false before the first Start).
  bool Finshed() const { return FModuleStatus.load() == ms_Stopped; }
  // True while a record is in hand on any loop thread: from taking it until its outputs have it.
  bool DataProcessing() const;
  int64_t TotalAmount() const { return FTotalAmount.load(); }
  int64_t ErrorAmount() const { return FErrorAmount.load(); }
  int ThreadNo() const { return FThreadNo.load(); }
  void SetThreadNo(int value) { FThreadNo.store(value); }
  int Delay() const { return FDelay.load(); }
  // The pause after each record, in seconds; must be below 60.
  void SetDelay(int seconds);

  static constexpr int MaxLoopThreads = 64;
  // How many threads run the loop, from the next Start on (1 to MaxLoopThreads; default 1). To its
  // owner the stage stays one: one status change to ms_StartProcessing when the first runs, one to
  // ms_Stopped when the last has ended, one set of counters. Records leave in the order their pages end.
  // Only for stages whose record step may run on several threads at once.
  int LoopThreads() const { return FLoopThreads.load(); }
  void SetLoopThreads(int count);

  // Set before Start. The listener is called on the stage's thread after each status change.
  void SetOnModuleStatusChange(TModuleStatusInsetEvent listener);
  // The window's log procedure (may be empty).
  void SetLogProc(TLogProc logProc);

  // Starts the loop on its own thread (after joining the thread of a previous run) and waits until it runs:
  // "Wait timed out <ClassName> Data process running" when it does not come up in time.
  void Start();
  // Waits for the loop thread to end. Shut the input down first, or this waits for ever.
  void Join();

protected:
  // The stage's loop; it must end with ReportStopped on every path.
  virtual void ProcessLoop() = 0;
  // The name of loop thread `index` (0 for the stage's own thread), for its job.
  virtual std::string LoopThreadName(int index) const { return "stage " + std::to_string(index); }
  // Ends a running loop by shutting its input down (used when a stage is destroyed while running).
  virtual void ShutDownInput() = 0;
  // Concrete stages call this from their destructor: a loop still running is ended (its input shut down)
  // and joined before the stage's own members go away.
  void EndLoop();

  void LogDebug(const std::string& message) const;
  void LogError(const std::string& message) const;
  // Passes a line to the window's log procedure, when there is one.
  void LogToWindow(const std::string& line) const;
  void IncErrorAmount() { ++FErrorAmount; }

  void ReportStarted();
  void ReportStopped();
  // Sleeps the delay, waking early when the stage is being destroyed.
  void SleepDelay();
  // Called on a loop thread once its record is done with: its outputs have it and its busy flag is clear.
  virtual void RecordDone() {}

  // The busy flag of loop thread `index`; each is set by the input in the step that hands its thread a
  // record, so a record is never in no flag and no cache at once.
  std::atomic<bool>& BusyFlag(int index) { return FBusy[static_cast<size_t>(index)]; }

  std::atomic<int64_t> FTotalAmount{0};

private:
  void SetStatus(TModuleStatus status);

  std::atomic<TModuleStatus> FModuleStatus{ms_Unknown};
  std::atomic<int64_t> FErrorAmount{0};
  std::atomic<int> FDelay{0};
  std::atomic<int> FThreadNo{0};
  std::atomic<int> FLoopThreads{1};
  std::array<std::atomic<bool>, MaxLoopThreads> FBusy{};
  std::atomic<bool> FRunStarted{false};

  mutable std::mutex FCallbackLock;
  TModuleStatusInsetEvent FOnModuleStatusChange;
  TLogProc FLogProc;

  std::mutex FThreadLock;
  std::thread FThread;
  std::mutex FEndLock;
  std::condition_variable FEndSignal;
  bool FEndRequested = false;
};

template <class TIn, class TOut> class TDataProcess : public TDataProcessCore {
public:
  using TInput = std::shared_ptr<IDataCacheOutput<TIn>>;
  using TOutput = std::shared_ptr<IDataCacheInput<TOut>>;
  using TOutputs = std::vector<std::unique_ptr<TOut>>;

  // A concrete stage calls EndLoop() in its own destructor, before its members go; this repeats it for the
  // members of this class.
  ~TDataProcess() override { EndLoop(); }

  // A stage has exactly one input ("Only one input data." for a second one); an absent one is ignored.
  void RegisterInputData(TInput input) {
    std::lock_guard<std::mutex> guard(FOutputMonitor);
    QoroAssert(!FInputData, "Only one input data.");
    FInputData = std::move(input);
  }
  // Appends an output; an absent one is ignored. Outputs receive batches in registration order.
  void RegisterOutputData(TOutput output) {
    if (!output)
      return;
    std::lock_guard<std::mutex> guard(FOutputMonitor);
    FOutputDatas.push_back(std::move(output));
  }
  size_t OutputCount() const {
    std::lock_guard<std::mutex> guard(FOutputMonitor);
    return FOutputDatas.size();
  }

protected:
  // Turns one input record into new output records owned by the caller; does not free the input.
  virtual TOutputs DoProcessData(const TIn& input) = 0;

  void ShutDownInput() override {
    TInput input;
    {
      std::lock_guard<std::mutex> guard(FOutputMonitor);
      input = FInputData;
    }
    if (input)
      input->ShutDown();
  }

  void ProcessLoop() override {
    TInput input;
    bool registered;
    {
      std::lock_guard<std::mutex> guard(FOutputMonitor);
      input = FInputData;
      registered = input && !FOutputDatas.empty();
    }
    if (!registered) {
      LogError("Call register first, or self has been free");
      ReportStopped();
      return;
    }
    LogDebug("start 1");
    ReportStarted();
    std::vector<std::thread> helpers;
    const int threads = LoopThreads();
    for (int index = 1; index < threads; ++index) {
      try {
        helpers.emplace_back([this, input, index] {
          SetThreadName(LoopThreadName(index));
          RunRecords(*input, index);
        });
      } catch (const std::system_error& e) {
        // Fewer threads only slow the stage down.
        LogError(std::string("Loop thread not started: ") + e.what());
        break;
      }
    }
    RunRecords(*input, 0);
    for (std::thread& helper : helpers)
      helper.join();
    ReportStopped();
    LogDebug("stop 2");
  }

  // One loop thread: takes records until the input ends or fails.
  void RunRecords(IDataCacheOutput<TIn>& input, int index) {
    std::atomic<bool>& busy = BusyFlag(index);
    for (;;) {
      std::unique_ptr<TIn> record;
      try {
        record = input.GetData(&busy);
      } catch (const std::exception& e) {
        LogError(std::string("GetData failed: ") + e.what());
        break;
      } catch (...) {
        LogError("GetData failed");
        break;
      }
      if (!record) {
        LogDebug("LInputData is nul");
        break;
      }
      // GetData has set the busy flag in the step that took the record.
      ++FTotalAmount;
      try {
        TOutputs outputs = DoProcessData(*record);
        SleepDelay();
        record.reset();
        OutputData(std::move(outputs));
      } catch (const std::exception& e) {
        IncErrorAmount();
        LogError(e.what());
      } catch (...) {
        IncErrorAmount();
        LogError("Unknown failure");
      }
      busy.store(false);
      RecordDone();
    }
    busy.store(false);
  }

  // Hands every output its own copies of the records, in registration order, under the output lock; the
  // last output receives the records themselves, which the stage no longer needs. A failing output is
  // logged and does not keep the others from their batch.
  void OutputData(TOutputs&& outputs) {
    TOutputs records(std::move(outputs));
    if (records.empty())
      return;
    std::lock_guard<std::mutex> guard(FOutputMonitor);
    for (size_t i = 0; i < FOutputDatas.size(); ++i) {
      try {
        if (i + 1 < FOutputDatas.size()) {
          TOutputs clones;
          clones.reserve(records.size());
          for (const auto& record : records)
            clones.push_back(record ? record->CreateClone() : nullptr);
          FOutputDatas[i]->AddData(std::move(clones));
        } else {
          FOutputDatas[i]->AddData(std::move(records));
        }
      } catch (const std::exception& e) {
        LogError(std::string("Output failed: ") + e.what());
      }
    }
  }

private:
  mutable std::mutex FOutputMonitor;
  TInput FInputData;
  std::vector<TOutput> FOutputDatas;
};
