#pragma once
// The caches between the pipeline stages and the two link interfaces through which stages, result sinks
// and window views meet without knowing each other's classes.
#include <algorithm>
#include <atomic>
#include <chrono>
#include <filesystem>
#include <stdexcept>
#include <memory>
#include <mutex>
#include <string>
#include <type_traits>
#include <vector>

#include "DataModule.DataCache.Storage.h"
#include "DataModule.Types.h"
#include "DataModule.Unique.h"
#include "Project.Log.h"
#include "Pub.Func.h"

// The receiving side of a link: the receiver takes ownership of every record of the batch and queues or
// frees each. Null entries are skipped.
template <class T> class IDataCacheInput {
public:
  virtual ~IDataCacheInput() = default;
  virtual void AddData(std::vector<std::unique_ptr<T>>&& items) = 0;
};

// The delivering side of a link.
template <class T> class IDataCacheOutput {
public:
  virtual ~IDataCacheOutput() = default;
  // The next record (owned by the caller), waiting while there is none; nullptr once shut down. When taken
  // is given it is set to true in the same step that removes the record, so an observer that checks the
  // cache first and the flag second never misses a record in hand.
  virtual std::unique_ptr<T> GetData(std::atomic<bool>* taken = nullptr) = 0;
  // Ends the delivery: every waiting and every later GetData returns nothing.
  virtual void ShutDown() = 0;
};

// What a checkpoint takes of a cache while its queue is held still: copies of the records in the
// consumers' hands and of the queued ones, and how many of the leading keys belong to records that were
// queued by then (keys added later stay out, or their records would be dropped as seen when the
// checkpoint is resumed).
template <class T> struct TCacheCheckpoint {
  std::vector<std::unique_ptr<T>> InHand;
  std::vector<std::unique_ptr<T>> Queued;
  size_t KeyCount = 0;
};

