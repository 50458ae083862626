#pragma once
// The last pipeline stage: finds the results of each downloaded page (its e-mail addresses, or for the
// business sources one record of fixed fields), keeps only those this analyser has not produced before,
// and sends the page's links one level deeper to its URL outputs.
#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <nlohmann/json_fwd.hpp>
#include <string>
#include <string_view>
#include <vector>

#include "DataModule.PageBudget.h"
#include "DataModule.PageLinks.h"
#include "DataModule.Unique.h"
#include "DataProcess.PageAnalyse.Types.h"
#include "DataProcess.h"
#include "Utils.Htm.h"

class TRegex;

enum TPageAnalyseWhat { paw_OnlyEmails, paw_MultiFields };

// "paw_OnlyEmails"; "" for a value outside the type.
const char* EnumName(TPageAnalyseWhat value);
// False when the name is not one of the type's.
bool TryEnumValue(std::string_view name, TPageAnalyseWhat& value);

// The analyser's parameters, shared by the crawl task, the task run parameters, the business-source
// presets and the dialogs. A plain value: a copy owns its own field table (whose rules share their
// decoders and compiled patterns).
class TPageAnalyseParam {
public:
  // Links are followed only from pages of smaller depth.
  int ScanMaxDepth() const { return FScanMaxDepth; }
  void SetScanMaxDepth(int value) { FScanMaxDepth = value; }
  // Patterns (case ignored); a link whose href matches one is not followed.
  const std::vector<std::string>& ExcludeHrefs() const { return FExcludeHrefs; }
  void SetExcludeHrefs(std::vector<std::string> value) { FExcludeHrefs = std::move(value); }
  // The extra e-mail scan: the body's text with its tags removed and its entities decoded, so that an
  // address split by markup ("info<b>@</b>example.com") or written with entities is found too. It may
  // also join text into an address that was none.
  bool ExtractMore() const { return FExtractMore; }
  void SetExtractMore(bool value) { FExtractMore = value; }
  // A page with more links than this has none of them followed.
  int MaxLinkInPage() const { return FMaxLinkInPage; }
  void SetMaxLinkInPage(int value) { FMaxLinkInPage = value; }
  TPageAnalyseWhat PageAnalyseWhat() const { return FPageAnalyseWhat; }
  void SetPageAnalyseWhat(TPageAnalyseWhat value) { FPageAnalyseWhat = value; }
  // The field rules for paw_MultiFields. Setting copies the given table into the record's own.
  const TFieldsConfig& MultiFieldsConfig() const { return FMultiFieldsConfig; }
  void SetMultiFieldsConfig(const TFieldsConfig& value) { FMultiFieldsConfig.CloneFrom(value); }
  // The crawl task adds the cloud uploader as a result output.
  bool ResultToCloud() const { return FResultToCloud; }
  void SetResultToCloud(bool value) { FResultToCloud = value; }

  // Copies all seven fields (the table by its CloneFrom).
  void CloneFrom(const TPageAnalyseParam& m_Src);
  // A deep copy; the table's rules keep their decoders.
  std::unique_ptr<TPageAnalyseParam> Clone() const { return std::make_unique<TPageAnalyseParam>(*this); }

  // The members of the task parameter files, in this order: "scanMaxDepth", "excludeHrefs",
  // "extractMore", "maxLinkInPage", "pageAnalyseWhat" (value name), "multiFieldsConfig" (the field
  // table's form), "resultToCloud".
  nlohmann::ordered_json ToJson() const;
  // Starts from the defaults and takes the members present; a member of the wrong kind or an unknown
  // value name is ignored. The field table gets its decoders back (TFieldsConfig::FromJson).
  static TPageAnalyseParam FromJson(const nlohmann::ordered_json& value);

  bool operator==(const TPageAnalyseParam&) const = default;

private:
  int FScanMaxDepth = 1;
  std::vector<std::string> FExcludeHrefs;
  bool FExtractMore = false;
  int FMaxLinkInPage = 300;
  TPageAnalyseWhat FPageAnalyseWhat = paw_OnlyEmails;
  TFieldsConfig FMultiFieldsConfig;
  bool FResultToCloud = false;
};

// Pages may be analysed on several loop threads at once (SetLoopThreads).
class TPageAnalyse final : public TDataProcess<THTMLPage, TDigResult> {
public:
  using TURLOutput = std::shared_ptr<IDataCacheInput<TURL>>;

  // Addresses of this many UTF-16 units or more, or with an account part of AccountLengthLimit units or
  // more, are not results.
  static constexpr size_t EmailLengthLimit = 64;
  static constexpr size_t AccountLengthLimit = 32;

