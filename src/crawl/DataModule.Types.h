#pragma once
// The records that flow through the crawl pipeline, their origins, the status enumerations shared by the
// pipeline and the windows, and the object-graph JSON form in which the queue cache files keep records.
//
// Ownership: a record has exactly one owner (std::unique_ptr or a direct member) and owns its nested
// records. Every constructor that takes a record stores its own deep copy; every hand-over between stages
// passes clones (CreateClone).
#include <concepts>
#include <cstdint>
#include <functional>
#include <memory>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

#include "DataModule.Unique.h"

// ---- Enumerations --------------------------------------------------------------------------------------

enum TModuleType { mt_URLFilter, mt_DownloadPage, mt_PageAnalyse };
enum TDataCacheType { dct_OriginalURL, dct_URL, dct_Page };
enum TModuleStatus { ms_Unknown, ms_StartProcessing, ms_Stopped };

// Value names ("ms_Stopped"); "" for a value outside the type.
const char* EnumName(TModuleType value);
const char* EnumName(TDataCacheType value);
const char* EnumName(TModuleStatus value);
// The value of a value name; false when the name is not one of the type's.
bool TryEnumValue(std::string_view name, TModuleType& value);
bool TryEnumValue(std::string_view name, TDataCacheType& value);
bool TryEnumValue(std::string_view name, TModuleStatus& value);

// Anything that reports a module status: the pipeline stages, the searching loop, the start-URL feeder.
class IModuleStatusSender {
public:
  virtual ~IModuleStatusSender() = default;
  // The class name used in messages ("TURLFilter").
  virtual std::string ClassName() const = 0;
};

// Raised on the sender's own thread after each status change, with the sender itself.
using TModuleStatusInsetEvent = std::function<void(IModuleStatusSender* sender, TModuleStatus status)>;

// ---- Capabilities --------------------------------------------------------------------------------------

// A deep copy owned by the caller.
template <class T>
concept ICreateClone = requires(const T& item) {
  { item.CreateClone() } -> std::convertible_to<std::unique_ptr<T>>;
};

// The record's JSON text form, and a new record read from such a text.
template <class T>
concept ISerializableData = requires(const T& item, std::string_view text) {
  { item.ToJsonStr() } -> std::convertible_to<std::string>;
  { item.CreateFromJsonStr(text) } -> std::convertible_to<std::unique_ptr<T>>;
};

// ---- Object-graph form ---------------------------------------------------------------------------------

class TGraphWriter;
class TGraphReader;

// A class that the object-graph form can write and read: it names itself and lists its own fields, then
// its ancestors' (the writer adds "FRefCount":0 last).
class TGraphObject {
public:
  virtual ~TGraphObject() = default;
  // The qualified class name written as "type" ("DataModule.Types.TURL").
  virtual std::string_view GraphTypeName() const = 0;
  virtual void WriteGraphFields(TGraphWriter& writer) const = 0;
  // Reads the fields present; missing members keep their defaults, unknown ones are ignored. A member of
  // the wrong kind throws TGraphReadError.
  virtual void ReadGraphFields(const TGraphReader& reader) = 0;

protected:
  TGraphObject() = default;
  TGraphObject(const TGraphObject&) = default;
  TGraphObject& operator=(const TGraphObject&) = default;
};

// A text that cannot be read as the expected record.
class TGraphReadError : public std::runtime_error {
public:
  using std::runtime_error::runtime_error;
};

// Appends fields in the compact object-graph form. One writer serves one record: ids count from 1.
class TGraphWriter {
public:
  explicit TGraphWriter(std::string& out) : FOut(out) {}
  void String(std::string_view name, std::string_view value);
  void Integer(std::string_view name, long long value);
  void Boolean(std::string_view name, bool value);
  // An enumeration, written as its value name.
  void Enum(std::string_view name, std::string_view valueName) { String(name, valueName); }
  void Strings(std::string_view name, const std::vector<std::string>& values);
  // A nested owned object ("null" when absent), numbered in the order the writer meets it.
  void Object(std::string_view name, const TGraphObject* value);
  // The whole object: {"type":…,"id":…,"fields":{…,"FRefCount":0}}.
  void WriteObject(const TGraphObject& object);

private:
  void Name(std::string_view name);
  std::string& FOut;
  int FNextId = 1;
};

