#pragma once
// The queue under every data cache, and the text files the caches keep in a task folder.
#include <algorithm>
#include <atomic>
#include <chrono>
#include <climits>
#include <concepts>
#include <condition_variable>
#include <cstdint>
#include <cstdio>
#include <deque>
#include <exception>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <stdexcept>
#include <string_view>
#include <type_traits>
#include <utility>
#include <vector>

#include "DataModule.Types.h"
#include "Project.Log.h"
#include "Utils.TextCodec.h"

// A fast 64-bit checksum of a byte stream, fed in pieces of any size (the same bytes give the same value
// however they are cut). It tells a file from what the program wrote, not a file from a forged one.
class TStreamSum {
public:
  void Add(std::string_view data);
  // The checksum of everything added so far (more may be added afterwards).
  uint64_t Value() const;
  uint64_t Length() const { return FLength; }

private:
  // Four independent lanes over 32-byte blocks, so the multiplications overlap.
  static uint64_t Mix(uint64_t lane, uint64_t word) {
    lane ^= word * 0x9E3779B97F4A7C15ull;
    return ((lane << 29) | (lane >> 35)) * 0xBF58476D1CE4E5B9ull;
  }
  void Block(const char* at);
  uint64_t FLane[4] = {0x6A09E667F3BCC909ull, 0xBB67AE8584CAA73Bull, 0x3C6EF372FE94F82Bull, 0xA54FF53A5F1D36F1ull};
  char FTail[32] = {};
  size_t FTailBytes = 0;
  uint64_t FLength = 0;
};

// Writes a cache file the safe way: everything goes to "<name>.tmp" through a buffer, and only Commit flushes
// it to disk and renames it over the target. The temporary file is made afresh (a stale one is removed
// first) and exclusively, mode 0600, so the target never inherits another file's mode. A writer destroyed
// without Commit or Stage removes its temporary file and leaves the old target untouched. The UTF-8
// byte-order mark is written first (unless byteOrderMark is false: a copy of a file's bytes).
class TCacheFileWriter {
public:
  explicit TCacheFileWriter(const std::string& fileName, bool byteOrderMark = true);
  ~TCacheFileWriter();
  TCacheFileWriter(const TCacheFileWriter&) = delete;
  TCacheFileWriter& operator=(const TCacheFileWriter&) = delete;

  void Append(std::string_view bytes) {
    FBuffer.append(bytes);
    FlushIfFull();
  }
  // Direct access for writers that format in place; call FlushIfFull afterwards.
  std::string& Buffer() { return FBuffer; }
  void FlushIfFull() {
    if (FBuffer.size() >= FlushSize)
      Flush();
  }
  // Throws std::runtime_error with the system's message when the file cannot be completed.
  void Commit();
  // Completes the temporary file on disk but leaves it beside the target for a set commit
  // (CommitCacheFileSet). Throws like Commit; the temporary file is then removed.
  void Stage();

  static std::string TempName(const std::string& fileName) { return fileName + ".tmp"; }
  // The bytes written so far and their checksum (complete after Stage or Commit).
  const TStreamSum& Sum() const { return FSum; }

private:
  static constexpr size_t FlushSize = 1 << 16;
  void Flush();

  std::string FFileName, FTempName;
  int FFile = -1;
  std::string FBuffer;
  TStreamSum FSum;
};

// The failures of a save, each kept as it was thrown, so that a window can say it in its own words.
using TSaveErrors = std::vector<std::exception_ptr>;
// The text of a failure, as the log gives it.
std::string SaveErrorText(const std::exception_ptr& error);

// What a set commit wrote of one file: its length and checksum.
struct TCacheFileSum {
  uint64_t Length = 0;
  uint64_t Sum = 0;
  bool operator==(const TCacheFileSum&) const = default;
};

// The length and checksum of the file fileName (a full path) as Stage last left it staged in this process;
// false when it was not staged since it was last asked for (the entry goes with the question).
bool TakeStagedSum(const std::string& fileName, TCacheFileSum& sum);

