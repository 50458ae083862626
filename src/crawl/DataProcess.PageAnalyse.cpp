#include "DataProcess.PageAnalyse.h"

#include <algorithm>

#include <limits>
#include <malloc.h>
#include <nlohmann/json.hpp>

#include "Project.Log.h"
#include "Utils.CombinePath.h"
#include "Utils.Domain.h"
#include "Utils.Email.h"
#include "Utils.Html.h"
#include "Utils.Regex.h"
#include "Utils.TextCodec.h"
#include "Utils.URL.h"

namespace {

constexpr const char* LogCategory = "PageAnalyse";

void Debug(const std::string& message) { QoroLogWrapper::Debug(message, LogCategory); }

void Debug(const char* prefix, size_t count) {
  if (QoroLogWrapper::LogMode())
    Debug(prefix + std::to_string(count));
}

void ReadInt(const nlohmann::ordered_json& value, const char* name, int& target) {
  const auto it = value.find(name);
  if (it == value.end() || !it->is_number_integer())
    return;
  const auto number = it->get<long long>();
  if (number >= std::numeric_limits<int>::min() && number <= std::numeric_limits<int>::max())
    target = static_cast<int>(number);
}

void ReadBool(const nlohmann::ordered_json& value, const char* name, bool& target) {
  const auto it = value.find(name);
  if (it != value.end() && it->is_boolean())
    target = it->get<bool>();
}

// The analyser's HTML queries keep a little state between calls: each loop thread has its own.
THTMLAnalyse& ThreadAnalyser() {
  thread_local THTMLAnalyse analyse;
  return analyse;
}

} // namespace

const char* EnumName(TPageAnalyseWhat value) {
  switch (value) {
  case paw_OnlyEmails: return "paw_OnlyEmails";
  case paw_MultiFields: return "paw_MultiFields";
  }
  return "";
}

bool TryEnumValue(std::string_view name, TPageAnalyseWhat& value) {
  for (const TPageAnalyseWhat candidate : {paw_OnlyEmails, paw_MultiFields}) {
    if (name == EnumName(candidate)) {
      value = candidate;
      return true;
    }
  }
  return false;
}

// ---- Parameters ------------------------------------------------------------------------------------

void TPageAnalyseParam::CloneFrom(const TPageAnalyseParam& m_Src) {
  if (&m_Src == this)
    return;
  FScanMaxDepth = m_Src.FScanMaxDepth;
  FExcludeHrefs = m_Src.FExcludeHrefs;
  FExtractMore = m_Src.FExtractMore;
  FMaxLinkInPage = m_Src.FMaxLinkInPage;
  FPageAnalyseWhat = m_Src.FPageAnalyseWhat;
  FMultiFieldsConfig.CloneFrom(m_Src.FMultiFieldsConfig);
  FResultToCloud = m_Src.FResultToCloud;
}

nlohmann::ordered_json TPageAnalyseParam::ToJson() const {
  nlohmann::ordered_json value = nlohmann::ordered_json::object();
  value["scanMaxDepth"] = FScanMaxDepth;
  value["excludeHrefs"] = FExcludeHrefs;
  value["extractMore"] = FExtractMore;
  value["maxLinkInPage"] = FMaxLinkInPage;
  value["pageAnalyseWhat"] = EnumName(FPageAnalyseWhat);
  value["multiFieldsConfig"] = FMultiFieldsConfig.ToJson();
  value["resultToCloud"] = FResultToCloud;
  return value;
}