class TSourceData;
class TURL;
class THTMLPageDetail;
class TResultData;

class TGraphDocument;
struct TGraphNode;

// Reads the "fields" member of one object of a parsed line.
class TGraphReader {
public:
  TGraphReader(const TGraphDocument& document, const TGraphNode* fields) : FDocument(document), FFields(fields) {}
  bool Has(std::string_view name) const;
  std::string String(std::string_view name, std::string_view fallback = {}) const;
  long long Integer(std::string_view name, long long fallback = 0) const;
  bool Boolean(std::string_view name, bool fallback = false) const;
  std::vector<std::string> Strings(std::string_view name) const;
  // Nested objects; each must be of its slot's kind. Null or missing gives nullptr.
  std::unique_ptr<TSourceData> Source(std::string_view name) const;
  std::unique_ptr<TURL> URL(std::string_view name) const;
  std::unique_ptr<THTMLPageDetail> PageDetail(std::string_view name) const;
  std::unique_ptr<TResultData> ResultItem(std::string_view name) const;

private:
  const TGraphNode* Member(std::string_view name) const;
  const TGraphDocument& FDocument;
  const TGraphNode* FFields; // nullptr: no fields

};

// The one object-graph converter of the crawl records. Stateless: calls on any number of threads are
// independent of each other.
class TTypeHelper {
public:
  static std::string ToJsonStr(const TGraphObject& object);
  static void AppendJsonStr(std::string& out, const TGraphObject& object);
  // Reads one record that must be of class T (TURL, THTMLPage, THTMLPageDetail, TDigResult, TEmailData,
  // TMultiFieldsData). The reader is lenient where old or damaged files need it: raw control characters
  // inside strings are taken as they are and invalid UTF-8 becomes U+FFFD. What still is no JSON object of
  // that class throws TGraphReadError. Only the record classes and the registered origin kinds are ever
  // created, each only in a slot of its kind.
  template <class T> static std::unique_ptr<T> FromJsonStr(std::string_view text);
};

// ---- Origins -------------------------------------------------------------------------------------------

// The origin of a crawl line: where it started (a search result, a start URL). It gives the origin columns
// of every result row. Concrete kinds register a TSourceDataType.
class TSourceData : public TGraphObject {
public:
  virtual std::vector<std::string> GetTitles() const = 0;
  virtual std::vector<std::string> GetValues() const = 0;
  virtual std::unique_ptr<TSourceData> CreateClone() const = 0;
  // The kind's own JSON text form (not the object-graph form of the cache files).
  virtual std::unique_ptr<TSourceData> CreateFromJsonStr(std::string_view jsonStr) const = 0;
  virtual std::string ToJsonStr() const = 0;
};

// An origin kind: its qualified class name and a factory of an empty origin of that kind.
class TSourceDataType {
public:
  TSourceDataType(std::string qualifiedName, std::function<std::unique_ptr<TSourceData>()> createEmpty);
  const std::string& QualifiedName() const { return FQualifiedName; }
  std::unique_ptr<TSourceData> CreateEmpty() const { return FCreateEmpty(); }
  // The origin column titles, known before any record exists.
  std::vector<std::string> GetTitles() const { return CreateEmpty()->GetTitles(); }
  // True when origin is of this kind.
  bool IsKindOf(const TSourceData& origin) const { return origin.GraphTypeName() == FQualifiedName; }

private:
  std::string FQualifiedName;
  std::function<std::unique_ptr<TSourceData>()> FCreateEmpty;
};

// The registry of origin kinds that the cache reader may create. An origin kind registers itself once
// (before any cache of its tasks is loaded) and keeps the returned descriptor, which lives for the rest of
// the process. Registering a name again returns the first descriptor; a name of a record class, or one
// without a unit ("Unit.TClass"), is refused with TAssertionError.
const TSourceDataType& RegisterSourceDataType(const std::string& qualifiedName,
                                              std::function<std::unique_ptr<TSourceData>()> createEmpty);