// What a start checks a task's crawl state against: the manifest, "CacheSet.manifest", written last
// in every set commit of the task, names the task and, for each file of the set, the length and checksum
// the commit left it with. It ends with a line holding the checksum of everything before it.
constexpr const char* CacheSetManifestName = "CacheSet.manifest";
struct TCacheSetManifest {
  std::string Task;
  // By file name (without folder).
  std::vector<std::pair<std::string, TCacheFileSum>> Files;
  const TCacheFileSum* Find(const std::string& name) const;
};
// Stages the manifest for a set commit (its name is then added to staged last). Throws std::runtime_error.
void StageCacheSetManifest(const std::string& folder, const TCacheSetManifest& manifest, std::vector<std::string>& staged);
// Reads the manifest of folder. False when there is none (a folder saved before manifests were written);
// throws std::runtime_error with the reason when it is there but not what the program writes.
bool ReadCacheSetManifest(const std::string& folder, TCacheSetManifest& manifest);
// The length and checksum of a file as it is; false when it does not exist. Throws when it cannot be read.
bool SumOfFile(const std::string& fileName, TCacheFileSum& sum);

// What the next load of a cache file (CacheStorageDetail::LoadRecordLines) checks it against: the length
// and checksum the last set commit left it with. A file without an expectation is read as it is (a set
// saved before manifests were written). Set for every file of a set before the caches load it.
void ExpectCacheFile(const std::string& fileName, const TCacheFileSum& sum);
void ExpectNothingOf(const std::string& fileName);


// fsyncs a folder, so that renames and removals in it survive a crash.
void SyncFolder(const std::string& folder);

// Several cache files of one folder replaced as one set. The staged files ("<name>.tmp", complete on disk)
// are named in a marker file that is itself put in place by a rename; only then are they renamed over their
// targets, and the marker goes last. A process killed at any instant leaves the old set (no marker yet) or
// a marker from which RecoverCacheFileSet finishes the new set.
constexpr const char* CacheSetMarkerName = "CacheSet.commit";
// Renames the staged files of fileNames (full paths in folder) over their targets. Throws
// std::runtime_error when the marker cannot be written; the old set is then left as it was and the
// staged files are removed.
void CommitCacheFileSet(const std::string& folder, const std::vector<std::string>& fileNames);
// Run before the files of folder are read: finishes a set commit that a marker names (only for names among
// fileNames, and the set's manifest, which every set of the folder holds), then removes the marker and every
// stale temporary file of them.
void RecoverCacheFileSet(const std::string& folder, const std::vector<std::string>& fileNames);

// True when the queue file fileName of folder holds more than an empty queue, as the next start would
// read it: after a set commit that a kill interrupted, the staged file that the start will put in place.
// The program writes an empty queue as the byte-order mark alone; any other bytes are records or damage
// (the start that reads them finds it, and the work behind it is done again). Reads 3 bytes at most.
bool CacheFileHasRecords(const std::string& folder, const std::string& fileName);

// Thrown by a load of cache files that was cancelled (a Stop or a close during a Start).
class TCacheLoadCancelled : public std::runtime_error {
public:
  TCacheLoadCancelled() : std::runtime_error("The loading of the cache files was cancelled") {}
};

// Called before every block a load of a cache file reads, with the file's name; for tests that act while
// a load is under way. Empty: nothing is called.
using TCacheLoadStepHook = void (*)(const std::string& fileName);
void SetCacheLoadStepHook(TCacheLoadStepHook hook);

// Called at each step of a save that a crash could interrupt ("staged <file>", "marker", "renamed <file>",
// "committed"); for tests that end the process there. Empty: nothing is called.
using TCacheSaveStepHook = void (*)(const std::string& step);
void SetCacheSaveStepHook(TCacheSaveStepHook hook);

// Copies a damaged file to "<name>.damaged" (an older copy stays: the next one is "<name>.damaged.2", then
// ".3" and so on; byte for byte, block by block; mode
// 0600), so that the next save, which replaces the file, does not destroy it. A second name (a hard link)
// would make both files ones the program refuses. Returns the copy's name, "" when the copy failed
// (logged). A cancel that is set ends the copy (TCacheLoadCancelled; no copy is left).
std::string KeepDamagedCopy(const std::string& fileName, const std::atomic<bool>* cancel = nullptr);

