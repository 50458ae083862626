/*
 * Serializes the search-result origin record (JSON text in two spellings, graph fields, origin
 * columns) and runs the searching loop. Start launches Searching on its own thread. Each pass
 * drops finished sources, checks the end condition and, only while every registered URL cache is
 * empty, takes one page from the current source and hands its results to every output; then it
 * sleeps the pass interval. FLock guards the sources, outputs, listener and end predicate, while
 * the status and run count are atomics that Start and Stop poll while they wait.
 */
#include "SearchEngine.h"

#include <nlohmann/json.hpp>
#include <stdexcept>

#include "Project.EventBus.h"
#include "Project.Log.h"
#include "Pub.Func.h"
#include "Utils.Encoding.h"
#include "Utils.ThreadName.h"

namespace {

// Registered at start-up, before any cache of a search task can be loaded.
[[maybe_unused]] const TSourceDataType& RegisteredKind = TSearchResultURL::SourceDataType();

// An unknown name, the empty string included, throws, so CreateFromJsonStr rejects the whole
// record instead of keeping set_Undefined.
TSearchEngineType EngineTypeFromName(const std::string& name) {
  TSearchEngineType type = set_Undefined;
  if (!SearchEngineTypeFromName(name, type))
    throw std::invalid_argument("Unknown search engine type " + name);
  return type;
}

// Returns a reference into value, valid only while the parsed JSON lives; callers copy it into a
// field at once. Any non-string kind, null included, throws.
const std::string& StringMember(const nlohmann::json& value, const std::string& name) {
  if (!value.is_string())
    throw std::invalid_argument("The member " + name + " of a search result must be a string");
  return value.get_ref<const std::string&>();
}

} // namespace

const TSourceDataType& TSearchResultURL::SourceDataType() {
  // A function-local static, so registration happens once even with concurrent callers;
  // RegisteredKind above forces that first call during static initialization.
  static const TSourceDataType& kind =
      RegisterSourceDataType(std::string(TypeName), [] { return std::make_unique<TSearchResultURL>(); });
  return kind;
}

std::vector<std::string> TSearchResultURL::GetTitles() const { return {"关键词", "搜索引擎"}; }

std::vector<std::string> TSearchResultURL::GetValues() const {
  return {FKeyword, TSearchEngineMisc::GetTaskTagByTypes({FSearchEngineType})};
}

std::unique_ptr<TSourceData> TSearchResultURL::CreateClone() const { return std::make_unique<TSearchResultURL>(*this); }

std::unique_ptr<TSourceData> TSearchResultURL::CreateFromJsonStr(std::string_view jsonStr) const {
  // Parsing with exceptions off turns malformed text into a discarded value, so every bad input
  // ends in the same std::invalid_argument.
  const nlohmann::json parsed = nlohmann::json::parse(jsonStr, nullptr, false);
  if (parsed.is_discarded() || !parsed.is_object())
    throw std::invalid_argument("A search result must be a JSON object");
  auto result = std::make_unique<TSearchResultURL>();
  // nlohmann::json keeps object keys sorted, and uppercase letters sort before lowercase: with
  // both "URL" and "uRL" present, "URL" is read first and "uRL" overwrites it.
  for (const auto& [name, value] : parsed.items()) {
    if (name == "uRL" || name == "URL")
      result->FURL = StringMember(value, name);
    else if (name == "linkText" || name == "Text")
      result->FLinkText = StringMember(value, name);
    else if (name == "keyword" || name == "Keyword")
      result->FKeyword = StringMember(value, name);
    else if (name == "searchEngineType" || name == "SearchEngineType")
      result->FSearchEngineType = EngineTypeFromName(StringMember(value, name));
  }
  return result;
}

std::string TSearchResultURL::ToJsonStr() const {
  std::string out = "{\"URL\":";
  QoroEncoding::JSONEncodeTo(out, FURL);
  out += ",\"Text\":";
  QoroEncoding::JSONEncodeTo(out, FLinkText);
  out += ",\"Keyword\":";
  QoroEncoding::JSONEncodeTo(out, FKeyword);
  out += ",\"SearchEngineType\":\"";
  out += SearchEngineTypeName(FSearchEngineType);
  out += "\"}";
  return out;
}

void TSearchResultURL::WriteGraphFields(TGraphWriter& writer) const {
  writer.String("FURL", FURL);
  writer.String("FLinkText", FLinkText);
  writer.String("FKeyword", FKeyword);
  // The engine goes into the graph as its value name, not its number; ReadGraphFields maps the
  // name back.
  writer.Enum("FSearchEngineType", SearchEngineTypeName(FSearchEngineType));
}