// nullptr when no kind of that name is registered.
const TSourceDataType* FindSourceDataType(std::string_view qualifiedName);

// ---- Records -------------------------------------------------------------------------------------------

// A URL to be fetched: the address, the text of the link that led to it, the origin of its crawl line and
// its depth (0 for a seed). Key: the address. A web address is kept as the address of its page (see
// QoroURL::PageAddress): a link's fragment is no part of it, and an empty path is "/".
class TURL final : public TGraphObject {
public:
  static constexpr std::string_view TypeName = "DataModule.Types.TURL";

  TURL() = default;
  // Stores a clone of source (which may be null only for records made in tests or read from files) and the
  // page address of url.
  TURL(std::string url, std::string text, const TSourceData* source, int32_t depth);
  TURL(std::string url, std::string text, const TSourceData& source, int32_t depth) : TURL(std::move(url), std::move(text), &source, depth) {}
  TURL(const TURL& other);
  TURL& operator=(const TURL& other);
  TURL(TURL&&) noexcept = default;
  TURL& operator=(TURL&&) noexcept = default;

  const std::string& URL() const { return FURL; }
  void SetURL(std::string url) { FURL = std::move(url); }
  const std::string& Text() const { return FText; }
  void SetText(std::string text) { FText = std::move(text); }
  const TSourceData* Source() const { return FSource.get(); }
  void SetSource(const TSourceData* source) { FSource = source ? source->CreateClone() : nullptr; }
  int32_t Depth() const { return FDepth; }
  void SetDepth(int32_t depth) { FDepth = depth; }
  // The redirects that led to this address from the one first asked for (0: none). Kept in memory only: a
  // record read from a file starts a chain anew.
  int32_t Redirects() const { return FRedirects; }
  void SetRedirects(int32_t redirects) { FRedirects = redirects; }

  std::unique_ptr<TURL> CreateClone() const { return std::make_unique<TURL>(*this); }
  std::string GetStringValue() const { return FURL; }
  std::string ToJsonStr() const { return TTypeHelper::ToJsonStr(*this); }
  std::unique_ptr<TURL> CreateFromJsonStr(std::string_view text) const { return TTypeHelper::FromJsonStr<TURL>(text); }

  std::string_view GraphTypeName() const override { return TypeName; }
  void WriteGraphFields(TGraphWriter& writer) const override;
  void ReadGraphFields(const TGraphReader& reader) override;

private:
  std::string FURL;
  std::string FText;
  std::unique_ptr<TSourceData> FSource;
  int32_t FDepth = 0;
  int32_t FRedirects = 0;
};

// A fetched page: the URL record that was fetched (with the final address) and the HTML. Key: the HTML.
class THTMLPage final : public TGraphObject {
public:
  static constexpr std::string_view TypeName = "DataModule.Types.THTMLPage";

  THTMLPage() = default;
  THTMLPage(const TURL& url, std::string content) : FURL(url), FContent(std::make_shared<const std::string>(std::move(content))) {}
  // The text as it is shared (nullptr: empty).
  THTMLPage(const TURL& url, std::shared_ptr<const std::string> content) : FURL(url), FContent(std::move(content)) {}

  const TURL& URL() const { return FURL; }
  // The owned URL record itself, not a copy.
  TURL& GetURL() { return FURL; }
  int32_t Depth() const { return FURL.Depth(); }
  const std::string& Content() const { return FContent ? *FContent : EmptyContent(); }
  // The text as it is shared (nullptr: empty).
  const std::shared_ptr<const std::string>& SharedContent() const { return FContent; }
  void SetContent(std::string content) { FContent = std::make_shared<const std::string>(std::move(content)); }

  // A clone shares the page's text (which is never changed in place), so copies of a page in a queue's
  // hand, a checkpoint or a view cost no second copy of a page that may be megabytes long.
  std::unique_ptr<THTMLPage> CreateClone() const { return std::make_unique<THTMLPage>(*this); }
  std::string GetStringValue() const { return Content(); }
  std::string ToJsonStr() const { return TTypeHelper::ToJsonStr(*this); }
  std::unique_ptr<THTMLPage> CreateFromJsonStr(std::string_view text) const { return TTypeHelper::FromJsonStr<THTMLPage>(text); }

