#pragma once
// The search side as the crawl sees it: the origin record that every seed of a search task carries, a
// search source as the searching loop sees it, and the searching loop that feeds the crawl.
#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <stop_token>
#include <string>
#include <string_view>
#include <vector>

#include "DataModule.DataCache.h"
#include "DataModule.Types.h"
#include "SearchEngine.Types.h"
#include "Utils.Async.h"

// A search result as the origin of a crawl line: the result URL, its link text, the keyword whose result
// page held the link and the engine. Its origin columns are the keyword and the engine's tag.
class TSearchResultURL final : public TSourceData {
public:
  static constexpr std::string_view TypeName = "SearchEngine.TSearchResultURL";

  TSearchResultURL() = default;
  TSearchResultURL(std::string url, std::string linkText, std::string keyword, TSearchEngineType searchEngineType)
      : FURL(std::move(url)), FLinkText(std::move(linkText)), FKeyword(std::move(keyword)),
        FSearchEngineType(searchEngineType) {}

  // The origin kind of every search task (registered with the cache reader).
  static const TSourceDataType& SourceDataType();

  const std::string& URL() const { return FURL; }
  void SetURL(std::string value) { FURL = std::move(value); }
  const std::string& LinkText() const { return FLinkText; }
  void SetLinkText(std::string value) { FLinkText = std::move(value); }
  const std::string& Keyword() const { return FKeyword; }
  void SetKeyword(std::string value) { FKeyword = std::move(value); }
  TSearchEngineType SearchEngineType() const { return FSearchEngineType; }
  void SetSearchEngineType(TSearchEngineType value) { FSearchEngineType = value; }

  // "关键词", "搜索引擎".
  std::vector<std::string> GetTitles() const override;
  // The keyword and the engine's tag.
  std::vector<std::string> GetValues() const override;
  std::unique_ptr<TSourceData> CreateClone() const override;
  // Reads a JSON object: the plain form ("uRL", "linkText", "keyword", "searchEngineType") or the members
  // that ToJsonStr writes ("URL", "Text", "Keyword", "SearchEngineType"). Starts from an empty origin,
  // overwrites only the members present and ignores unknown ones. Text that is no JSON object, a member
  // of the wrong kind or an unknown engine name throws std::invalid_argument.
  std::unique_ptr<TSourceData> CreateFromJsonStr(std::string_view jsonStr) const override;
  // {"URL":…,"Text":…,"Keyword":…,"SearchEngineType":"set_Baidu"}, compact, "/" escaped.
  std::string ToJsonStr() const override;

  std::string_view GraphTypeName() const override { return TypeName; }
  void WriteGraphFields(TGraphWriter& writer) const override;
  void ReadGraphFields(const TGraphReader& reader) override;

  // Equal fields.
  bool operator==(const TSearchResultURL& other) const {
    return FURL == other.FURL && FLinkText == other.FLinkText && FKeyword == other.FKeyword &&
           FSearchEngineType == other.FSearchEngineType;
  }

private:
  std::string FURL;
  std::string FLinkText;
  std::string FKeyword;
  TSearchEngineType FSearchEngineType = set_Undefined;
};

using TSearchResultURLs = std::vector<std::unique_ptr<TSearchResultURL>>;

// A search source as the searching loop sees it: one result page at a time, keyword by keyword.
class ISearchEngineGetURLs {
public:
  virtual ~ISearchEngineGetURLs() = default;
  // Takes the search task's keywords (the keyword cursor stays where it is) and what the source's browser
  // uses. Called at every start of the task, before the loop runs.
  virtual void SetParam(const TSearchParam& m_SearchParam) = 0;
  // Starts again at the first page of the current keyword; not finished.
  virtual void InitQueue() = 0;
  // Starts again at the first page of the first keyword; not finished.
  virtual void Restart() = 0;
  // True once every keyword is finished; the loop then drops the source.
  virtual bool Empty() = 0;
  // Reads one page and appends its results to out. Results are appended before the keyword decision, so
  // when that decision fails the caller still has the page's results. A stop request makes the call
  // return as soon as it can (waits and browser calls are cut short).
  virtual void PopSearchResultURLs(TSearchResultURLs& out, std::stop_token stop) = 0;
  virtual TSearchEngineType GetSearchEngineType() = 0;
};
using ISearchEngineGetURLsPtr = std::shared_ptr<ISearchEngineGetURLs>;