TPageAnalyseParam TPageAnalyseParam::FromJson(const nlohmann::ordered_json& value) {
  TPageAnalyseParam param;
  if (!value.is_object())
    return param;
  ReadInt(value, "scanMaxDepth", param.FScanMaxDepth);
  if (const auto it = value.find("excludeHrefs"); it != value.end() && it->is_array()) {
    param.FExcludeHrefs.clear();
    for (const auto& element : *it)
      if (element.is_string())
        param.FExcludeHrefs.push_back(element.get<std::string>());
  }
  ReadBool(value, "extractMore", param.FExtractMore);
  ReadInt(value, "maxLinkInPage", param.FMaxLinkInPage);
  if (const auto it = value.find("pageAnalyseWhat"); it != value.end() && it->is_string())
    TryEnumValue(it->get<std::string>(), param.FPageAnalyseWhat);
  if (const auto it = value.find("multiFieldsConfig"); it != value.end())
    param.FMultiFieldsConfig = TFieldsConfig::FromJson(*it);
  ReadBool(value, "resultToCloud", param.FResultToCloud);
  return param;
}

// ---- The analyser ----------------------------------------------------------------------------------

TPageAnalyse::TPageAnalyse() : FSettings(std::make_shared<const TSettings>()) {}

TPageAnalyse::~TPageAnalyse() { EndLoop(); }

void TPageAnalyse::SetParam(const TPageAnalyseParam& m_Param) {
  auto settings = std::make_shared<TSettings>();
  settings->Param.CloneFrom(m_Param);
  for (const std::string& pattern : settings->Param.ExcludeHrefs()) {
    try {
      // Case ignored, and an empty match counts: an empty pattern excludes every link.
      settings->ExcludePatterns.push_back(std::make_unique<TRegex>(pattern, ro_IgnoreCase));
    } catch (const TRegexError& e) {
      QoroLogWrapper::Error("Exclude-href pattern skipped, it does not compile: \"" + pattern + "\": " + e.what());
    }
  }
  for (const TFieldConfig& rule : settings->Param.MultiFieldsConfig().GetFieldConfigs())
    if (!rule.IsValid())
      QoroLogWrapper::Error("Field rule \"" + rule.Title() + "\" finds nothing, its pattern does not compile: " + rule.CompileError());
  std::lock_guard<std::mutex> guard(FParamLock);
  FSettings = std::move(settings);
}

TPageAnalyseParam TPageAnalyse::Param() const { return CurrentSettings()->Param; }

std::shared_ptr<const TPageAnalyse::TSettings> TPageAnalyse::CurrentSettings() const {
  std::lock_guard<std::mutex> guard(FParamLock);
  return FSettings;
}

void TPageAnalyse::RegisterOutputURL(TURLOutput m_OutputURL) {
  if (!m_OutputURL)
    return;
  std::lock_guard<std::mutex> guard(FURLOutputLock);
  FURLOutputs.push_back(std::move(m_OutputURL));
}

void TPageAnalyse::SetPageLinks(std::shared_ptr<TPageLinkStore> store, TURLOutput linkOutput) {
  std::lock_guard<std::mutex> guard(FURLOutputLock);
  FPageLinks = std::move(store);
  FLinkOutput = std::move(linkOutput);
}

void TPageAnalyse::SetParseBudget(std::shared_ptr<TPageBudget> budget) {
  std::lock_guard<std::mutex> guard(FURLOutputLock);
  FParseBudget = std::move(budget);
}

size_t TPageAnalyse::URLOutputCount() const {
  std::lock_guard<std::mutex> guard(FURLOutputLock);
  return FURLOutputs.size();
}

void TPageAnalyse::ProcessDataForUnitTest(const THTMLPage& m_HTMLPage, TOutputs& results) { results = DoProcessData(m_HTMLPage); }

bool TPageAnalyse::TryAddResultKey(std::string_view key) {
  std::lock_guard<std::mutex> guard(FUniqueLock);
  return FUniqueValue.TryAdd(key);
}

void TPageAnalyse::CountFailure(const std::string& step, const std::exception& e) {
  IncErrorAmount();
  LogError(step + " failed: " + e.what());
}