// A thread-safe first-in-first-out queue of records between any number of producers and one consumer. It
// can drop records whose key it has seen (case ignored), keep its queue and its keys in two files of the
// task folder, and be shut down, which ends its consumer. Shared through std::shared_ptr.
template <class T> class TDataCache final : public IDataCacheInput<T>, public IDataCacheOutput<T> {
public:
  // Either file name may be empty: that part is then neither loaded nor saved.
  TDataCache(std::string queueFileName, std::string keyFileName)
      : FDataQueueCacheFileName(std::move(queueFileName)), FUniqueValueCacheFileName(std::move(keyFileName)) {}
  static std::shared_ptr<TDataCache> Create(std::string queueFileName, std::string keyFileName) {
    return std::make_shared<TDataCache>(std::move(queueFileName), std::move(keyFileName));
  }
  TDataCache(const TDataCache&) = delete;
  TDataCache& operator=(const TDataCache&) = delete;
  ~TDataCache() override {
    if (auto* queue = CurrentQueue())
      queue->DoShutDown();
  }

  // "TDataCache<DataModule.Types.TURL>".
  static std::string ClassName() { return "TDataCache<" + std::string(T::TypeName) + ">"; }

  bool AllowDuplicate() const { return FAllowDuplicate.load(); }
  // Set before use: true queues every record without consulting the key set.
  void SetAllowDuplicate(bool value) { FAllowDuplicate.store(value); }
  bool AutoGrow() const { return FAutoGrow.load(); }
  // Only before InitCache.
  void SetAutoGrow(bool value) {
    QoroAssert(!FInitialized.load(), "Please set AutoGrow before InitCache");
    FAutoGrow.store(value);
  }
  bool Initialized() const { return FInitialized.load(); }
  // Only before InitCache: the queues keep their records in the order of their crawl depth and take part
  // in gate (see TThreadedQueueHelper::SetDepthGate); with wait their consumer waits for the gate.
  void JoinDepthGate(std::shared_ptr<TDepthGate> gate, bool wait) {
    QoroAssert(!FInitialized.load(), "Please join the depth gate before InitCache");
    std::lock_guard<std::mutex> guard(FLock);
    FGateSlot = gate->Join();
    FGate = std::move(gate);
    FWaitForGate = wait;
  }

  // Starts a run: a fresh queue of depth 100 (the previous one is shut down and emptied), the key set
  // from the key file when it exists, the records of the queue file when it exists. When either file is
  // damaged (see CacheStorageDetail::LoadRecordLines) the cache starts empty, queue and keys, and Damage
  // names each file and its fault. A load that is cancelled (cancel set) leaves the
  // cache empty too and throws TCacheLoadCancelled.
  TQueueLoadResult InitCache(const std::atomic<bool>* cancel = nullptr) {
    auto created = std::make_unique<TThreadedQueueHelper<T>>(100);
    created->SetAutoGrow(FAutoGrow.load());
    {
      std::lock_guard<std::mutex> guard(FLock);
      if (FGate)
        created->SetDepthGate(FGate, FGateSlot, FWaitForGate);
    }
    TThreadedQueueHelper<T>* queue = created.get();
    {
      std::lock_guard<std::mutex> guard(FQueuesLock);
      // The previous queue is ended and emptied but stays allocated: a straggler that still holds it
      // finds it shut down instead of freed memory.
      if (!FQueues.empty()) {
        FQueues.back()->DoShutDown();
        FQueues.back()->Clear();
      }
      FQueues.push_back(std::move(created));
      FDataQueue.store(queue);
    }
    std::lock_guard<std::mutex> guard(FLock);
    TQueueLoadResult loaded;
    try {
      if (!FUniqueValueCacheFileName.empty()) {
        TQueueLoadResult keys = FUniqueValue.LoadFromFile(FUniqueValueCacheFileName, cancel);
        loaded.Damage = std::move(keys.Damage);
        loaded.Kept = std::move(keys.Kept);
      }
      if (!FDataQueueCacheFileName.empty()) {
        TQueueLoadResult records = queue->LoadFromJsonFile(FDataQueueCacheFileName, cancel);
        loaded.Loaded = records.Loaded;
        loaded.Damage.insert(loaded.Damage.end(), records.Damage.begin(), records.Damage.end());
        loaded.Kept.insert(loaded.Kept.end(), records.Kept.begin(), records.Kept.end());
      }
    } catch (const TCacheLoadCancelled&) {
      queue->Clear();
      FUniqueValue.Clear();
      throw;
    }
    if (!loaded.Damage.empty()) {
      queue->Clear();
      FUniqueValue.Clear();
      loaded.Loaded = 0;
    }
    // Every key from here on is added by a push of its record (or by none, when duplicates are allowed).
    FKeysAtInit = FUniqueValue.Count();
    FPushedAtInit = queue->TotalItemsPushed();
    FInitialized.store(true);
    return loaded;
  }

  // Drops every queued record and every key (a run that starts over, a start that was cancelled). Before
  // the run's stages start.
  void Discard() {
    std::lock_guard<std::mutex> guard(FLock);
    if (auto* const queue = CurrentQueue())
      queue->Clear();
    FUniqueValue.Clear();
    FKeysAtInit = 0;
  }

  // Holds the cache still for a checkpoint until the lock returned goes (see TThreadedQueueHelper::Freeze);
  // an empty lock before the first InitCache.
  std::unique_lock<std::mutex> Freeze() const {
    auto* const queue = CurrentQueue();
    return queue ? queue->Freeze() : std::unique_lock<std::mutex>();
  }
  // Under the lock from Freeze: what the checkpoint writes of this cache.
  void CheckpointFrozen(TCacheCheckpoint<T>& out) const {
    auto* const queue = CurrentQueue();
    if (!queue)
      return;
    const size_t pushed = queue->CloneFrozen(out.InHand, out.Queued);
    out.KeyCount = FAllowDuplicate.load() ? FKeysAtInit : FKeysAtInit + (pushed - FPushedAtInit);
  }
  // Stages this cache's two files for a checkpoint's set commit (see CommitCacheFileSet): records as the
  // queue, and the first keyCount keys. The cache goes on meanwhile; its lock is taken for a slice of the
  // keys at a time. Both files are tried; the names staged are added to staged, the failures returned.
  TSaveErrors StageCheckpoint(const std::vector<const std::vector<std::unique_ptr<T>>*>& records, size_t keyCount,
                                           std::vector<std::string>& staged) {
    TSaveErrors errors;
    if (!CurrentQueue())
      return errors;
    if (!FDataQueueCacheFileName.empty()) {
      try {
        TCacheFileWriter writer(FDataQueueCacheFileName);
        for (const auto* part : records)
          AppendRecordLines(writer, *part);
        writer.Stage();
        staged.push_back(FDataQueueCacheFileName);
      } catch (const std::exception&) {
        errors.push_back(std::current_exception());
      }
    }
    if (!FUniqueValueCacheFileName.empty()) {
      try {
        TCacheFileWriter writer(FUniqueValueCacheFileName);
        constexpr size_t Slice = 4096;
        for (size_t from = 0; from < keyCount;) {
          {
            std::lock_guard<std::mutex> guard(FLock);
            const size_t to = std::min({keyCount, from + Slice, FUniqueValue.Count()});
            if (to <= from)
              break;
            FUniqueValue.AppendKeyLines(writer.Buffer(), from, to);
            from = to;
          }
          writer.FlushIfFull();
        }
        writer.Stage();
        staged.push_back(FUniqueValueCacheFileName);
      } catch (const std::exception&) {
        errors.push_back(std::current_exception());
      }
    }
    return errors;
  }

  void AddData(std::vector<std::unique_ptr<T>>&& items) override {
    std::vector<std::unique_ptr<T>> batch(std::move(items));
    auto* const queue = CurrentQueue();
    QoroAssert(queue != nullptr, "Please call InitCache before the geeting urls task. ");
    std::lock_guard<std::mutex> guard(FLock);
    if (queue->ShutDown())
      return; // the batch is freed
    QoroAssert(FInitialized.load(), "Please Call InitCache First.");
    const bool allowDuplicate = FAllowDuplicate.load();
    for (auto& item : batch) {
      if (!item)
        continue;
      if (allowDuplicate || TryAddKey(*item))
        queue->PushItem(std::move(item)); // may wait for room, keeping the lock: ShutDown and Save wait too
    }
  }

  std::unique_ptr<T> GetData(std::atomic<bool>* taken = nullptr) override {
    auto* const queue = CurrentQueue();
    QoroAssert(queue != nullptr, "Please Call InitCache First.");
    // ShutDown marks the queue before it clears the initialised mark, so reading them in the opposite order
    // never mistakes a cache being shut down for one that was never initialised.
    const bool initialized = FInitialized.load();
    if (queue->ShutDown())
      return nullptr;
    QoroAssert(initialized, "Please Call InitCache First.");
    std::unique_ptr<T> item;
    const TWaitResult result = queue->PopItem(item, taken);
    if (result == TWaitResult::wrSignaled)
      return item;
    if (result == TWaitResult::wrAbandoned)
      return nullptr;
    QoroAssert(false, std::string("Unexpected wiat reasult ") + WaitResultName(result));
    return nullptr;
  }

  void ShutDown() override {
    std::lock_guard<std::mutex> guard(FLock);
    QoroLogWrapper::Debug(ClassName() + " start ShutDown", "All");
    if (auto* const queue = CurrentQueue())
      queue->DoShutDown();
    FInitialized.store(false);
  }

  // Writes what is still queued to the queue file (emptying the queue), then the key set to the key file
  // (emptying the set), both files replaced as one set. A cache that was never initialised has nothing it
  // could write and leaves the files of an earlier run as they are. Throws std::runtime_error with every
  // failure when the files could not be replaced; the records and keys are then kept.
  void Save() {
    std::vector<std::string> staged;
    const TSaveErrors errors = StageSave(staged);
    if (!errors.empty()) {
      std::string text;
      for (const auto& error : errors)
        text += (text.empty() ? "" : "; ") + SaveErrorText(error);
      throw std::runtime_error(text);
    }
    if (staged.empty())
      return;
    CommitCacheFileSet(std::filesystem::path(staged.front()).parent_path().string(), staged);
    FinishSave();
  }

  // The first half of a save: what is queued and the key set go to staged files (see CommitCacheFileSet),
  // and stay in memory. Both files are tried; the names staged are added to staged, the failures returned.
  // A cache that was never initialised stages nothing.
  TSaveErrors StageSave(std::vector<std::string>& staged) {
    QoroLogWrapper::Debug(ClassName() + " start save", "All");
    TSaveErrors errors;
    std::lock_guard<std::mutex> guard(FLock);
    auto* const queue = CurrentQueue();
    if (!queue)
      return errors;
    auto started = std::chrono::steady_clock::now();
    if (!FDataQueueCacheFileName.empty()) {
      try {
        FStagedCount = queue->StageJsonFile(FDataQueueCacheFileName);
        staged.push_back(FDataQueueCacheFileName);
      } catch (const std::exception&) {
        errors.push_back(std::current_exception());
      }
    }
    LogStep(".CacheDataQueueToFile", started);
    started = std::chrono::steady_clock::now();
    if (!FUniqueValueCacheFileName.empty()) {
      try {
        FUniqueValue.StageToFile(FUniqueValueCacheFileName);
        staged.push_back(FUniqueValueCacheFileName);
      } catch (const std::exception&) {
        errors.push_back(std::current_exception());
      }
    }
    LogStep(".CacheUniqueValueToFile", started);
    return errors;
  }

  // The second half, once the set holding this cache's staged files is committed: frees the records written
  // and the key set.
  void FinishSave() {
    std::lock_guard<std::mutex> guard(FLock);
    auto* const queue = CurrentQueue();
    if (!queue)
      return;
    queue->DropFront(FStagedCount);
    FStagedCount = 0;
    if (!FUniqueValueCacheFileName.empty())
      FUniqueValue.Clear();
  }

  // The files the cache keeps (those with a name).
  std::vector<std::string> FileNames() const {
    std::vector<std::string> names;
    for (const std::string* name : {&FDataQueueCacheFileName, &FUniqueValueCacheFileName})
      if (!name->empty())
        names.push_back(*name);
    return names;
  }

  // Frees every queued record; the key set stays.
  void Clear() {
    std::lock_guard<std::mutex> guard(FLock);
    if (auto* const queue = CurrentQueue())
      queue->Clear();
  }

  // Until the next InitCache, an AddData no longer waits for room: its records go beyond the depth, and one
  // waiting for room goes on at once. A stopping task calls it before it holds its stages' deliveries, so
  // that it never waits for a consumer that will take nothing more. Takes no cache lock (a push waiting for
  // room holds it).
  void PassFull() {
    if (auto* const queue = CurrentQueue())
      queue->PassFull();
  }

  // Removes and returns every queued record, also after a shut-down (a download worker's leftovers).
  std::vector<std::unique_ptr<T>> TakeAll() {
    std::lock_guard<std::mutex> guard(FLock);
    auto* const queue = CurrentQueue();
    return queue ? queue->TakeAll() : std::vector<std::unique_ptr<T>>();
  }

  // Puts records back that already passed this cache's key set, also after a shut-down, so that the next
  // Save writes them. Without a queue (never initialised) the records are freed.
  void PutBack(std::vector<std::unique_ptr<T>>&& items) {
    std::vector<std::unique_ptr<T>> batch(std::move(items));
    std::lock_guard<std::mutex> guard(FLock);
    if (auto* const queue = CurrentQueue())
      queue->PutBack(std::move(batch));
  }

  // True before the first InitCache and whenever nothing is queued.
  bool IsEmpty() const { return DataCount() == 0; }
  // The counters are 0 while there is no queue.
  size_t DataCount() const {
    auto* const queue = CurrentQueue();
    return queue ? queue->QueueSize() : 0;
  }
  size_t DataCapacity() const {
    auto* const queue = CurrentQueue();
    return queue ? queue->DataCapacity() : 0;
  }
  // Records pushed into the current queue since InitCache, the loaded ones included.
  size_t AllDataCount() const {
    auto* const queue = CurrentQueue();
    return queue ? queue->TotalItemsPushed() : 0;
  }

private:
  // A URL is taken again when it comes at a smaller depth than it was queued at, so that its links get
  // the depth they would have had (a start URL's site is crawled to the set depth even when another site's
  // links reached it first).
  bool TryAddKey(const T& item) {
    if constexpr (std::is_same_v<T, TURL>)
      return FUniqueValue.TryAddAtDepth(item.GetStringValue(), item.Depth());
    else
      return FUniqueValue.TryAdd(item.GetStringValue());
  }

  TThreadedQueueHelper<T>* CurrentQueue() const { return FDataQueue.load(std::memory_order_acquire); }

  void LogStep(const char* step, std::chrono::steady_clock::time_point started) const {
    const auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - started).count();
    QoroLogWrapper::Debug(ClassName() + step + ": " + std::to_string(ms), "All");
  }

  // The cache lock: adding (also a push that waits for room), shutting down, saving, clearing, loading.
  // GetData never takes it.
  std::mutex FLock;
  // The current queue (none before the first InitCache). InitCache replaces it while readers may look at
  // the counters; every queue made lives as long as the cache (one per run), so a reader never meets a
  // freed one.
  std::atomic<TThreadedQueueHelper<T>*> FDataQueue{nullptr};
  std::mutex FQueuesLock;
  std::vector<std::unique_ptr<TThreadedQueueHelper<T>>> FQueues;
  TUniqueValue FUniqueValue;
  std::shared_ptr<TDepthGate> FGate; // under FLock
  std::shared_ptr<std::atomic<int32_t>> FGateSlot;
  bool FWaitForGate = false;
  size_t FStagedCount = 0; // records in the staged queue file, under FLock
  // The key count and the records pushed when InitCache had loaded the files.
  size_t FKeysAtInit = 0;
  size_t FPushedAtInit = 0;
  std::atomic<bool> FAllowDuplicate{false};
  std::atomic<bool> FInitialized{false};
  std::atomic<bool> FAutoGrow{false};
  const std::string FDataQueueCacheFileName;
  const std::string FUniqueValueCacheFileName;
};

extern template class TDataCache<TURL>;
extern template class TDataCache<THTMLPage>;