// The longest line a cache file of this program holds (a page record); longer ones are no record.
size_t MaxCacheLineBytes();
// Calls onLine for every line of a UTF-8 text file, a leading byte-order mark skipped. CR LF, a lone CR and a
// lone LF each end a line; a final line without a break is delivered too, a break at the very end adds no
// empty line. A line longer than MaxCacheLineBytes is never held: onOverlong is called for it instead (when
// given). Returns false (and calls nothing) when the file does not exist; throws std::runtime_error when it
// exists but cannot be read, TCacheLoadCancelled once cancel is set (checked before every block).
// With sum given, every byte read is added to it.
bool ReadCacheFileLines(const std::string& fileName, const std::function<void(std::string_view line)>& onLine,
                        const std::function<void()>& onOverlong = {}, const std::atomic<bool>* cancel = nullptr,
                        TStreamSum* sum = nullptr);

// The outcome of a wait in the queue.
enum class TWaitResult { wrSignaled, wrTimeout, wrAbandoned, wrError, wrIOCompletion };
const char* WaitResultName(TWaitResult result);

// A record line of a queue file as the program writes it: the object graph of one record with a key
// (control characters around it are ignored). Throws std::runtime_error for any other line.
template <class T> std::unique_ptr<T> ReadQueueLine(std::string_view line) {
  std::unique_ptr<T> record = TTypeHelper::FromJsonStr<T>(TextCodec::TrimControl(line));
  bool keyed;
  if constexpr (std::is_same_v<T, THTMLPage>)
    keyed = record && !record->URL().URL().empty();
  else
    keyed = record && !record->GetStringValue().empty();
  if (!keyed)
    throw std::runtime_error("a record without a URL");
  return record;
}

namespace CacheStorageDetail {
// Reads a cache file as the program writes it: the byte-order mark, then lines each ended by a line
// break, none empty, none with a NUL byte, each one that readLine takes (it throws for any other). A
// file that is anything else is damaged: reading ends at the first fault, the file is kept as
// "<name>.damaged", one error line names it and the fault, and Damage says the same (what was read is
// then of no use: the caller drops it). A file with an expectation (ExpectCacheFile) is damaged too when it
// is missing, or its length (checked before anything is read) or checksum differ. A missing file without
// one is no fault and reads nothing. Throws
// TCacheLoadCancelled once cancel is set.
TQueueLoadResult LoadRecordLines(const std::string& fileName, const std::function<void(std::string_view line)>& readLine,
                                 const std::atomic<bool>* cancel = nullptr);
} // namespace CacheStorageDetail

// Writes one object-graph line per record, each ended by CR LF.
template <class TRecords> void AppendRecordLines(TCacheFileWriter& writer, const TRecords& records) {
  for (const auto& item : records) {
    TTypeHelper::AppendJsonStr(writer.Buffer(), *item);
    writer.Buffer() += "\r\n";
    writer.FlushIfFull();
  }
}

// The smallest crawl depth each of several queues holds, queued or in a consumer's hand, so that the
// consumers of a queue can be kept from running far ahead of the others: a record may be taken while its
// depth is at most Lead above the smallest depth of all. Each queue writes its own slot; reading takes the
// smallest of them.
class TDepthGate {
public:
  static constexpr int32_t Empty = INT32_MAX;
  static constexpr int32_t Lead = 1;

  // A slot for one queue (the successive queues of one cache share it: each marks it empty when shut down).
  std::shared_ptr<std::atomic<int32_t>> Join() {
    auto slot = std::make_shared<std::atomic<int32_t>>(Empty);
    std::lock_guard<std::mutex> guard(FLock);
    FSlots.push_back(slot);
    return slot;
  }
  int32_t Smallest() const {
    std::lock_guard<std::mutex> guard(FLock);
    int32_t smallest = Empty;
    for (const auto& slot : FSlots)
      smallest = std::min(smallest, slot->load(std::memory_order_relaxed));
    return smallest;
  }
  bool Admits(int32_t depth) const {
    const int32_t smallest = Smallest();
    return smallest == Empty || depth <= smallest + Lead;
  }

private:
  mutable std::mutex FLock;
  std::vector<std::shared_ptr<std::atomic<int32_t>>> FSlots;
};