void TSearchResultURL::ReadGraphFields(const TGraphReader& reader) {
  FURL = reader.String("FURL", FURL);
  FLinkText = reader.String("FLinkText", FLinkText);
  FKeyword = reader.String("FKeyword", FKeyword);
  // The engine is read only when present. An unknown name throws after the three string fields
  // have already been assigned, leaving this one unchanged.
  if (reader.Has("FSearchEngineType")) {
    TSearchEngineType type = set_Undefined;
    const std::string name = reader.String("FSearchEngineType");
    if (!SearchEngineTypeFromName(name, type))
      throw TGraphReadError("Unknown search engine type " + name);
    FSearchEngineType = type;
  }
}

// ---- Searching loop ------------------------------------------------------------------------------------------

namespace {

void LoopDebug(const std::string& message) { QoroLogWrapper::Debug(message, "All"); }

} // namespace

// FSearchEngineGetURLses is declared before FAllSearchEngineGetURLses, so it copies the vector
// before the second initializer moves from it.
TSearchEngine::TSearchEngine(std::vector<ISearchEngineGetURLsPtr> m_SearchEngineGetURLses)
    : FSearchEngineGetURLses(m_SearchEngineGetURLses), FAllSearchEngineGetURLses(std::move(m_SearchEngineGetURLses)) {}

TSearchEngine::~TSearchEngine() {
  if (!FTask.valid())
    return;
  // The loop uses this object: it must have ended before the object goes, however long that takes.
  FStopSource.request_stop();
  // Cancel and wait block until the loop thread returns, because the loop's lambda captures this.
  FTask.cancel();
  FTask.wait();
}

void TSearchEngine::SetParam(const TSearchParam& m_SearchParam) {
  // Iterates a copy taken under the lock, so sources are called without FLock held.
  for (const auto& reader : SearchEngineGetURLses())
    reader->SetParam(m_SearchParam);
}

void TSearchEngine::RegisterOutputURL(std::shared_ptr<IDataCacheInput<TURL>> m_OriginalURLInput) {
  if (!m_OriginalURLInput)
    return;
  // Null for outputs that are not URL caches; AllOutputsEmpty skips those, so they never hold the
  // loop back.
  auto cache = std::dynamic_pointer_cast<TDataCache<TURL>>(m_OriginalURLInput);
  std::lock_guard<std::mutex> guard(FLock);
  FOutputURLInterface.push_back({std::move(m_OriginalURLInput), std::move(cache)});
}

bool TSearchEngine::CanStart() const {
  std::lock_guard<std::mutex> guard(FLock);
  return !FSearchEngineGetURLses.empty();
}

void TSearchEngine::RestartSources() {
  // Sources restart outside the lock, then the full list replaces the current one, so sources
  // dropped earlier take turns again.
  for (const auto& reader : FAllSearchEngineGetURLses)
    reader->Restart();
  std::lock_guard<std::mutex> guard(FLock);
  FSearchEngineGetURLses = FAllSearchEngineGetURLses;
}

std::vector<ISearchEngineGetURLsPtr> TSearchEngine::SearchEngineGetURLses() const {
  std::lock_guard<std::mutex> guard(FLock);
  return FSearchEngineGetURLses;
}

void TSearchEngine::SetOnModuleStatusChange(TModuleStatusInsetEvent listener) {
  std::lock_guard<std::mutex> guard(FLock);
  FOnModuleStatusChange = std::move(listener);
}

void TSearchEngine::SetSearchingStatus(TModuleStatus status) {
  FSearchingStatus.store(status);
  if (status == ms_StartProcessing)
    FRunCount.fetch_add(1);
  TModuleStatusInsetEvent listener;
  {
    std::lock_guard<std::mutex> guard(FLock);
    // The listener is copied under the lock and called outside it, so a listener that calls a
    // locking method of this object does not deadlock on the non-recursive mutex.
    listener = FOnModuleStatusChange;
  }
  if (listener)
    listener(this, status);
}

void TSearchEngine::Start(Async::TComplete m_Complete) {
  // A run that ends at once (no source left) must still count as started.
  const uint64_t runs = FRunCount.load();
  // A stop_source cannot be un-requested, so each run gets a fresh one.
  FStopSource = std::stop_source();
  const std::stop_token stop = FStopSource.get_token();
  FTask = Async::Run(
      [this, stop](const TCancelToken& token) {
        SetThreadName("search");
        Searching(token, stop);
      },
      std::move(m_Complete));
  PubFunc::WaitFor(PubFunc::StartWaitSeconds(), "Search Engine wait for starting", [&] { return FRunCount.load() > runs; });
}

void TSearchEngine::Stop() {
  if (!FTask.valid())
    return;
  FStopSource.request_stop();
  FTask.cancel();
  // ms_Stopped is the last thing Searching sets, so this returns only after the loop body has
  // finished.
  PubFunc::WaitFor(PubFunc::StartWaitSeconds(), "Search Engine Stop", [this] { return FSearchingStatus.load() == ms_Stopped; });
}