  std::string_view GraphTypeName() const override { return TypeName; }
  void WriteGraphFields(TGraphWriter& writer) const override;
  void ReadGraphFields(const TGraphReader& reader) override;

private:
  static const std::string& EmptyContent();

  TURL FURL;
  std::shared_ptr<const std::string> FContent;
};

// What the analyser learned about a page besides its results.
class THTMLPageDetail final : public TGraphObject {
public:
  static constexpr std::string_view TypeName = "DataModule.Types.THTMLPageDetail";

  THTMLPageDetail() = default;
  explicit THTMLPageDetail(std::string title) : FTitle(std::move(title)) {}

  const std::string& Title() const { return FTitle; }

  std::unique_ptr<THTMLPageDetail> CreateClone() const { return std::make_unique<THTMLPageDetail>(*this); }
  std::string ToJsonStr() const { return TTypeHelper::ToJsonStr(*this); }
  std::unique_ptr<THTMLPageDetail> CreateFromJsonStr(std::string_view text) const {
    return TTypeHelper::FromJsonStr<THTMLPageDetail>(text);
  }

  std::string_view GraphTypeName() const override { return TypeName; }
  void WriteGraphFields(TGraphWriter& writer) const override;
  void ReadGraphFields(const TGraphReader& reader) override;

private:
  std::string FTitle;
};

// A result item: an e-mail address or a set of named fields.
class TResultData : public TGraphObject {
public:
  virtual std::vector<std::string> GetTitles() const = 0;
  virtual std::vector<std::string> GetValues() const = 0;
  virtual std::unique_ptr<TResultData> CreateClone() const = 0;
  virtual std::unique_ptr<TResultData> CreateFromJsonStr(std::string_view text) const = 0;
  virtual std::string ToJsonStr() const = 0;
  virtual std::string GetStringValue() const = 0;
};

// One result: the item, the URL of the page it was found on and the page detail. Key: the item's key.
class TDigResult final : public TGraphObject {
public:
  static constexpr std::string_view TypeName = "DataModule.Types.TDigResult";

  TDigResult() = default;
  TDigResult(const TURL& url, const THTMLPageDetail& pageDetail) : FURL(url), FHTMLPageDetail(pageDetail) {}
  TDigResult(const TDigResult& other);
  TDigResult& operator=(const TDigResult& other);
  TDigResult(TDigResult&&) noexcept = default;
  TDigResult& operator=(TDigResult&&) noexcept = default;

  // Stores a clone of item.
  void SetItem(const TResultData& item) { FItem = item.CreateClone(); }
  const TResultData* Item() const { return FItem.get(); }
  const TURL& URL() const { return FURL; }
  int32_t Depth() const { return FURL.Depth(); }
  const THTMLPageDetail& PageDetail() const { return FHTMLPageDetail; }
  const std::string& Title() const { return FHTMLPageDetail.Title(); }

  std::unique_ptr<TDigResult> CreateClone() const { return std::make_unique<TDigResult>(*this); }
  // The item's key; "" while there is no item.
  std::string GetStringValue() const { return FItem ? FItem->GetStringValue() : std::string(); }
  std::string ToJsonStr() const { return TTypeHelper::ToJsonStr(*this); }
  std::unique_ptr<TDigResult> CreateFromJsonStr(std::string_view text) const { return TTypeHelper::FromJsonStr<TDigResult>(text); }

  std::string_view GraphTypeName() const override { return TypeName; }
  void WriteGraphFields(TGraphWriter& writer) const override;
  void ReadGraphFields(const TGraphReader& reader) override;

private:
  std::unique_ptr<TResultData> FItem;
  TURL FURL;
  THTMLPageDetail FHTMLPageDetail;
};

static_assert(ICreateClone<TURL> && ISerializableData<TURL> && IUniqueData<TURL>);
static_assert(ICreateClone<THTMLPage> && ISerializableData<THTMLPage> && IUniqueData<THTMLPage>);
static_assert(ICreateClone<TDigResult> && ISerializableData<TDigResult> && IUniqueData<TDigResult>);
static_assert(ISerializableData<THTMLPageDetail>);