TPageAnalyse::TOutputs TPageAnalyse::DoProcessData(const THTMLPage& input) {
  const std::shared_ptr<const TSettings> settings = CurrentSettings();
  TOutputs results;
  const std::string& content = input.Content();
  // One parse serves the title and the links; the body is cut from the text as it stands. A page
  // with more link tags than may be followed would build a tree only to follow none of them: its title
  // and link count are read without one, and a tree is built only if the count, exact, is within
  // the limit after all (tags in scripts or comments make no links).
  const long long maxLinks = settings->Param.MaxLinkInPage();
  const size_t countUpTo = maxLinks < 0 ? 0 : static_cast<size_t>(maxLinks) + 1;
  // The tree of a page of megabytes is millions of small blocks in this thread's heap arena; once it is
  // freed (doc goes before this guard) the arena's free pages go back to the system, or each analysis
  // thread would keep the most any of its pages ever needed. Ordinary pages are far below the mark.
  struct TReturnFreedPages {
    bool Large;
    ~TReturnFreedPages() {
      if (Large)
        ::malloc_trim(0);
    }
  } const returnFreedPages{content.size() >= LargePage};
  // Held until the tree is gone (it goes before this).
  std::shared_ptr<void> parseRoom;
  std::optional<THTMLDocument> doc;
  std::string title;
  bool tooManyLinks = false;
  if (static_cast<long long>(THTMLAnalyse::CountLinkTags(content, countUpTo)) <= maxLinks) {
    if (content.size() >= LargePage) {
      std::shared_ptr<TPageBudget> budget;
      {
        std::lock_guard<std::mutex> guard(FURLOutputLock);
        budget = FParseBudget;
      }
      if (budget)
        parseRoom = budget->Hold(content.size() * ParseCost);
    }
    doc.emplace(content);
    title = ThreadAnalyser().GetTitle(*doc);
  } else {
    THTMLOutline outline = ThreadAnalyser().GetTitleAndLinkCount(content, countUpTo);
    title = std::move(outline.Title);
    tooManyLinks = static_cast<long long>(outline.LinkCount) > maxLinks;
  }
  const THTMLPageDetail detail(title);
  const std::string_view body = THTMLAnalyse::BodyOf(content);
  if (settings->Param.PageAnalyseWhat() == paw_MultiFields)
    AddMultiFieldsResult(*settings, input, body, detail, results);
  else
    AddEmailResults(*settings, input, body, detail, results);
  try {
    FollowLinks(*settings, input, doc, tooManyLinks);
  } catch (const std::exception& e) {
    CountFailure("Following the links", e);
  }
  return results;
}

void TPageAnalyse::AddEmailResults(const TSettings& settings, const THTMLPage& page, std::string_view body,
                                   const THTMLPageDetail& detail, TOutputs& results) {
  std::vector<std::string> candidates;
  try {
    candidates = THTMLAnalyse::GetEmails(body);
    if (settings.Param.ExtractMore()) {
      // Words split by inline markup or written as character references. Joining text can glue the
      // next word to an address ("x@a.com" + "back"): only a domain that ends in a public suffix counts.
      for (std::string& more : EmailFormat::GetEmailsArray(TQoroHtmlUtils::JoinedText(body))) {
        const std::string domain = EmailFormat::GetDomainFromEmail(more);
        if (GetDomainList().IsSuffix(std::string_view(domain).substr(domain.rfind('.') + 1)))
          candidates.push_back(std::move(more));
      }
    }
  } catch (const std::exception& e) {
    CountFailure("The e-mail scan", e);
    return;
  }
  for (std::string& candidate : candidates) {
    if (TextCodec::Utf16Length(candidate) >= EmailLengthLimit ||
        TextCodec::Utf16Length(EmailFormat::GetAccountFromEmail(candidate)) >= AccountLengthLimit)
      continue;
    const TEmailData item(std::move(candidate));
    if (!TryAddResultKey(item.Email()))
      continue;
    auto result = std::make_unique<TDigResult>(page.URL(), detail);
    result->SetItem(item);
    results.push_back(std::move(result));
  }
}

