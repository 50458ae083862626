#pragma once
// Where a crawl task keeps its results: the abstract result sink and the result file "Output.Dat" of the
// task folder, one line per result, which the user can copy to a CSV file.
//
// A line is the quoted values of the result item, an empty field, the quoted page URL (after redirects),
// the quoted page title, the quoted first value of the result's origin (the keyword of a search task,
// the start host of a site-scan task) and the page depth + 1, ended by CR LF:
//   "x@a.test",,"http://a.test/","T","kw",1
// Inside a quoted value a double quote is doubled and each CR or LF becomes one blank, so a result is
// always exactly one line and the file stays valid CSV.
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <exception>
#include <functional>
#include <memory>
#include <mutex>
#include <stdexcept>
#include <string>
#include <string_view>
#include <thread>
#include <sys/types.h>
#include <vector>

#include "DataModule.DataCache.h"
#include "DataModule.Types.h"

// A result sink: receives result batches like a cache and owns what it is given.
class TDataOutput : public IDataCacheInput<TDigResult> {
public:
  // Hands the batch to OutputResults; the results are freed afterwards, also when it fails.
  void AddData(std::vector<std::unique_ptr<TDigResult>>&& items) override;
  // Null entries are skipped.
  virtual void OutputResults(const std::vector<std::unique_ptr<TDigResult>>& results) = 0;
};

// A result whose origin is not of the sink's origin kind.
class TInvalidOriginError : public std::invalid_argument {
public:
  using std::invalid_argument::invalid_argument;
};

class TDataOutputCSVFile final : public TDataOutput {
public:
  static constexpr std::string_view OutputFileName = "Output.Dat";

  // Opens (creating it empty when missing) outputPath + "Output.Dat" for the sink's whole life and counts
  // its lines (a large file on a thread of its own: see AllDataCount); a file that is empty at that moment
  // first gets the UTF-8 byte-order mark. The file is
  // locked for this sink (advisory lock): a second sink on the same file, in this or another process,
  // fails here instead of mixing its lines into this one's. A symbolic link, a folder or anything but a
  // plain file in its place is refused. Failures throw std::runtime_error; with keepOpenError the sink
  // is made all the same, without a file: OpenError tells why, EnsureOpen tries again, and every
  // operation on the file fails with that error.
  TDataOutputCSVFile(const std::string& outputPath, const TSourceDataType& sourceDataType, bool keepOpenError = false);
  ~TDataOutputCSVFile() override;
  TDataOutputCSVFile(const TDataOutputCSVFile&) = delete;
  TDataOutputCSVFile& operator=(const TDataOutputCSVFile&) = delete;

  // Appends one line per result, each written and flushed whole, after the results still waiting from an
  // earlier failed write; each result written goes on to the written-result outputs. A result whose origin
  // is of another kind (or missing) can never be written: it is dropped and TInvalidOriginError thrown once
  // the others are written. A failed write leaves no partial line behind: that result and those after it
  // wait (see WritePending), are neither counted nor handed on, and std::runtime_error is thrown.
  void AddData(std::vector<std::unique_ptr<TDigResult>>&& items) override;
  // The same with copies of the results.
  void OutputResults(const std::vector<std::unique_ptr<TDigResult>>& results) override;

  // Receives every result once it is in the file, in file order (the cloud sink, the window's list).
  // Register before results arrive.
  void RegisterWrittenOutput(std::shared_ptr<IDataCacheInput<TDigResult>> output);
  size_t WrittenOutputCount() const;

  // Writes the results still waiting from a failed write and hands them on; throws the failure when
  // they still cannot be written (they keep waiting).
  void WritePending();
  // Results waiting to be written.
  size_t PendingCount() const;
  // The page URLs (with their origin and depth) of the waiting results, each once: fetching them again
  // finds the results again in a process that no longer holds them.
  std::vector<std::unique_ptr<TURL>> PendingPageURLs() const;
  // Why results wait to be written ("" when none waits), and the error itself. Any thread.
  std::string WriteError() const;
  std::exception_ptr WriteErrorCause() const;
  // How long results have been waiting, in milliseconds since the first write that failed; -1 when none
  // waits. Any thread.
  int64_t WriteFailingMs() const;

  // The system's write for the result file; a test puts a failing one in its place (nullptr: ::write).
  using TWriteCall = ssize_t (*)(int fd, const void* data, size_t size);
  static void SetWriteCall(TWriteCall call);

  // Copies the result file to fileName (replaced when it exists): the UTF-8 byte-order mark, then every
  // line of the result file ended by CR LF. Never copies a half-written line. Refuses to overwrite the
  // result file itself. Failures throw std::runtime_error.
  void OutputCSVFile(const std::string& fileName);