void TSearchEngine::Searching(const TCancelToken& token, std::stop_token stop) {
  LoopDebug("TSearchEngine.Searching: Start1");
  // Each run begins its turns with the first remaining source.
  FCurrentSearchEngineIndex = 0;
  SetSearchingStatus(ms_StartProcessing);
  for (;;) {
    try {
      RemoveEmptyEngines();
      if (!CanStart()) {
        LoopDebug("TSearchEngine.Searching: No search engine available.");
        PostSearchEngineStatus("No SearchEngine engine available. Over");
        break;
      }
      std::function<bool()> endWhen;
      {
        std::lock_guard<std::mutex> guard(FLock);
        endWhen = FEndWhen;
      }
      if (endWhen && endWhen()) {
        LoopDebug("TSearchEngine.Searching: the results cannot be written.");
        PostSearchEngineStatus("Results cannot be written. Over");
        break;
      }
      // Back-pressure: with two caches, one still holding 3 URLs, no page is read this pass and
      // the loop only sleeps.
      if (AllOutputsEmpty()) {
        TSearchResultURLs results;
        GetResultFromSearchEngine(results, stop);
        OutputResultURLs(results);
      }
    } catch (const std::exception& e) {
      // A failing pass is logged and the loop goes on to the sleep and the next pass.
      QoroLogWrapper::Debug("TSearchEngine.Searching error: " + std::string(e.what()), "Error");
    }
    SleepPass(stop);
    // Checked after the sleep, so a stop that arrives mid-page still lets that page's results
    // reach the outputs first.
    if (token.cancelled() || stop.stop_requested()) {
      LoopDebug("TSearchEngine.Searching：Task is canceled");
      break;
    }
  }
  LoopDebug("TSearchEngine.Searching: Over");
  SetSearchingStatus(ms_Stopped);
}

void TSearchEngine::SetEndWhen(std::function<bool()> endWhen) {
  std::lock_guard<std::mutex> guard(FLock);
  FEndWhen = std::move(endWhen);
}

void TSearchEngine::RemoveEmptyEngines() {
  const auto readers = SearchEngineGetURLses();
  // Only this thread removes sources, so the indexes of the copy stay valid from the end backwards.
  for (size_t i = readers.size(); i-- > 0;) {
    if (!readers[i]->Empty())
      continue;
    PostSearchEngineStatus("Remove search engine " + TSearchEngineMisc::GetTaskTagByType(readers[i]->GetSearchEngineType()) + ".");
    std::lock_guard<std::mutex> guard(FLock);
    FSearchEngineGetURLses.erase(FSearchEngineGetURLses.begin() + static_cast<std::ptrdiff_t>(i));
  }
}

bool TSearchEngine::AllOutputsEmpty() const {
  std::lock_guard<std::mutex> guard(FLock);
  for (const auto& output : FOutputURLInterface)
    if (output.Cache && !output.Cache->IsEmpty())
      return false;
  return true;
}

void TSearchEngine::GetResultFromSearchEngine(TSearchResultURLs& results, std::stop_token stop) {
  ISearchEngineGetURLsPtr reader;
  {
    std::lock_guard<std::mutex> guard(FLock);
    // Removals can leave the index past the end: with index 2 and two sources left it wraps to 0.
    // CanStart ran earlier in the pass, so the list is not empty here.
    if (FCurrentSearchEngineIndex >= static_cast<int32_t>(FSearchEngineGetURLses.size()))
      FCurrentSearchEngineIndex = 0;
    reader = FSearchEngineGetURLses[FCurrentSearchEngineIndex];
  }
  try {
    reader->PopSearchResultURLs(results, stop);
    // The index advances only after a successful page.
    ++FCurrentSearchEngineIndex;
  } catch (const std::exception& e) {
    // The same source has the next turn; the results it made before failing are still used.
    LoopDebug(std::string("GetResultFromSearchEngine error:") + e.what());
  }
}

void TSearchEngine::OutputResultURLs(const TSearchResultURLs& results) {
  std::vector<TOutput> outputs;
  {
    std::lock_guard<std::mutex> guard(FLock);
    outputs = FOutputURLInterface;
  }
  for (const auto& output : outputs) {
    // Each output gets its own batch because the records are moved into AddData.
    std::vector<std::unique_ptr<TURL>> batch;
    batch.reserve(results.size());
    for (const auto& result : results) {
      // Every record is a seed of depth 0 whose origin points at the search result.
      batch.push_back(std::make_unique<TURL>(result->URL(), result->LinkText(), result.get(), 0));
      LoopDebug(TSearchEngineMisc::GetTaskTagByType(result->SearchEngineType()) + " got url: " + result->URL() +
                ", link text: " + result->LinkText());
    }
    output.Input->AddData(std::move(batch));
  }
}

void TSearchEngine::SleepPass(std::stop_token stop) {
  std::unique_lock<std::mutex> guard(FSleepLock);
  // The predicate is always false, so the wait ends only at the time-out or on a stop request,
  // which condition_variable_any observes through the stop token.
  FSleep.wait_for(guard, stop, std::chrono::milliseconds(FPassIntervalMs.load()), [] { return false; });
}