void TPageAnalyse::AddMultiFieldsResult(const TSettings& settings, const THTMLPage& page, std::string_view body,
                                        const THTMLPageDetail& detail, TOutputs& results) {
  const TFieldsConfig& table = settings.Param.MultiFieldsConfig();
  std::vector<std::string> values;
  values.reserve(table.Count());
  bool found = false;
  try {
    for (const TFieldConfig& rule : table.GetFieldConfigs()) {
      values.push_back(rule.GetValue(body));
      found = found || !values.back().empty();
    }
  } catch (const std::exception& e) {
    // Half a record would be stored as a whole one: the page gives nothing.
    CountFailure("The field rules", e);
    return;
  }
  if (!found)
    return;
  TMultiFieldsData item(table.GetTitles());
  item.SetValues(std::move(values));
  std::string key = item.GetStringValue();
  std::replace_if(key.begin(), key.end(), [](char c) { return c == '\r' || c == '\n'; }, ' ');
  if (!TryAddResultKey(key))
    return;
  auto result = std::make_unique<TDigResult>(page.URL(), detail);
  result->SetItem(item);
  results.push_back(std::move(result));
}

void TPageAnalyse::AddKnownResultKeys(std::vector<std::string>&& keys) {
  std::lock_guard<std::mutex> guard(FUniqueLock);
  FUniqueValue.Reserve(FUniqueValue.Count() + keys.size());
  for (const std::string& key : keys)
    FUniqueValue.TryAdd(key);
  keys.clear();
}

size_t TPageAnalyse::KnownResultCount() {
  std::lock_guard<std::mutex> guard(FUniqueLock);
  return FUniqueValue.Count();
}

bool TPageAnalyse::Excluded(const TSettings& settings, const std::string& href) const {
  for (const auto& pattern : settings.ExcludePatterns)
    if (pattern->IsMatch(href))
      return true;
  return false;
}

