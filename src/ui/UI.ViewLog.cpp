/*
 * Feeds crawl-window memos: a general log, and rate-limited detail logs that turn pipeline batches
 * of URLs or pages into tagged lines. Each log owns a writer whose single appender is its memo. A
 * detail log keeps one atomic timestamp from a wrapping millisecond tick. AddData compares the
 * tick with that timestamp, claims the slot by compare-and-swap, then formats each item through
 * the subclass's FormatItem. URL lines show the origin's first title and value and a 1-based
 * depth; page lines show shortened content.
 */
#include "UI.ViewLog.h"

#include <time.h>

#include <cstdio>
#include <stdexcept>

#include "Project.Log.h"
#include "UI.MemoLogAppender.h"
#include "Utils.TextCodec.h"

uint32_t MonotonicTickMs() {
  timespec now{};
  clock_gettime(CLOCK_MONOTONIC, &now);
  // The milliseconds are computed in 64 bits and cut to the low 32, so the tick wraps about every
  // 49.7 days; the unsigned difference in AddData tolerates the wrap.
  const uint64_t ms = static_cast<uint64_t>(now.tv_sec) * 1000u + static_cast<uint64_t>(now.tv_nsec) / 1000000u;
  return static_cast<uint32_t>(ms);
}

std::unique_ptr<TLogWriter> CreateMemoLogWriter(QPlainTextEdit* memo) {
  return std::make_unique<TLogWriter>(
      std::vector<std::shared_ptr<ILogAppender>>{std::make_shared<TVCLMemoLogAppender>(memo, MemoLogMaxLines, false)});
}

TNormalLog::TNormalLog(QPlainTextEdit* memo) : FMemoLog(CreateMemoLogWriter(memo)) {}

void TNormalLog::AddLog(const std::string& message) { FMemoLog->Info(message, ""); }

void TNormalLog::Flush() { FMemoLog->Flush(); }

// FTick is declared before FLastAddDataTime, so it is already set when read here; starting the
// clock at construction drops batches in the first 500 ms.
template <class T>
TDataCacheInputToLogBase<T>::TDataCacheInputToLogBase(QPlainTextEdit* memo, std::string tag, TTickSource tick)
    : FMemoLog(CreateMemoLogWriter(memo)), FTag(std::move(tag)), FTick(tick ? std::move(tick) : TTickSource(MonotonicTickMs)),
      FLastAddDataTime(FTick()) {}

template <class T> void TDataCacheInputToLogBase<T>::AddData(std::vector<std::unique_ptr<T>>&& items) {
  // The items belong to this call whatever happens to the batch.
  std::vector<std::unique_ptr<T>> batch = std::move(items);
  const uint32_t now = FTick();
  uint32_t last = FLastAddDataTime.load();
  // Example across the wrap: last 4294967000 and now 204 differ by 500, so the batch is taken.
  if (static_cast<uint32_t>(now - last) < MinBatchIntervalMs)
    return;
  // Of two producers that pass the test with the same last time, only the one that moves it on writes.
  if (!FLastAddDataTime.compare_exchange_strong(last, now))
    return;
  for (const auto& item : batch) {
    if (!item)
      continue;
    try {
      // A format that throws goes to the program log, and only that item is skipped.
      FMemoLog->Info(FormatItem(*item), FTag);
    } catch (const std::exception& error) {
      QoroLogWrapper::Error(error.what());
    }
  }
}

template <class T> void TDataCacheInputToLogBase<T>::AddLog(const std::string& message) { FMemoLog->Info(message, FTag); }

template <class T> void TDataCacheInputToLogBase<T>::Flush() { FMemoLog->Flush(); }

template class TDataCacheInputToLogBase<TURL>;
template class TDataCacheInputToLogBase<THTMLPage>;

TDataCacheURLToLog::TDataCacheURLToLog(QPlainTextEdit* memo, const TSourceDataType& sourceDataType, std::string tag, TTickSource tick)
    : TDataCacheInputToLogBase<TURL>(memo, std::move(tag), std::move(tick)), FSourceDataType(sourceDataType) {}

std::string TDataCacheURLToLog::FormatItem(const TURL& item) const {
  const TSourceData* origin = item.Source();
  if (!origin || !FSourceDataType.IsKindOf(*origin))
    throw std::logic_error("The origin of " + item.URL() + " is not a " + FSourceDataType.QualifiedName());
  const std::vector<std::string> titles = origin->GetTitles();
  const std::vector<std::string> values = origin->GetValues();
  char depth[16];
  // Depth 0 prints 1.
  std::snprintf(depth, sizeof depth, "%d", item.Depth() + 1);
  return item.URL() + " [" + (titles.empty() ? std::string() : titles.front()) + ": " +
         (values.empty() ? std::string() : values.front()) + ", Depth: " + depth + "]";
}

TDataCachePageToLog::TDataCachePageToLog(QPlainTextEdit* memo, std::string tag, TTickSource tick)
    : TDataCacheInputToLogBase<THTMLPage>(memo, std::move(tag), std::move(tick)) {}

std::string TDataCachePageToLog::FormatItem(const THTMLPage& item) const {
  constexpr size_t MaxChars = 200;
  const std::string& content = item.Content();
  // Example: content of 201 UTF-16 units gives its first 200 followed by "...".
  if (TextCodec::Utf16Length(content) <= MaxChars)
    return content;
  return std::string(TextCodec::Utf16Prefix(content, MaxChars)) + "...";
}
