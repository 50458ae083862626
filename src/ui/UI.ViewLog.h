#pragma once
// The log views of a crawl window: the general log and the three detail logs (original URLs, URLs,
// pages). Each writes through its own log writer into one memo that is cleared whenever it reaches
// 5000 lines; a line reaches the memo on the main thread.
//
// A detail log is the receiving end of a pipeline link, called on the pipeline's threads. It takes a
// batch only when at least 500 ms have passed since the last batch it took (and since its creation);
// any other batch is dropped. That bounds what a fast crawl gives the main thread to draw.
#include <QPlainTextEdit>
#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "DataModule.DataCache.h"
#include "DataModule.Types.h"
#include "Utils.LogWriter.h"

// A millisecond tick that wraps around at 2^32 (the monotonic clock by default).
using TTickSource = std::function<uint32_t()>;
uint32_t MonotonicTickMs();

inline constexpr uint16_t MemoLogMaxLines = 5000;

// A log writer whose only destination is memo (see TVCLMemoLogAppender).
std::unique_ptr<TLogWriter> CreateMemoLogWriter(QPlainTextEdit* memo);

// The general log of a crawl window.
class TNormalLog {
public:
  explicit TNormalLog(QPlainTextEdit* memo);
  // Any thread: one information line without a tag.
  void AddLog(const std::string& message);
  // Waits until every line so far has been handed to the main thread.
  void Flush();

private:
  std::unique_ptr<TLogWriter> FMemoLog;
};

template <class T> class TDataCacheInputToLogBase : public IDataCacheInput<T> {
public:
  static constexpr uint32_t MinBatchIntervalMs = 500;

  // tick defaults to MonotonicTickMs.
  TDataCacheInputToLogBase(QPlainTextEdit* memo, std::string tag, TTickSource tick = {});

  // Any thread. Takes the batch when the tick has moved on by at least MinBatchIntervalMs (unsigned
  // 32-bit difference) since the last batch taken; of two batches racing for the same moment only
  // one is taken. A taken batch gives one information line per item, tagged. Every item is freed.
  void AddData(std::vector<std::unique_ptr<T>>&& items) override;
  // Any thread; never gated.
  void AddLog(const std::string& message);
  void Flush();

  virtual std::string FormatItem(const T& item) const = 0;

private:
  std::unique_ptr<TLogWriter> FMemoLog;
  std::string FTag;
  TTickSource FTick;
  std::atomic<uint32_t> FLastAddDataTime;
};

// "<url> [<first origin title>: <first origin value>, Depth: <depth + 1>]".
class TDataCacheURLToLog final : public TDataCacheInputToLogBase<TURL> {
public:
  TDataCacheURLToLog(QPlainTextEdit* memo, const TSourceDataType& sourceDataType, std::string tag, TTickSource tick = {});
  // Throws std::logic_error when the URL's origin is not of the kind (that item is then skipped).
  std::string FormatItem(const TURL& item) const override;

private:
  const TSourceDataType& FSourceDataType;
};

// The page's content when it is at most 200 characters (UTF-16 units, cut on whole characters), else
// its first 200 characters and "...".
class TDataCachePageToLog final : public TDataCacheInputToLogBase<THTMLPage> {
public:
  TDataCachePageToLog(QPlainTextEdit* memo, std::string tag, TTickSource tick = {});
  std::string FormatItem(const THTMLPage& item) const override;
};

extern template class TDataCacheInputToLogBase<TURL>;
extern template class TDataCacheInputToLogBase<THTMLPage>;