void TPageAnalyse::FollowLinks(const TSettings& settings, const THTMLPage& page, std::optional<THTMLDocument>& doc, bool tooManyLinks) {
  std::shared_ptr<TPageLinkStore> store;
  {
    std::lock_guard<std::mutex> guard(FURLOutputLock);
    store = FPageLinks;
  }
  // A page whose links are not followed is kept with none (met again at a smaller depth it has none to
  // hand on either). A page at the maximum depth hands on no links, but keeps them: a later start URL may
  // meet it at a smaller depth.
  const std::string& pageAddress = page.URL().URL();
  static const std::string NoLinks = TPageLinkStore::LinkList(std::vector<TStoredLink>{}, {});
  const bool lastLevel = page.Depth() >= settings.Param.ScanMaxDepth();
  if (lastLevel && !store)
    return;
  // The addresses the page was asked for before a redirect are kept as pages of their own.
  const std::vector<std::string> askedFor = store ? store->TakeAskedFor(pageAddress) : std::vector<std::string>();
  const auto keepWithoutLinks = [&] {
    store->PageAnalysed(pageAddress, page.Depth(), &NoLinks);
    for (const std::string& asked : askedFor)
      store->PageAnalysed(asked, page.Depth(), &NoLinks);
    HandOnWaiting(*store, pageAddress);
    for (const std::string& asked : askedFor)
      HandOnWaiting(*store, asked);
  };
  Debug("Before GetAllLinksFrompage");
  if (tooManyLinks) {
    if (store)
      keepWithoutLinks();
    return;
  }
  if (!doc)
    doc.emplace(page.Content());
  std::vector<TLink> links = ThreadAnalyser().GetAllLinksFromPage(*doc);
  if (static_cast<long long>(links.size()) > settings.Param.MaxLinkInPage()) {
    if (store)
      keepWithoutLinks();
    return;
  }
  Debug("Get links:", links.size());
  const std::string base = QoroURL::GetCurrentPath(page.URL().URL());
  const TCombineURLPath combine;
  const TURL& pageURL = page.URL();
  std::vector<std::unique_ptr<TURL>> urls;
  urls.reserve(links.size());
  for (TLink& link : links) {
    if (Excluded(settings, link.Href))
      continue;
    // As a browser takes the href: blanks around it and line breaks in it do not count. Only web
    // links are followed; any other scheme (mailto:, ftp:, javascript:, ...) is dropped here, so it
    // is never queued, never stored as a key and never fails against a host.
    const std::string href = QoroURL::CleanHref(link.Href);
    const std::string scheme = QoroURL::LinkScheme(href);
    if (!scheme.empty() && scheme != "http" && scheme != "https")
      continue;
    std::string address = combine.CombinePath(base, href);
    if (!QoroURL::IsWebURL(address))
      continue;
    // Links of the last level are only kept: they need no origin.
    urls.push_back(std::make_unique<TURL>(QoroURL::EncodeURL(address), std::move(link.Text), lastLevel ? nullptr : pageURL.Source(),
                                          pageURL.Depth() + 1));
  }
  Debug("Before Outputs:", urls.size());
  // Kept only once handed on: a checkpoint that holds the record holds the links in its queues too.
  const std::string linkList = store ? TPageLinkStore::LinkList(urls, pageAddress) : std::string();
  std::vector<std::string> askedLinkLists;
  for (const std::string& asked : askedFor)
    askedLinkLists.push_back(TPageLinkStore::LinkList(urls, asked));
  if (!lastLevel)
    OutputOriginalURL(std::move(urls));
  if (store) {
    store->PageAnalysed(pageAddress, page.Depth(), &linkList);
    for (size_t i = 0; i < askedFor.size(); ++i)
      store->PageAnalysed(askedFor[i], page.Depth(), &askedLinkLists[i]);
    // A URL of the page met nearer while it was fetched or analysed here gets its links now.
    HandOnWaiting(*store, pageAddress);
    for (const std::string& asked : askedFor)
      HandOnWaiting(*store, asked);
  }
  Debug("Output over");
}

void TPageAnalyse::HandOnWaiting(TPageLinkStore& store, const std::string& address) {
  store.HandOnWaiting(address, [this](std::vector<std::unique_ptr<TURL>>&& urls) {
    Debug("Links handed on again at a smaller depth: ", urls.size());
    TURLOutput output;
    {
      std::lock_guard<std::mutex> guard(FURLOutputLock);
      output = FLinkOutput;
    }
    if (!output) {
      OutputOriginalURL(std::move(urls));
      return;
    }
    try {
      output->AddData(std::move(urls));
    } catch (const std::exception& e) {
      CountFailure("Handing URLs to an output", e);
    }
  });
}

void TPageAnalyse::OutputOriginalURL(std::vector<std::unique_ptr<TURL>>&& urls) {
  std::vector<std::unique_ptr<TURL>> own(std::move(urls));
  std::vector<TURLOutput> outputs;
  {
    std::lock_guard<std::mutex> guard(FURLOutputLock);
    outputs = FURLOutputs;
  }
  // Every output gets its own batch, also an empty one. The last gets the records themselves, which
  // nobody needs afterwards.
  for (size_t i = 0; i < outputs.size(); ++i) {
    Debug("OutputOriginalURL Start create URLs:", own.size());
    std::vector<std::unique_ptr<TURL>> batch;
    if (i + 1 < outputs.size()) {
      batch.reserve(own.size());
      for (const auto& url : own)
        batch.push_back(url->CreateClone());
    } else {
      batch = std::move(own);
    }
    Debug("OutputOriginalURL Start output");
    try {
      outputs[i]->AddData(std::move(batch));
    } catch (const std::exception& e) {
      CountFailure("Handing URLs to an output", e);
    }
    Debug("OutputOriginalURL over output");
  }
}