// The crawl depth of a record (0 for records without one).
template <class T> int32_t RecordDepth(const T& item) {
  if constexpr (requires { { item.Depth() } -> std::convertible_to<int32_t>; })
    return item.Depth();
  else
    return 0;
}

// A first-in-first-out queue of owned records with a depth, blocking push and pop, a shut-down that wakes
// every waiter, optional growth and two counters. Once shut down, pops return nothing although records
// may remain: only the owner takes them out (SaveToJsonFile, TakeAll).
template <class T> class TThreadedQueueHelper {
public:
  explicit TThreadedQueueHelper(size_t depth = 100) : FDataCapacity(depth) {}
  TThreadedQueueHelper(const TThreadedQueueHelper&) = delete;
  TThreadedQueueHelper& operator=(const TThreadedQueueHelper&) = delete;

  bool AutoGrow() const { return FAutoGrow.load(); }
  void SetAutoGrow(bool value) { FAutoGrow.store(value); }
  size_t DataCapacity() const {
    std::lock_guard<std::mutex> guard(FLock);
    return FDataCapacity;
  }
  size_t QueueSize() const {
    std::lock_guard<std::mutex> guard(FLock);
    return FItems.size();
  }
  size_t TotalItemsPushed() const {
    std::lock_guard<std::mutex> guard(FLock);
    return FTotalPushed;
  }
  bool ShutDown() const { return FShutDown.load(); }

  // Set before use. Records are kept in the order of their crawl depth, first in first out within a depth,
  // and the smallest depth held (queued or in a consumer's hand) is written to slot. With wait set, a
  // consumer takes a record only while gate admits its depth (it looks again every few milliseconds, since
  // the other queues' progress is not signalled here).
  void SetDepthGate(std::shared_ptr<TDepthGate> gate, std::shared_ptr<std::atomic<int32_t>> slot, bool wait) {
    std::lock_guard<std::mutex> guard(FLock);
    FGate = std::move(gate);
    FSlot = std::move(slot);
    FWaitForGate = wait && FGate != nullptr;
    Publish();
  }

  // Grows the depth first when growth is on and the queue is full (by half the depth, rounded down); then
  // waits for room without limit (none once PassFull was called). After a shut-down the item is freed and
  // wrAbandoned returned.
  TWaitResult PushItem(std::unique_ptr<T> item) {
    std::unique_lock<std::mutex> guard(FLock);
    if (FAutoGrow.load() && FItems.size() >= FDataCapacity)
      FDataCapacity += std::max<size_t>(1, FDataCapacity / 2);
    FNotFull.wait(guard, [this] { return FShutDown.load() || FPassFull || FItems.size() < FDataCapacity; });
    if (FShutDown.load())
      return TWaitResult::wrAbandoned;
    Insert(std::move(item));
    ++FTotalPushed;
    Publish();
    guard.unlock();
    FNotEmpty.notify_one();
    return TWaitResult::wrSignaled;
  }

  // Waits without limit for a record. Once the queue is shut down it returns wrAbandoned and no record, in
  // the same step that checks, so no record leaves a shut-down queue this way. When taken is given it is
  // set to true in the step that removes the record, and the queue keeps a copy of the record as in the
  // consumer's hand (see CloneFrozen) until that consumer's next PopItem: a consumer asks for its next
  // record only once it has handed on what came of the last one.
  TWaitResult PopItem(std::unique_ptr<T>& item, std::atomic<bool>* taken = nullptr) {
    std::unique_lock<std::mutex> guard(FLock);
    if (std::unique_ptr<T> done = ReleaseInHand(taken)) {
      Publish();
      // Freed now, not when a record comes: a page's copy keeps its text's room in the page budget.
      guard.unlock();
      done.reset();
      guard.lock();
    }
    for (;;) {
      FNotEmpty.wait(guard, [this] { return FShutDown.load() || !FItems.empty(); });
      if (FShutDown.load())
        return TWaitResult::wrAbandoned;
      if (!FWaitForGate || FGate->Admits(RecordDepth(*FItems.front())))
        break;
      FNotEmpty.wait_for(guard, std::chrono::milliseconds(5));
    }
    item = std::move(FItems.front());
    FItems.pop_front();
    if (taken) {
      taken->store(true);
      FInHand.push_back({taken, item->CreateClone()});
    }
    Publish();
    guard.unlock();
    FNotFull.notify_one();
    return TWaitResult::wrSignaled;
  }

  // Holds the queue still until the lock returned goes: no record is pushed, taken or handed on meanwhile.
  // The queues' own operations never take a second queue's lock, so one thread (a checkpoint) may hold
  // several of these at once.
  std::unique_lock<std::mutex> Freeze() const { return std::unique_lock<std::mutex>(FLock); }
  // Under the lock from Freeze: copies of the records in the consumers' hands, then of the queued ones,
  // appended in order; returns the records pushed in total.
  size_t CloneFrozen(std::vector<std::unique_ptr<T>>& inHand, std::vector<std::unique_ptr<T>>& queued) const {
    for (const auto& [consumer, record] : FInHand)
      inHand.push_back(record->CreateClone());
    queued.reserve(queued.size() + FItems.size());
    for (const auto& record : FItems)
      queued.push_back(record->CreateClone());
    return FTotalPushed;
  }

  // Also frees the copies of the records in the consumers' hands: no checkpoint reads them any more, and a
  // consumer that meets the shut-down never comes back for its copy (a page's copy would keep its text's
  // room in the page budget).
  void DoShutDown() {
    std::vector<std::pair<const std::atomic<bool>*, std::unique_ptr<T>>> inHand;
    {
      std::lock_guard<std::mutex> guard(FLock);
      FShutDown.store(true);
      if (FSlot)
        FSlot->store(TDepthGate::Empty);
      inHand.swap(FInHand);
    }
    FNotEmpty.notify_all();
    FNotFull.notify_all();
  }

  // From now on a push never waits for room: it goes beyond the depth, and a push waiting goes on at once.
  void PassFull() {
    {
      std::lock_guard<std::mutex> guard(FLock);
      FPassFull = true;
    }
    FNotFull.notify_all();
  }

  void Clear() {
    std::deque<std::unique_ptr<T>> gone;
    {
      std::lock_guard<std::mutex> guard(FLock);
      gone.swap(FItems);
      Publish();
    }
    FNotFull.notify_all();
  }

  // Removes and returns every queued record, in order.
  std::vector<std::unique_ptr<T>> TakeAll() {
    std::vector<std::unique_ptr<T>> items;
    {
      std::lock_guard<std::mutex> guard(FLock);
      items.reserve(FItems.size());
      for (auto& item : FItems)
        items.push_back(std::move(item));
      FItems.clear();
      Publish();
    }
    FNotFull.notify_all();
    return items;
  }

  // Appends records whatever the state: also after a shut-down and beyond the depth (which then grows), so
  // that records handed back at a stop reach the next save. They are not counted as pushed again.
  void PutBack(std::vector<std::unique_ptr<T>>&& items) {
    {
      std::lock_guard<std::mutex> guard(FLock);
      for (auto& item : items)
        if (item)
          Insert(std::move(item));
      FDataCapacity = std::max(FDataCapacity, FItems.size());
      Publish();
    }
    items.clear();
    FNotEmpty.notify_all();
  }

  // Writes the queue in order, one object-graph line per record ended by CR LF, after the byte-order mark,
  // and empties it. When the file cannot be written the error is thrown and the queue keeps its records.
  void SaveToJsonFile(const std::string& fileName) {
    const size_t written = WriteJsonFile(fileName, [](TCacheFileWriter& writer) { writer.Commit(); });
    DropFront(written);
  }

  // Writes the queue as SaveToJsonFile does, but leaves the file staged for a set commit and keeps the
  // records; returns how many were written (for DropFront once the set is committed).
  size_t StageJsonFile(const std::string& fileName) {
    return WriteJsonFile(fileName, [](TCacheFileWriter& writer) { writer.Stage(); });
  }

  // Frees the first count records (those a committed save holds).
  void DropFront(size_t count) {
    std::deque<std::unique_ptr<T>> gone;
    {
      std::lock_guard<std::mutex> guard(FLock);
      count = std::min(count, FItems.size());
      for (size_t i = 0; i < count; ++i) {
        gone.push_back(std::move(FItems.front()));
        FItems.pop_front();
      }
      Publish();
    }
    FNotFull.notify_all();
  }

  // Appends the records of a queue file (when it exists). Growth is on while reading, so every line fits,
  // and restored afterwards. A damaged file (see LoadRecordLines) is reported in the result; what was
  // read of it stays queued for the caller to drop.
  TQueueLoadResult LoadFromJsonFile(const std::string& fileName, const std::atomic<bool>* cancel = nullptr) {
    const bool autoGrow = FAutoGrow.exchange(true);
    try {
      const TQueueLoadResult result = CacheStorageDetail::LoadRecordLines(
          fileName, [this](std::string_view line) { PushItem(ReadQueueLine<T>(line)); }, cancel);
      FAutoGrow.store(autoGrow);
      return result;
    } catch (...) {
      FAutoGrow.store(autoGrow);
      throw;
    }
  }

private:
  // Under FLock: queues the record, behind those of its depth and smaller ones when depth-ordered.
  void Insert(std::unique_ptr<T> item) {
    if (!FSlot || FItems.empty() || RecordDepth(*FItems.back()) <= RecordDepth(*item)) {
      FItems.push_back(std::move(item));
      return;
    }
    const int32_t depth = RecordDepth(*item);
    const auto at = std::upper_bound(FItems.begin(), FItems.end(), depth,
                                     [](int32_t d, const std::unique_ptr<T>& queued) { return d < RecordDepth(*queued); });
    FItems.insert(at, std::move(item));
  }
  // Under FLock: writes the smallest depth held to the slot.
  void Publish() {
    if (!FSlot || FShutDown.load())
      return;
    int32_t smallest = FItems.empty() ? TDepthGate::Empty : RecordDepth(*FItems.front());
    for (const auto& [consumer, record] : FInHand)
      smallest = std::min(smallest, RecordDepth(*record));
    FSlot->store(smallest);
  }

  template <class TFinish> size_t WriteJsonFile(const std::string& fileName, TFinish finish) {
    std::lock_guard<std::mutex> guard(FLock);
    TCacheFileWriter writer(fileName);
    AppendRecordLines(writer, FItems);
    finish(writer);
    return FItems.size();
  }

  // Under FLock: ends the in-hand copy of consumer; returned so that it is freed outside the lock.
  std::unique_ptr<T> ReleaseInHand(const std::atomic<bool>* consumer) {
    if (!consumer)
      return nullptr;
    for (auto it = FInHand.begin(); it != FInHand.end(); ++it)
      if (it->first == consumer) {
        std::unique_ptr<T> record = std::move(it->second);
        FInHand.erase(it);
        return record;
      }
    return nullptr;
  }

  mutable std::mutex FLock;
  std::condition_variable FNotEmpty, FNotFull;
  std::deque<std::unique_ptr<T>> FItems;
  // A copy of the record each consumer (named by its taken flag) has in hand.
  std::vector<std::pair<const std::atomic<bool>*, std::unique_ptr<T>>> FInHand;
  size_t FDataCapacity;
  size_t FTotalPushed = 0;
  std::shared_ptr<TDepthGate> FGate;
  std::shared_ptr<std::atomic<int32_t>> FSlot; // set: depth-ordered
  bool FWaitForGate = false;
  std::atomic<bool> FAutoGrow{false};
  std::atomic<bool> FShutDown{false};
  bool FPassFull = false; // under FLock
};