  // The key of every result line of the file (the concatenated values before the empty field, quotes
  // undone), in file order. A line that is not a result line is skipped. Any thread.
  std::vector<std::string> ReadResultKeys() const;
  // The key of one result line; false for a line that is not one.
  static bool ResultKeyOfLine(std::string_view line, std::string& key);
  // The newest maxLines lines of the file's last TailBytes, in file order, without their line ends. Any
  // thread.
  std::vector<std::string> ReadLastLines(size_t maxLines) const;
  // The fields of one result line, quotes undone: the item's values (valueCount of them), then the page
  // URL, the title, the origin value and the depth + 1 as written. False for a line that is not one.
  static bool ResultFieldsOfLine(std::string_view line, std::vector<std::string>& fields, size_t& valueCount);

  // Opens the file when it is not open yet (see the constructor); throws the failure.
  void EnsureOpen();
  // Why the file is not open ("" when it is), and the error itself.
  std::string OpenError() const;
  std::exception_ptr OpenErrorCause() const;
  // The file is not open because another sink, in this or another running copy, holds it.
  bool InUseElsewhere() const;
  // Puts every line written so far on the disk (fdatasync). Throws std::runtime_error when that fails.
  void Sync();

  // Lines in the result file: those found at opening plus every line written since; -1 while a large
  // file's lines are still being counted. Any thread.
  int32_t AllDataCount() const;
  // AllDataCount once the lines found at opening are counted (waits for that). Any thread.
  int32_t WaitForCount() const;
  // Lines this sink wrote since it opened the file (known at once, also while the file's own lines are
  // still being counted). Any thread.
  int64_t WrittenCount() const { return FWrittenCount.load(); }
  // Called on the counting thread of a large file before it counts; a test holds the count back with it
  // (nullptr: none).
  using TCountHold = void (*)();
  static void SetCountHold(TCountHold hold);
  // A file up to this size is counted when it is opened; a larger one on a thread of its own.
  static constexpr size_t CountAtOnceBytes = 4 << 20;
  // ReadLastLines reads at most this much of the file's end, and leaves out lines longer than
  // TailLineBytes.
  static constexpr size_t TailBytes = 4 << 20;
  static constexpr size_t TailLineBytes = 64 << 10;
  const std::string& FileName() const { return FOutputFileName; }
  const TSourceDataType& SourceDataType() const { return FSourceDataType; }

  // One result line without its line end.
  static std::string BuildLine(const std::vector<std::string>& values, std::string_view url, std::string_view title,
                               std::string_view originValue, int32_t depth);

private:
  // Hands every whole line of the file to take, in file order, without its line end (under FLock).
  void ForEachLine(const std::function<void(std::string_view)>& take) const;
  void Open();
  // Throws the open failure when there is no file (under FLock).
  void RequireOpen() const;
  void WriteLine(const std::string& line);
  // Writes the waiting results in order until one fails (under FLock); those written are moved to
  // written. The failure text, or "" when all are written.
  std::string WriteWaiting(std::vector<std::unique_ptr<TDigResult>>& written);
  // Hands written results to the written-result outputs (under FForwardLock, not FLock).
  void HandOn(std::vector<std::unique_ptr<TDigResult>>&& written);

  std::string FOutputFileName;
  int FFile = -1;
  std::string FOpenError;       // under FLock
  std::exception_ptr FOpenCause; // under FLock
  bool FInUseElsewhere = false; // under FLock
  // Lines found at opening (-1 while counted on FCountThread), and written since.
  std::atomic<int64_t> FFoundCount{0};
  std::atomic<int64_t> FWrittenCount{0};
  std::atomic<bool> FCountStop{false};
  std::thread FCountThread;
  mutable std::mutex FCountLock;
  mutable std::condition_variable FCounted;
  void CountInBackground(int file, off_t size);
  const TSourceDataType& FSourceDataType;
  mutable std::mutex FLock;
  // Results not written yet, oldest first, and why (under FLock).
  std::deque<std::unique_ptr<TDigResult>> FPending;
  std::string FWriteError;
  std::exception_ptr FWriteCause;
  std::chrono::steady_clock::time_point FFailingSince;
  // Taken before FLock by every writer, held while the written results are handed on, so they reach the
  // outputs in file order.
  mutable std::mutex FForwardLock;
  std::vector<std::shared_ptr<IDataCacheInput<TDigResult>>> FWrittenOutputs; // under FForwardLock
};