// The searching loop of one search task. On a thread of its own it takes one result page at a time from
// its sources in turn, but only while every registered URL cache is empty, and hands every result as a
// seed URL record of depth 0 to each registered output. Sources that are finished are dropped; the loop
// ends by itself when none is left, or at Stop.
//
// Create, SetParam, RegisterOutputURL, CanStart, Start and Stop belong to the main thread.
class TSearchEngine final : public IModuleStatusSender {
public:
  // The sources, in the order they take their turns.
  explicit TSearchEngine(std::vector<ISearchEngineGetURLsPtr> m_SearchEngineGetURLses);
  // Stops a running loop first (a failure of that stop is logged).
  ~TSearchEngine() override;
  TSearchEngine(const TSearchEngine&) = delete;
  TSearchEngine& operator=(const TSearchEngine&) = delete;

  std::string ClassName() const override { return "TSearchEngine"; }

  // Hands the parameters to every source, in order.
  void SetParam(const TSearchParam& m_SearchParam);
  // Appends an output; a null one is ignored. A URL cache (TDataCache<TURL>) is also asked whether it is
  // empty before every page; other outputs (the window's log) are only fed.
  void RegisterOutputURL(std::shared_ptr<IDataCacheInput<TURL>> m_OriginalURLInput);
  // The loop ends before its next page once endWhen says so (the task's results cannot be written).
  void SetEndWhen(std::function<bool()> endWhen);
  // True while at least one source is left.
  bool CanStart() const;
  // Takes every source back, each from its first keyword (the searches run again). Not while the loop
  // runs.
  void RestartSources();
  // Starts the loop on its own thread and waits until it runs (TWaitTimedOut "Wait timed out Search
  // Engine wait for starting"). m_Complete is queued to the main thread once the loop has ended.
  void Start(Async::TComplete m_Complete);
  // Asks the loop to stop, interrupting a source's wait or browser call, and waits until it has stopped
  // (TWaitTimedOut "Wait timed out Search Engine Stop"). Does nothing when the loop never started.
  void Stop();

  TModuleStatus SearchingStatus() const { return FSearchingStatus.load(); }
  // Raised on the loop's thread at every change of SearchingStatus.
  void SetOnModuleStatusChange(TModuleStatusInsetEvent listener);

  // The sources left, in turn order.
  std::vector<ISearchEngineGetURLsPtr> SearchEngineGetURLses() const;
  // The pause after every pass (1000 ms); tests shorten it.
  void SetPassIntervalMs(int ms) { FPassIntervalMs.store(ms); }

private:
  void Searching(const TCancelToken& token, std::stop_token stop);
  void SetSearchingStatus(TModuleStatus status);
  void RemoveEmptyEngines();
  bool AllOutputsEmpty() const;
  void GetResultFromSearchEngine(TSearchResultURLs& results, std::stop_token stop);
  void OutputResultURLs(const TSearchResultURLs& results);
  // Sleeps the pass interval; a stop request ends it early.
  void SleepPass(std::stop_token stop);

  mutable std::mutex FLock; // the sources, the outputs, the listener and FEndWhen
  std::function<bool()> FEndWhen;
  std::vector<ISearchEngineGetURLsPtr> FSearchEngineGetURLses;
  const std::vector<ISearchEngineGetURLsPtr> FAllSearchEngineGetURLses; // as made, in turn order
  int32_t FCurrentSearchEngineIndex = 0; // the loop's thread only
  std::atomic<TModuleStatus> FSearchingStatus{ms_Unknown};
  std::atomic<uint64_t> FRunCount{0}; // runs of the loop that have begun
  TaskHandle FTask;
  std::stop_source FStopSource;
  struct TOutput {
    std::shared_ptr<IDataCacheInput<TURL>> Input;
    std::shared_ptr<TDataCache<TURL>> Cache; // the same object when it is a URL cache
  };
  std::vector<TOutput> FOutputURLInterface;
  TModuleStatusInsetEvent FOnModuleStatusChange;
  std::atomic<int> FPassIntervalMs{1000};
  std::mutex FSleepLock;
  std::condition_variable_any FSleep;
};