  TPageAnalyse();
  ~TPageAnalyse() override;

  std::string ClassName() const override { return "TPageAnalyse"; }
  std::string LoopThreadName(int index) const override { return "analyse " + std::to_string(index); }

  // Copies the parameters and compiles the exclude-href patterns. A pattern that does not compile is
  // logged once, here, and skipped; so is a field rule whose pattern does not compile (it finds nothing).
  // Safe while the loop runs: a page is analysed with the parameters it started with.
  void SetParam(const TPageAnalyseParam& m_Param);
  TPageAnalyseParam Param() const;

  // Appends a receiver of follow-up URLs; an absent one is ignored. Register before Start.
  void RegisterOutputURL(TURLOutput m_OutputURL);
  size_t URLOutputCount() const;

  // The task's page links: the links of every page analysed below the maximum depth are kept there once
  // they are handed on (see TPageLinkStore). The links of a page handed on again, to a URL of it that waited
  // for them, go to linkOutput only, as a worker hands on the links of a page met again (every URL output
  // without one). Set before Start.
  void SetPageLinks(std::shared_ptr<TPageLinkStore> store, TURLOutput linkOutput = nullptr);

  // The room the trees of the pages being parsed take: a page of LargePage bytes or more holds ParseCost
  // times its size there while its tree is built and read (waiting, in turn, for that room; a larger one
  // passes alone), so that the analysis threads do not build the trees of several very large pages at
  // once. Ordinary pages take none. Without a budget no page waits.
  static constexpr size_t LargePage = size_t{1} << 20;
  static constexpr size_t ParseCost = 5;
  void SetParseBudget(std::shared_ptr<TPageBudget> budget);

  // Marks results as found already (the keys of the lines a task's result file holds), so they are never
  // produced again. Call before the loop runs.
  void AddKnownResultKeys(std::vector<std::string>&& keys);
  size_t KnownResultCount();

  // Analyses one page without the stage loop: results are returned, follow-up URLs still go to the URL
  // outputs.
  void ProcessDataForUnitTest(const THTMLPage& m_HTMLPage, TOutputs& results);

protected:
  // Results of the page; its follow-up URLs reach the URL outputs before this returns, so before the
  // stage hands the results on. A step that fails (a pattern running into its work limit, say) is
  // counted in ErrorAmount and logged; the other steps still run.
  TOutputs DoProcessData(const THTMLPage& input) override;

private:
  struct TSettings {
    TPageAnalyseParam Param;
    std::vector<std::unique_ptr<TRegex>> ExcludePatterns;
  };

  std::shared_ptr<const TSettings> CurrentSettings() const;
  void AddEmailResults(const TSettings& settings, const THTMLPage& page, std::string_view body, const THTMLPageDetail& detail,
                       TOutputs& results);
  void AddMultiFieldsResult(const TSettings& settings, const THTMLPage& page, std::string_view body, const THTMLPageDetail& detail,
                            TOutputs& results);
  // doc: the page's tree when it was built (it is built here when needed); tooManyLinks: the page is
  // known to have more links than may be followed.
  void FollowLinks(const TSettings& settings, const THTMLPage& page, std::optional<THTMLDocument>& doc, bool tooManyLinks);
  bool Excluded(const TSettings& settings, const std::string& href) const;
  void OutputOriginalURL(std::vector<std::unique_ptr<TURL>>&& urls);
  // Hands on the links of the page address to the URL record of it that waited for them (see
  // TPageLinkStore::Waiting), one level below that record's depth.
  void HandOnWaiting(TPageLinkStore& store, const std::string& address);
  void CountFailure(const std::string& step, const std::exception& e);

  mutable std::mutex FParamLock;
  std::shared_ptr<const TSettings> FSettings;

  // True when the key is new; the one step that decides a result, so however many threads analyse
  // pages, a result leaves once.
  bool TryAddResultKey(std::string_view key);

  std::mutex FUniqueLock;
  // Keys of the results produced so far, case ignored, seeded with those of the result file. In memory
  // only: never saved or cleared. Keys are taken as the result file holds them (line breaks as blanks).
  TUniqueValue FUniqueValue;

  mutable std::mutex FURLOutputLock;
  std::vector<TURLOutput> FURLOutputs;
  std::shared_ptr<TPageLinkStore> FPageLinks; // under FURLOutputLock
  std::shared_ptr<TPageBudget> FParseBudget;   // under FURLOutputLock
  TURLOutput FLinkOutput;                     // under FURLOutputLock
};
