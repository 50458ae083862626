/*
 * Tests the page analysis stage: the parameter record's defaults, copies and JSON form, e-mail
 * extraction and its per-analyser de-duplication, link resolution, filtering and limits, field
 * records, hostile input, the threaded running stage and the parse budget. Most tests drive one
 * analyser directly through ProcessDataForUnitTest, which returns results to the caller and hands
 * URLs to the registered URL outputs. The sinks record every batch they get, and a shared
 * TDeliveryLog records the order of deliveries across sinks. TRunningAnalyser runs the real loop
 * from a page cache, and tests wait on it with PumpUntil before reading the sinks.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <nlohmann/json.hpp>
#include <random>
#include <sstream>
#include <thread>

#include "CrawlTestOrigins.h"
#include "DataProcess.PageAnalyse.FieldConfigs.h"
#include "DataProcess.PageAnalyse.h"
#include "Project.Log.h"
#include "Pub.Func.h"
#include "TestSupport.h"
#include "Utils.TextCodec.h"
#include "Utils.IO.h"

#include <libxml/xmlmemory.h>
#include <malloc.h>

namespace {

namespace fs = std::filesystem;

// What the sinks received, in the order they received it, across sinks.
class TDeliveryLog {
public:
  // Appends under the lock, so entries from sinks called on different threads keep the order in
  // which the Add calls happened.
  void Add(std::string entry) {
    std::lock_guard<std::mutex> guard(FLock);
    FEntries.push_back(std::move(entry));
  }
  // Returns a copy taken under the lock, so a test can read while a loop thread may still deliver.
  std::vector<std::string> Entries() const {
    std::lock_guard<std::mutex> guard(FLock);
    return FEntries;
  }

private:
  // Mutable so the const Entries can still lock it.
  mutable std::mutex FLock;
  std::vector<std::string> FEntries;
};

// Keeps every URL it is given and the size of each batch, including empty batches. This lets tests
// tell an output that got an empty batch ({0}) from one that got no batch at all ({}).
class TURLSink final : public IDataCacheInput<TURL> {
public:
  explicit TURLSink(std::string name = "urls", TDeliveryLog* log = nullptr) : FName(std::move(name)), FLog(log) {}
  // The batch is moved into a local first and logged before this sink's own lock is taken, so the
  // log records the order of the calls rather than the order of lock acquisition.
  void AddData(std::vector<std::unique_ptr<TURL>>&& items) override {
    std::vector<std::unique_ptr<TURL>> batch(std::move(items));
    if (FLog)
      FLog->Add(FName + ":" + std::to_string(batch.size()));
    std::lock_guard<std::mutex> guard(FLock);
    FBatchSizes.push_back(batch.size());
    for (auto& item : batch)
      FItems.push_back(std::move(item));
  }
  std::vector<size_t> BatchSizes() const {
    std::lock_guard<std::mutex> guard(FLock);
    return FBatchSizes;
  }
  std::vector<std::string> URLs() const {
    std::lock_guard<std::mutex> guard(FLock);
    std::vector<std::string> urls;
    for (const auto& item : FItems)
      urls.push_back(item->URL());
    return urls;
  }
  // Returns a reference into an owned item without locking; the tests here call it only after
  // delivery has ended.
  const TURL& At(size_t i) const { return *FItems.at(i); }
  size_t Count() const {
    std::lock_guard<std::mutex> guard(FLock);
    return FItems.size();
  }

private:
  std::string FName;
  TDeliveryLog* FLog;
  mutable std::mutex FLock;
  std::vector<size_t> FBatchSizes;
  std::vector<std::unique_ptr<TURL>> FItems;
};

// Collects result batches and logs "results:N" for each, so the order of URL and result deliveries
// can be checked.
class TResultSink final : public IDataCacheInput<TDigResult> {
public:
  explicit TResultSink(TDeliveryLog* log = nullptr) : FLog(log) {}
  void AddData(std::vector<std::unique_ptr<TDigResult>>&& items) override {
    std::vector<std::unique_ptr<TDigResult>> batch(std::move(items));
    if (FLog)
      FLog->Add("results:" + std::to_string(batch.size()));
    std::lock_guard<std::mutex> guard(FLock);
    for (auto& item : batch)
      FItems.push_back(std::move(item));
  }
  // GetStringValue is the key the tests compare against, which for e-mail results is the address
  // itself.
  std::vector<std::string> Keys() const {
    std::lock_guard<std::mutex> guard(FLock);
    std::vector<std::string> keys;
    for (const auto& item : FItems)
      keys.push_back(item->GetStringValue());
    return keys;
  }

private:
  TDeliveryLog* FLog;
  mutable std::mutex FLock;
  std::vector<std::unique_ptr<TDigResult>> FItems;
};

// The record's origin carries the keyword and "set_Bing"; both reappear in Source()->GetValues()
// of results and followed URLs.
THTMLPage Page(const std::string& url, const std::string& html, int depth = 0, const std::string& keyword = "kw") {
  const TTestSearchOrigin origin("https://seed.example.test/", "seed", keyword, "set_Bing");
  return THTMLPage(TURL(url, "link text", origin, depth), html);
}

// Builds count relative anchors p0.html, p1.html and so on; Links(2) gives two links that resolve
// against the page's address.
std::string Links(int count, const std::string& prefix = "p") {
  std::string html;
  for (int i = 0; i < count; ++i)
    html += "<a href=\"" + prefix + std::to_string(i) + ".html\">" + std::to_string(i) + "</a>\n";
  return html;
}

std::string Html(const std::string& body, const std::string& title = "T") {
  return "<html><head><title>" + title + "</title></head><body>" + body + "</body></html>";
}

// Flattens results to their keys in the order the analyser produced them, so tests also check
// order.
std::vector<std::string> Keys(const TPageAnalyse::TOutputs& results) {
  std::vector<std::string> keys;
  for (const auto& result : results)
    keys.push_back(result->GetStringValue());
  return keys;
}

// A fresh analyser and an unregistered URL sink for each test; the sink only receives anything
// once a test registers it.
class PageAnalyseTest : public ::testing::Test {
protected:
  void SetUp() override { RegisterTestOrigins(); }

  // Results come back in the returned vector; links go only to the outputs registered with the
  // analyser.
  TPageAnalyse::TOutputs Analyse(const THTMLPage& page) {
    TPageAnalyse::TOutputs results;
    analyser.ProcessDataForUnitTest(page, results);
    return results;
  }
  // Starts from a default record each time, so every call replaces all earlier settings rather
  // than adding to them.
  void Configure(const std::function<void(TPageAnalyseParam&)>& change) {
    TPageAnalyseParam param;
    change(param);
    analyser.SetParam(param);
  }

  TPageAnalyse analyser;
  std::shared_ptr<TURLSink> urls = std::make_shared<TURLSink>();
};

// ---- Parameters ----

TEST(PageAnalyseParamTest, DefaultsAndFileForm) {
  const TPageAnalyseParam param;
  EXPECT_EQ(param.ScanMaxDepth(), 1);
  EXPECT_TRUE(param.ExcludeHrefs().empty());
  EXPECT_FALSE(param.ExtractMore());
  EXPECT_EQ(param.MaxLinkInPage(), 300);
  EXPECT_EQ(param.PageAnalyseWhat(), paw_OnlyEmails);
  EXPECT_EQ(param.MultiFieldsConfig().Count(), 0u);
  EXPECT_FALSE(param.ResultToCloud());
  // The JSON dump is compared as text, so key order and the enum's name form are both fixed here.
  EXPECT_EQ(param.ToJson().dump(), R"({"scanMaxDepth":1,"excludeHrefs":[],"extractMore":false,"maxLinkInPage":300,)"
                                   R"("pageAnalyseWhat":"paw_OnlyEmails","multiFieldsConfig":{"fieldsConfig":{"ownsObjects":true,)"
                                   R"("listHelper":[]}},"resultToCloud":false})");
}

TEST(PageAnalyseParamTest, CloneFromAndJsonKeepEveryField) {
  TPageAnalyseParam param;
  param.SetScanMaxDepth(3);
  param.SetExcludeHrefs({"javascript", "\\.pdf$"});
  param.SetExtractMore(true);
  param.SetMaxLinkInPage(50);
  param.SetPageAnalyseWhat(paw_MultiFields);
  param.SetMultiFieldsConfig(GetFieldConfigManager().BaiduB2BConfig());
  param.SetResultToCloud(true);

  TPageAnalyseParam copy;
  // Gives the copy a value that CloneFrom must overwrite, proving that it replaces the lists
  // rather than merging them.
  copy.SetExcludeHrefs({"old"});
  copy.CloneFrom(param);
  EXPECT_EQ(copy, param);
  EXPECT_EQ(*param.Clone(), param);
  // Round trip through text: dump, parse, FromJson must give back an equal record.
  const TPageAnalyseParam read = TPageAnalyseParam::FromJson(nlohmann::ordered_json::parse(param.ToJson().dump()));
  EXPECT_EQ(read, param);

  // The record owns its table: changing the source afterwards leaves the copy alone.
  TFieldsConfig table;
  table.AddField("A", "a(.)");
  TPageAnalyseParam owner;
  owner.SetMultiFieldsConfig(table);
  // Changed after SetMultiFieldsConfig; the count of 1 shows the record holds its own copy of the
  // table.
  table.AddField("B", "b(.)");
  EXPECT_EQ(owner.MultiFieldsConfig().Count(), 1u);
}

TEST(PageAnalyseParamTest, ReadingStartsFromTheDefaults) {
  using nlohmann::ordered_json;
  // Keys that are absent keep their defaults, for example maxLinkInPage stays 300.
  const TPageAnalyseParam partial = TPageAnalyseParam::FromJson(ordered_json::parse(R"({"scanMaxDepth":4,"pageAnalyseWhat":"paw_MultiFields"})"));
  EXPECT_EQ(partial.ScanMaxDepth(), 4);
  EXPECT_EQ(partial.PageAnalyseWhat(), paw_MultiFields);
  EXPECT_EQ(partial.MaxLinkInPage(), 300);
  // Each key has the wrong type or an out-of-range or unknown value (a string for a number, 1e20
  // for an int, an unknown enum name, null), and the result equal to the defaults shows each bad
  // key is dropped on its own.
  const TPageAnalyseParam wrong = TPageAnalyseParam::FromJson(ordered_json::parse(
      R"({"scanMaxDepth":"4","excludeHrefs":"x","extractMore":1,"maxLinkInPage":1e20,"pageAnalyseWhat":"paw_Other","resultToCloud":null})"));
  EXPECT_EQ(wrong, TPageAnalyseParam());
  EXPECT_EQ(TPageAnalyseParam::FromJson(ordered_json()), TPageAnalyseParam());
  TPageAnalyseWhat what = paw_OnlyEmails;
  // Enum names match exactly: the lower-case form is rejected.
  EXPECT_TRUE(TryEnumValue("paw_MultiFields", what));
  EXPECT_EQ(what, paw_MultiFields);
  EXPECT_FALSE(TryEnumValue("paw_multifields", what));
}

// ---- E-mail results ----

TEST_F(PageAnalyseTest, AddressesAreProducedOncePerAnalyserInTheirFirstForm) {
  // The three spellings are one address compared without regard to case; only the first form seen
  // is produced, once.
  const auto first = Analyse(Page("http://a.example.test/", Html("Mail Sales@Shop.example or sales@shop.example, again Sales@Shop.example")));
  EXPECT_EQ(Keys(first), (std::vector<std::string>{"Sales@Shop.example"}));
  const auto second = Analyse(Page("http://b.example.test/", Html("SALES@SHOP.EXAMPLE and info@shop.example")));
  EXPECT_EQ(Keys(second), (std::vector<std::string>{"info@shop.example"}));
  // Another analyser (another task) starts with nothing produced.
  TPageAnalyse other;
  TPageAnalyse::TOutputs again;
  other.ProcessDataForUnitTest(Page("http://b.example.test/", Html("sales@shop.example")), again);
  EXPECT_EQ(Keys(again), (std::vector<std::string>{"sales@shop.example"}));
}

TEST_F(PageAnalyseTest, ResultCarriesThePageRecordTitleAndAddress) {
  // Depth 1 and a non-ASCII title and keyword check that the page record's values reach the result
  // unchanged.
  const THTMLPage page = Page("http://shop.example.test/contact.html", Html("write to team@shop.example", "联系我们"), 1, "茶叶");
  const auto results = Analyse(page);
  ASSERT_EQ(results.size(), 1u);
  const TDigResult& result = *results[0];
  EXPECT_EQ(result.URL().URL(), "http://shop.example.test/contact.html");
  EXPECT_EQ(result.Depth(), 1);
  EXPECT_EQ(result.Title(), "联系我们");
  ASSERT_NE(result.URL().Source(), nullptr);
  EXPECT_EQ(result.URL().Source()->GetValues(), (std::vector<std::string>{"茶叶", "set_Bing"}));
  const auto* item = dynamic_cast<const TEmailData*>(result.Item());
  ASSERT_NE(item, nullptr);
  EXPECT_EQ(item->Email(), "team@shop.example");
}

TEST_F(PageAnalyseTest, AddressFilterTable) {
  // Length limits traced case by case: 31+1+27+4 = 63 characters is kept, 31+1+28+4 = 64 is
  // dropped; a 32-character account is dropped even though the whole address is only 38 long; a
  // 31-character account of 37 in total is kept.
  const std::string account31(31, 'a'), account32(32, 'b');
  struct TCase {
    std::string Address;
    bool Kept;
  };
  const TCase cases[] = {
      {account31 + "@" + std::string(27, 'd') + ".com", true},  // 63 characters, account 31
      {account31 + "@" + std::string(28, 'e') + ".com", false}, // 64 characters
      {account32 + "@x.com", false},                            // account 32
      {"c" + account31.substr(1) + "@y.com", true},
  };
  for (const auto& c : cases) {
    const auto results = Analyse(Page("http://a.example.test/", Html("<p>" + c.Address + "</p>")));
    // The size is printed with the address so a failure shows which limit was crossed.
    EXPECT_EQ(results.size(), c.Kept ? 1u : 0u) << c.Address.size() << " " << c.Address;
  }
  // Image names and addresses outside the body are not results.
  EXPECT_TRUE(Analyse(Page("http://a.example.test/", Html("<img src=\"icons/sprite@2x.png\"> logo@home.webp"))).empty());
  EXPECT_TRUE(Analyse(Page("http://a.example.test/", "<html><head><title>x@head.example</title></head><body>none</body></html>")).empty());
}

TEST_F(PageAnalyseTest, PageWithoutBodyGivesNoResultsButItsLinksAreFollowed) {
  analyser.RegisterOutputURL(urls);
  // There is no body element, so the address in the text is not a result, but the link still
  // resolves against the directory of the page's address.
  const auto results = Analyse(Page("http://a.example.test/dir/", "<html><head><title>t</title></head><a href=\"x.html\">x</a> mail@a.example</html>"));
  EXPECT_TRUE(results.empty());
  EXPECT_EQ(urls->URLs(), (std::vector<std::string>{"http://a.example.test/dir/x.html"}));
}

// The extra scan joins what inline markup splits and reads character references, but never joins across a
// block boundary or takes a domain without a public suffix; the ordinary scan is the same either way.
TEST(PageAnalyseExtraScanTest, FindsSplitAndEncodedAddressesAndInventsNone) {
  // A plain TEST has no fixture SetUp, so origins are registered here.
  RegisterTestOrigins();
  const struct {
    const char* Body;
    std::vector<std::string> Ordinary;   // the setting off
    std::vector<std::string> WithExtra;  // the setting on
  } cases[] = {
      {"<p>Staff: staff00@host1-corp.com</p><p><a>back</a>", {"staff00@host1-corp.com"}, {"staff00@host1-corp.com"}},
      {"<div>d1@host1-corp.com</div><div>next</div><ul><li>l1@host1-corp.com</li><li>item</li></ul>",
       {"d1@host1-corp.com", "l1@host1-corp.com"}, {"d1@host1-corp.com", "l1@host1-corp.com"}},
      {"<table><tr><td>t1@host1-corp.com</td><td>cell</td></tr><tr><td>row</td></tr></table>b1@host1-corp.com<br>line"
       "<h2>h1@host1-corp.com</h2>title<img src=\"x.png\">i1@host1-corp.com<img src=\"y.png\">pic",
       {"t1@host1-corp.com", "b1@host1-corp.com", "h1@host1-corp.com", "i1@host1-corp.com"},
       {"t1@host1-corp.com", "b1@host1-corp.com", "h1@host1-corp.com", "i1@host1-corp.com"}},
      {"info<b>@</b>shop1-corp.com and sa<span>les</span>@<font color=\"red\">shop1-corp.com</font> and me<!-- x -->@shop1-corp.com",
       {}, {"info@shop1-corp.com", "sales@shop1-corp.com", "me@shop1-corp.com"}},
      {"<span>x1@host1-corp.com</span><span>info</span> <a href=\"/\">y1@host1-corp.com</a><a href=\"/\">Home</a>",
       {"x1@host1-corp.com", "y1@host1-corp.com"}, {"x1@host1-corp.com", "y1@host1-corp.com"}},
      {"&#105;&#110;&#102;&#111;&#64;host1-corp.com, sales&#x40;host1-corp.com, office&commat;host1-corp&period;com",
       {}, {"info@host1-corp.com", "sales@host1-corp.com", "office@host1-corp.com"}},
      {"intranet&#64;server.local and print&#64;host.lan", {}, {}},
      {"<p>plain@shop.example.org</p>", {"plain@shop.example.org"}, {"plain@shop.example.org"}},
  };
  // A new analyser for each case and each setting, so de-duplication from one run cannot hide an
  // address expected in another.
  for (const auto& c : cases)
    for (const bool extra : {false, true}) {
      TPageAnalyse analyser;
      TPageAnalyseParam param;
      param.SetExtractMore(extra);
      analyser.SetParam(param);
      TPageAnalyse::TOutputs results;
      analyser.ProcessDataForUnitTest(Page("http://a.example.test/", Html(c.Body)), results);
      // The body and the setting are printed so a failure names the case.
      EXPECT_EQ(Keys(results), extra ? c.WithExtra : c.Ordinary) << c.Body << (extra ? " (extra scan)" : "");
    }
}

TEST_F(PageAnalyseTest, PagesWithoutClosingTagsOrWithANulKeepTheirAddresses) {
  const struct {
    const char* Name;
    // Each case goes through the same decoding as a downloaded body before analysis.
    std::string Bytes; // as received: decoded like every downloaded body
    std::vector<std::string> Keys;
  } cases[] = {
      {"no closing body or html tag", "<html><head><title>t</title></head><body><p>a1@x.example<p>b1@x.example\n", {"a1@x.example", "b1@x.example"}},
      {"closing tag inside an early script", "<body><script>document.write('</body>')</script><p>c1@x.example</p></body></html>", {"c1@x.example"}},
      {"NUL in the body", std::string("<html><body><p>d1@x.example</p>\0<p>e1@x.example</p></body></html>", 58), {"d1@x.example"}},
      {"NUL right after an address", std::string("<body>f1@x.example\0</body>", 26), {"f1@x.example"}},
      {"addresses in the head only", "<html><head><title>g1@x.example</title></head>", {}},
  };
  for (const auto& c : cases) {
    const std::string text = QoroFile::LoadTextFromStream(c.Bytes);
    EXPECT_EQ(Keys(Analyse(Page("http://a.example.test/", text))), c.Keys) << c.Name;
  }
}

// Real documentation pages with an address planted at the end of the body: found when the closing tags
// are left out, and when a NUL follows the address somewhere in the body.
TEST_F(PageAnalyseTest, PlantedAddressesOfRealPagesAreFound) {
  // Uses installed documentation pages if present and skips otherwise.
  const fs::path root = "/usr/share/doc/python3/html";
  if (!fs::exists(root))
    GTEST_SKIP() << "python3-doc is not installed";
  std::vector<fs::path> files;
  for (const auto& entry : fs::recursive_directory_iterator(root))
    if (entry.is_regular_file() && entry.path().extension() == ".html")
      files.push_back(entry.path());
  // Sorted and then every tenth file taken, so the sample is the same on each run.
  std::sort(files.begin(), files.end());
  size_t pages = 0;
  for (size_t i = 0; i < files.size(); i += 10) {
    const std::string html = ReadFileBytes(files[i]);
    // The last closing body tag marks where the planted paragraph goes; pages without a body are
    // not counted.
    const size_t close = html.rfind("</body>");
    if (close == std::string::npos || html.find("<body") == std::string::npos)
      continue;
    ++pages;
    const std::string planted = "planted" + std::to_string(i) + "@docs.example";
    // Everything after the closing body tag is dropped, so the page ends without closing tags.
    const std::string unclosed = html.substr(0, close) + "<p>" + planted + "</p>\n";
    // Returns the last key, or "(none)" so that a failure message still shows something readable.
    const auto lastKey = [&](const std::string& bytes) {
      const std::vector<std::string> keys = Keys(Analyse(Page("http://a.example.test/", QoroFile::LoadTextFromStream(bytes))));
      return keys.empty() ? std::string("(none)") : keys.back();
    };
    EXPECT_EQ(lastKey(unclosed), planted) << files[i];
    const std::string nul = "nul" + std::to_string(i) + "@docs.example";
    // Here the closing tags are kept and a NUL with a further paragraph follows the planted
    // address; the planted one must still be the last result.
    const std::string withNul = html.substr(0, close) + "<p>" + nul + "</p>" + std::string(1, '\0') + "<p>after</p>" + html.substr(close);
    EXPECT_EQ(lastKey(withNul), nul) << files[i];
  }
  // Checks that enough pages had a body for the sample to mean something.
  EXPECT_GT(pages, 40u);
}

// ---- Following links ----

TEST_F(PageAnalyseTest, LinksAreTakenAsABrowserTakesThem) {
  // Whitespace at the ends is trimmed, inner spaces and non-ASCII characters are percent-encoded
  // as UTF-8, line breaks are removed, the scheme's case is kept, and ".." never climbs above the
  // root. Other schemes, a bare fragment and the placeholder are dropped.
  analyser.RegisterOutputURL(urls);
  const struct {
    const char* Href;
    const char* URL; // "" when the link is dropped
  } cases[] = {
      {" page one.html\t", "http://a.example.test/d/page%20one.html"},
      {"?q=a b", "http://a.example.test/d/?q=a%20b"},
      {"/x\ny\r\n", "http://a.example.test/xy"},
      {"中文.html?k=值", "http://a.example.test/d/%E4%B8%AD%E6%96%87.html?k=%E5%80%BC"},
      {"\n  HTTPS://other.example.test/a b ", "HTTPS://other.example.test/a%20b"},
      {"../../../top.html", "http://a.example.test/top.html"},
      {"ftp://a.example.test/f.zip", ""},
      {"FTP://a.example.test/f.zip", ""},
      {"mailto:x@a.example.test", ""},
      {" javascript:void(0)", ""},
      {"data:text/html,<p>x</p>", ""},
      {"file:///etc/passwd", ""},
      {"tel:+123", ""},
      {"view-source:http://a.example.test/", ""},
      {"#top", ""},
      {"[%url%]", ""},
  };
  // All anchors go into one page in table order, so the expected list also fixes the output order.
  std::string body;
  std::vector<std::string> expected;
  for (const auto& c : cases) {
    body += "<a href=\"" + std::string(c.Href) + "\">x</a>";
    if (*c.URL)
      expected.push_back(c.URL);
  }
  Analyse(Page("http://a.example.test/d/p.html", Html(body)));
  EXPECT_EQ(urls->URLs(), expected);
}

// libxml2's heap in use, for the cost of a page: counting allocators, installed for the life of an object.
class TLibxmlHeap {
public:
  TLibxmlHeap() {
    xmlMemGet(&FFree, &FMalloc, &FRealloc, &FStrdup);
    Current() = Peak() = 0;
    xmlMemSetup(Free, Malloc, Realloc, Strdup);
  }
  ~TLibxmlHeap() { xmlMemSetup(FFree, FMalloc, FRealloc, FStrdup); }
  void ResetPeak() { Peak() = Current().load(); }
  long long PeakBytes() const { return Peak(); }

private:
  static std::atomic<long long>& Current() {
    static std::atomic<long long> value{0};
    return value;
  }
  static std::atomic<long long>& Peak() {
    static std::atomic<long long> value{0};
    return value;
  }
  // Counts the block's usable size, which can be larger than the size requested; null is ignored.
  // On a failed exchange compare_exchange_weak reloads peak, and the loop ends once now is no
  // longer above it.
  static void Count(void* p, long long sign) {
    if (!p)
      return;
    const long long now = Current() += sign * static_cast<long long>(malloc_usable_size(p));
    long long peak = Peak();
    while (now > peak && !Peak().compare_exchange_weak(peak, now)) {
    }
  }
  static void* Malloc(size_t size) {
    void* p = std::malloc(size);
    Count(p, 1);
    return p;
  }
  // The old block is uncounted before realloc because it may be freed or moved. If realloc fails
  // it returns null and the old block stays, so the old block is counted back in.
  static void* Realloc(void* old, size_t size) {
    Count(old, -1);
    void* p = std::realloc(old, size);
    Count(p ? p : old, 1);
    return p;
  }
  static void Free(void* p) {
    Count(p, -1);
    std::free(p);
  }
  static char* Strdup(const char* text) {
    char* p = strdup(text);
    Count(p, 1);
    return p;
  }
  xmlFreeFunc FFree = nullptr;
  xmlMallocFunc FMalloc = nullptr;
  xmlReallocFunc FRealloc = nullptr;
  xmlStrdupFunc FStrdup = nullptr;
};

// With the default per-page limit of 300, a page far over the limit must still give its addresses
// and title without building a tree of its links.
TEST_F(PageAnalyseTest, APageWithFarTooManyLinksCostsLittleMoreThanItsText) {
  analyser.RegisterOutputURL(urls);
  // 1.35 million links in about 31 MB, within the download size cap; the limit is 300.
  std::string page = "<html><head><title>many</title></head><body>first@many.example\n";
  for (int i = 0; i < 1350000; ++i)
    page += "<a href=\"/p" + std::to_string(i) + "\">x</a>";
  page += "last@many.example</body></html>";
  TLibxmlHeap heap;
  const auto results = Analyse(Page("http://a.example.test/", page));
  EXPECT_EQ(Keys(results), (std::vector<std::string>{"first@many.example", "last@many.example"}));
  // Both addresses, at the start and the end of about 31 MB, show that the whole text was scanned.
  ASSERT_EQ(results.size(), 2u);
  EXPECT_EQ(results[0]->Title(), "many");
  // An over-limit page sends no batch at all, unlike a page with no links, which sends an empty
  // one.
  EXPECT_EQ(urls->BatchSizes(), std::vector<size_t>{});
  // The parser's copy of the text and little more; a tree of the page would take about a gigabyte.
  EXPECT_LT(heap.PeakBytes(), static_cast<long long>(page.size() * 3 / 2));

  // Link tags in a script make no links: the exact count decides, and the page's links are followed.
  std::string script = "<html><head><title>few</title><script>";
  // 400 link-like strings inside a script are more than the 300 limit; if they were counted, the
  // page's one real link would be dropped.
  for (int i = 0; i < 400; ++i)
    script += "'<a href=s>' + ";
  script += "''</script></head><body><a href=\"real.html\">real</a></body></html>";
  Analyse(Page("http://a.example.test/", script));
  EXPECT_EQ(urls->URLs(), (std::vector<std::string>{"http://a.example.test/real.html"}));
}


// Links are followed only when the page's depth is below ScanMaxDepth and the count is at most
// MaxLinkInPage. For example, depth 1 against maximum 1 fails the first test and 301 against 300
// fails the second, so neither gets a batch, while 0 links against maximum 0 passes both and gets
// an empty batch.
TEST_F(PageAnalyseTest, DepthAndLinkCountDecideWhetherLinksAreFollowed) {
  struct TCase {
    const char* Name;
    int PageDepth;
    int ScanMaxDepth;
    int MaxLinkInPage;
    int LinkCount;
    std::vector<size_t> Batches; // what the URL output receives
  };
  const TCase cases[] = {
      {"depth 0 below maximum 1", 0, 1, 300, 3, {3}},
      {"depth 1 at maximum 1", 1, 1, 300, 3, {}},
      {"maximum 0", 0, 0, 300, 3, {}},
      {"depth 2 below maximum 3", 2, 3, 300, 1, {1}},
      {"exactly the per-page maximum", 0, 1, 300, 300, {300}},
      {"one more than the maximum", 0, 1, 300, 301, {}},
      {"per-page maximum 0 with no link", 0, 1, 0, 0, {0}},
      {"no link: an empty batch", 0, 1, 300, 0, {0}},
  };
  for (const auto& c : cases) {
    TPageAnalyse stage;
    auto sink = std::make_shared<TURLSink>();
    stage.RegisterOutputURL(sink);
    TPageAnalyseParam param;
    param.SetScanMaxDepth(c.ScanMaxDepth);
    param.SetMaxLinkInPage(c.MaxLinkInPage);
    stage.SetParam(param);
    TPageAnalyse::TOutputs results;
    stage.ProcessDataForUnitTest(Page("http://a.example.test/", Html(Links(c.LinkCount)), c.PageDepth), results);
    EXPECT_EQ(sink->BatchSizes(), c.Batches) << c.Name;
    // Each followed URL is one level deeper than the page it came from.
    for (size_t i = 0; i < sink->Count(); ++i)
      ASSERT_EQ(sink->At(i).Depth(), c.PageDepth + 1) << c.Name;
  }
}

// Seven anchors give seven URLs: the base is the final address with its port, and its query and
// fragment play no part. A protocol-relative link takes the page's scheme, the repeated c.html is
// kept, and the anchor with no href resolves to the page's directory.
TEST_F(PageAnalyseTest, LinksResolveAgainstTheFinalAddressAndKeepTheOrigin) {
  analyser.RegisterOutputURL(urls);
  const std::string body = R"(<a href="c.html">C</a><a href="../up.html">Up</a><a href="/root.html">Root</a>)"
                           R"(<a href="//cdn.example.test/lib.js">Lib</a><a href="https://other.example.test/x">X</a>)"
                           R"(<a href="c.html">C again</a><a>no href</a>)";
  // The downloader put the address it ended at (after redirects, on a non-default port) into the record.
  Analyse(Page("http://final.example.test:8080/a/b/page.html?q=1#top", Html(body), 0, "茶叶"));
  EXPECT_EQ(urls->URLs(), (std::vector<std::string>{"http://final.example.test:8080/a/b/c.html", "http://final.example.test:8080/a/up.html",
                                                    "http://final.example.test:8080/root.html", "http://cdn.example.test/lib.js",
                                                    "https://other.example.test/x", "http://final.example.test:8080/a/b/c.html",
                                                    "http://final.example.test:8080/a/b/"}));
  ASSERT_EQ(urls->Count(), 7u);
  // Each URL keeps its own anchor's text, so the repeated c.html carries "C again".
  EXPECT_EQ(urls->At(1).Text(), "Up");
  EXPECT_EQ(urls->At(5).Text(), "C again");
  for (size_t i = 0; i < urls->Count(); ++i) {
    ASSERT_NE(urls->At(i).Source(), nullptr);
    EXPECT_EQ(urls->At(i).Source()->GetValues(), (std::vector<std::string>{"茶叶", "set_Bing"}));
  }
}

TEST_F(PageAnalyseTest, ExcludePatternsIgnoreCaseAndMayMatchEmpty) {
  // The patterns are matched regardless of case and anywhere in the href: "javascript" catches
  // "JavaScript:", and "\.pdf$" catches "doc.PDF".
  const std::string body = R"h(<a href="JavaScript:void(0)">js</a><a href="doc.PDF">pdf</a><a href="page.html">page</a>)h";
  analyser.RegisterOutputURL(urls);
  Configure([](TPageAnalyseParam& p) { p.SetExcludeHrefs({"javascript", "\\.pdf$"}); });
  Analyse(Page("http://a.example.test/", Html(body)));
  EXPECT_EQ(urls->URLs(), (std::vector<std::string>{"http://a.example.test/page.html"}));

  // An empty pattern matches every href: nothing is followed, the output still gets its (empty) batch.
  auto second = std::make_shared<TURLSink>();
  TPageAnalyse stage;
  stage.RegisterOutputURL(second);
  TPageAnalyseParam param;
  param.SetExcludeHrefs({""});
  stage.SetParam(param);
  TPageAnalyse::TOutputs results;
  stage.ProcessDataForUnitTest(Page("http://a.example.test/", Html(body)), results);
  EXPECT_EQ(second->BatchSizes(), (std::vector<size_t>{0}));
}

TEST_F(PageAnalyseTest, EveryURLOutputGetsItsOwnCopiesInRegistrationOrder) {
  TDeliveryLog log;
  auto first = std::make_shared<TURLSink>("first", &log);
  auto second = std::make_shared<TURLSink>("second", &log);
  analyser.RegisterOutputURL(first);
  // A null output is not kept, so only two outputs are counted.
  analyser.RegisterOutputURL(nullptr);
  analyser.RegisterOutputURL(second);
  EXPECT_EQ(analyser.URLOutputCount(), 2u);
  Analyse(Page("http://a.example.test/", Html(Links(2))));
  EXPECT_EQ(log.Entries(), (std::vector<std::string>{"first:2", "second:2"}));
  ASSERT_EQ(first->Count(), 2u);
  ASSERT_EQ(second->Count(), 2u);
  // The two outputs hold different objects with the same URLs, and the log shows first then second
  // for the single page.
  EXPECT_NE(&first->At(0), &second->At(0));
  EXPECT_EQ(first->URLs(), second->URLs());
}

// A pattern that does not compile is logged once for this analyser and then skipped, while the
// valid pattern still applies.
TEST_F(PageAnalyseTest, InvalidExcludePatternIsLoggedOnceAndSkipped) {
  TTempDir logs;
  QoroLogWrapper::Start(logs.Str(), "prog");
  analyser.RegisterOutputURL(urls);
  Configure([](TPageAnalyseParam& p) { p.SetExcludeHrefs({"(unclosed", "javascript"}); });
  const std::string body = R"h(<a href="javascript:go()">js</a><a href="(unclosed.html">odd</a>)h";
  for (int i = 0; i < 3; ++i)
    Analyse(Page("http://a.example.test/", Html(body + "p" + std::to_string(i) + "@mail.example")));
  QoroLogWrapper::Stop();
  // Every page was analysed: its results found, its links (less the excluded) followed.
  EXPECT_EQ(urls->BatchSizes(), (std::vector<size_t>{1, 1, 1}));
  // The broken pattern does not count as a page error.
  EXPECT_EQ(analyser.ErrorAmount(), 0);
  const std::string errors = ReadFileBytes(logs.Path() / "prog.00.Error.log");
  size_t count = 0;
  std::istringstream lines(errors);
  for (std::string line; std::getline(lines, line);)
    count += line.find("(unclosed") != std::string::npos ? 1 : 0;
  EXPECT_EQ(count, 1u) << errors;
}

TEST_F(PageAnalyseTest, DebugLinesTellTheLinkSteps) {
  TTempDir logs;
  QoroLogWrapper::SetLogMode(true);
  QoroLogWrapper::Start(logs.Str(), "prog");
  analyser.RegisterOutputURL(urls);
  analyser.RegisterOutputURL(std::make_shared<TURLSink>());
  // Two outputs are registered, so the three per-output lines appear twice for each page.
  Analyse(Page("http://a.example.test/", Html(Links(3) + "<a href=\"x.html\">x</a>")));
  Configure([](TPageAnalyseParam& p) { p.SetExcludeHrefs({"javascript"}); });
  // Configure between the pages adds the exclusion for the second page only: two links are found
  // and one remains after exclusion.
  Analyse(Page("http://a.example.test/", Html(Links(1) + "<a href=\"javascript:x\">x</a>")));
  QoroLogWrapper::Stop();
  QoroLogWrapper::SetLogMode(false);
  std::vector<std::string> messages;
  std::ifstream in(logs.Path() / "prog.00.PageAnalyse.log");
  for (std::string line; std::getline(in, line);) {
    // The message sits between the level tag and the module tag; 11 is the length of "[DEBUG   ]
    // ".
    const size_t begin = line.find("[DEBUG   ] ");
    const size_t end = line.rfind(" [PageAnalyse]");
    ASSERT_TRUE(begin != std::string::npos && end != std::string::npos) << line;
    messages.push_back(line.substr(begin + 11, end - begin - 11));
  }
  const std::vector<std::string> perOutput4 = {"OutputOriginalURL Start create URLs:4", "OutputOriginalURL Start output",
                                               "OutputOriginalURL over output"};
  const std::vector<std::string> perOutput1 = {"OutputOriginalURL Start create URLs:1", "OutputOriginalURL Start output",
                                               "OutputOriginalURL over output"};
  // "Get links" counts every link found on the page; "Before Outputs" counts those left after
  // exclusion.
  std::vector<std::string> expected = {"Before GetAllLinksFrompage", "Get links:4", "Before Outputs:4"};
  expected.insert(expected.end(), perOutput4.begin(), perOutput4.end());
  expected.insert(expected.end(), perOutput4.begin(), perOutput4.end());
  expected.insert(expected.end(), {"Output over", "Before GetAllLinksFrompage", "Get links:2", "Before Outputs:1"});
  expected.insert(expected.end(), perOutput1.begin(), perOutput1.end());
  expected.insert(expected.end(), perOutput1.begin(), perOutput1.end());
  expected.push_back("Output over");
  EXPECT_EQ(messages, expected);
}

// ---- Business-source fields ----

TEST_F(PageAnalyseTest, MarketplacePageGivesOneRecordOfItsFields) {
  analyser.RegisterOutputURL(urls);
  Configure([](TPageAnalyseParam& p) {
    p.SetPageAnalyseWhat(paw_MultiFields);
    p.SetMultiFieldsConfig(GetFieldConfigManager().BaiduB2BConfig());
  });
  const std::string html = ReadFileBytes(TestDataDir() / "analyse" / "b2b_company.html");
  const auto results = Analyse(Page("https://b2b.example.test/company/1.html", html));
  ASSERT_EQ(results.size(), 1u);
  const auto* item = dynamic_cast<const TMultiFieldsData*>(results[0]->Item());
  ASSERT_NE(item, nullptr);
  EXPECT_EQ(item->Titles(), GetFieldConfigManager().BaiduB2BConfig().GetTitles());
  EXPECT_EQ(item->Values()[0], "杭州龙井茶叶有限公司");
  EXPECT_EQ(item->Values()[9], "西湖区龙井路1号");
  EXPECT_EQ(results[0]->Title(), "杭州龙井茶叶有限公司 - 企业详情");
  // No e-mail results in this mode, and the page's links are followed all the same.
  EXPECT_EQ(urls->URLs(), (std::vector<std::string>{"https://b2b.example.test/company/list.html"}));

  // The same values again, on another page: nothing new.
  EXPECT_TRUE(Analyse(Page("https://b2b.example.test/company/1-copy.html", html)).empty());
  // A page on which no rule finds anything: no record.
  EXPECT_TRUE(Analyse(Page("https://b2b.example.test/company/2.html", Html("Company not found"))).empty());
}

TEST_F(PageAnalyseTest, SocialNetworkPageGivesOneRecordOfItsFields) {
  // The manager is built here with its own argument, not the shared one, and the config comes from
  // it.
  const TFieldConfigManager manager("out.example.test");
  Configure([&](TPageAnalyseParam& p) {
    p.SetPageAnalyseWhat(paw_MultiFields);
    p.SetMultiFieldsConfig(manager.FacebookConfig());
  });
  const auto results = Analyse(Page("https://social.example.test/acmesons", ReadFileBytes(TestDataDir() / "analyse" / "facebook_page.html")));
  ASSERT_EQ(results.size(), 1u);
  const auto* item = dynamic_cast<const TMultiFieldsData*>(results[0]->Item());
  ASSERT_NE(item, nullptr);
  // All eleven fields must be found on the sample page.
  EXPECT_EQ(item->Values().size(), 11u);
  for (const std::string& value : item->Values())
    EXPECT_FALSE(value.empty());
  EXPECT_EQ(item->Values()[1], "Acme & Sons");
  EXPECT_EQ(results[0]->Title(), "Acme & Sons | Social");
}

// ---- Hostile pages ----

TEST_F(PageAnalyseTest, HostilePagesAreSurvivedAndCounted) {
  analyser.RegisterOutputURL(urls);
  // Huge: 4 MiB of text and links, an address at the very end.
  std::string huge = "<html><head><title>big</title></head><body>";
  // Fills to at least 4 MiB so the address sits far past the start of the text.
  while (huge.size() < 4u * 1024 * 1024)
    huge += "<p>filler text with no address at all, just words and words</p><a href=\"more.html\">more</a>\n";
  huge += "end@huge.example</body></html>";
  EXPECT_EQ(Keys(Analyse(Page("http://a.example.test/", huge))), (std::vector<std::string>{"end@huge.example"}));

  // Deeply nested.
  std::string nested = "<html><head><title>deep</title></head><body>";
  for (int i = 0; i < 100000; ++i)
    nested += "<div><span>";
  nested += "deep@nested.example<a href=\"in.html\">in</a>";
  for (int i = 0; i < 100000; ++i)
    nested += "</span></div>";
  nested += "</body></html>";
  EXPECT_EQ(Keys(Analyse(Page("http://a.example.test/", nested))), (std::vector<std::string>{"deep@nested.example"}));

  // Binary: random bytes with NULs and invalid UTF-8 around a body with an address.
  std::mt19937 random(42);
  std::string binary;
  for (int i = 0; i < 200000; ++i)
    binary.push_back(static_cast<char>(random() & 0xFF));
  binary += "<body>bin@binary.example<a href=\"b.html\">b</a></body>";
  for (int i = 0; i < 200000; ++i)
    binary.push_back(static_cast<char>(random() & 0xFF));
  const auto binaryResults = Analyse(Page("http://a.example.test/", binary));
  EXPECT_EQ(Keys(binaryResults), (std::vector<std::string>{"bin@binary.example"}));
  EXPECT_EQ(analyser.ErrorAmount(), 0);

  // A business page built to make a field rule run away: the page is counted as an error and gives no
  // record; its links are still followed.
  const size_t batchesBefore = urls->BatchSizes().size();
  Configure([](TPageAnalyseParam& p) {
    p.SetPageAnalyseWhat(paw_MultiFields);
    p.SetMultiFieldsConfig(GetFieldConfigManager().FacebookConfig());
  });
  // Many starts on one line, each with many tails, none closed on that line.
  const std::string tail = "<div class=\"x2b8uid x80vd3b x1q0q8m5 xso031l x1l90r2v\"><span class=\"x193iq5w xeuugli x13faqbe x1vvkbs "
                           "x1xmvt09 x1lliihq x1s928wv xhkezso x1gmr53x x1cpjm7i x1fgarty x1943h6x xudqn12 x3x7a5m x6prxxf xvq8zen "
                           "xo1l8bm xzsf02u\" dir=\"auto\">";
  std::string trap = "<html><body><h1 class=\"x1heor9g x1qlqyl8 x1pd3egz x1a2a7pz\">Name</h1>\n";
  for (int i = 0; i < 2000; ++i)
    trap += "<div data-pagelet=\"ProfileTilesFeed_0\">" + tail + "no end ";
  trap += "\r\n</span><a href=\"next.html\">next</a></body></html>";
  EXPECT_TRUE(Analyse(Page("http://a.example.test/", trap)).empty());
  EXPECT_EQ(analyser.ErrorAmount(), 1);
  // One more batch: the failing page's link still went to the URL output.
  EXPECT_EQ(urls->BatchSizes().size(), batchesBefore + 1);
}

// ---- The running stage ----

// A running analyser stage with a page cache before it, result and URL sinks after it, and its status
// changes recorded.
struct TRunningAnalyser {
  explicit TRunningAnalyser(int loopThreads, TDeliveryLog* log = nullptr)
      : UrlSink(std::make_shared<TURLSink>("urls", log)), ResultSink(std::make_shared<TResultSink>(log)) {
    // The cache is set up before the stage is registered with it and started.
    Input->SetAllowDuplicate(true);
    Input->SetAutoGrow(true);
    Input->InitCache();
    // The callback can run on a loop thread, so the status list is guarded.
    Stage.SetOnModuleStatusChange([this](IModuleStatusSender* sender, TModuleStatus status) {
      std::lock_guard<std::mutex> guard(StatusLock);
      EXPECT_EQ(sender->ClassName(), "TPageAnalyse");
      Statuses.push_back(status);
    });
    Stage.RegisterInputData(Input);
    Stage.RegisterOutputData(ResultSink);
    Stage.RegisterOutputURL(UrlSink);
    Stage.SetParam(TPageAnalyseParam());
    Stage.SetLoopThreads(loopThreads);
    Stage.Start();
  }
  // Waits for the pages, ends the loop and checks that the stage reported as one.
  void Finish(int pages) {
    ASSERT_TRUE(PumpUntil([&] { return Stage.TotalAmount() == pages && !Stage.DataProcessing(); }));
    Input->ShutDown();
    Stage.Join();
    EXPECT_TRUE(Stage.Finshed());
    EXPECT_EQ(Stage.ErrorAmount(), 0);
    std::lock_guard<std::mutex> guard(StatusLock);
    EXPECT_EQ(Statuses, (std::vector<TModuleStatus>{ms_StartProcessing, ms_Stopped}));
  }

  std::shared_ptr<TDataCache<THTMLPage>> Input = TDataCache<THTMLPage>::Create("", "");
  std::shared_ptr<TURLSink> UrlSink;
  std::shared_ptr<TResultSink> ResultSink;
  std::mutex StatusLock;
  std::vector<TModuleStatus> Statuses;
  TPageAnalyse Stage;
};

// One loop thread, so deliveries happen in page order.
TEST_F(PageAnalyseTest, RunningStageHandsURLsOnBeforeResults) {
  TDeliveryLog log;
  TRunningAnalyser running(1, &log);
  TPageAnalyse& stage = running.Stage;
  auto& input = running.Input;
  auto& resultSink = running.ResultSink;

  constexpr int Pages = 40;
  for (int i = 0; i < Pages; ++i) {
    std::vector<std::unique_ptr<THTMLPage>> batch;
    // Links(i % 3) gives 0 to 2 links; with default depth and limit every page sends a URL batch,
    // even an empty one. Addresses repeat every 20 pages, so only the first 20 pages send result
    // batches.
    const std::string body = Links(i % 3) + "user" + std::to_string(i % 20) + "@mail.example";
    batch.push_back(std::make_unique<THTMLPage>(Page("http://a.example.test/" + std::to_string(i) + "/", Html(body))));
    input->AddData(std::move(batch));
    // The new record keeps every default and adds one exclusion; it applies to pages taken after
    // it is set.
    if (i == Pages / 2) {
      // New parameters while the loop runs take effect for later pages.
      TPageAnalyseParam param;
      param.SetExcludeHrefs({"p1"});
      stage.SetParam(param);
    }
  }
  running.Finish(Pages);
  // Twenty distinct addresses; every page's URL batch arrives before its result batch.
  EXPECT_EQ(resultSink->Keys().size(), 20u);
  const std::vector<std::string> entries = log.Entries();
  // 40 URL entries plus 20 result entries; pages whose only address was already produced send no
  // result batch.
  ASSERT_EQ(entries.size(), static_cast<size_t>(Pages + 20));
  size_t resultBatches = 0;
  for (size_t i = 0; i < entries.size(); ++i) {
    if (entries[i].rfind("results:", 0) == 0) {
      ++resultBatches;
      ASSERT_GT(i, 0u);
      // Each result batch must come right after a URL batch, which shows a page's URLs are
      // delivered before its results.
      EXPECT_EQ(entries[i - 1].rfind("urls:", 0), 0u) << i;
    }
  }
  EXPECT_EQ(resultBatches, 20u);
}

// Four loop threads race on shared de-duplication and must neither repeat nor lose a result.
TEST_F(PageAnalyseTest, SeveralLoopThreadsProduceEveryResultOnceAndEveryLink) {
  TRunningAnalyser running(4);
  auto& input = running.Input;
  auto& resultSink = running.ResultSink;
  auto& urlSink = running.UrlSink;

  // Every address turns up on many pages, in changing letter case, so that threads race for it.
  constexpr int Pages = 400;
  std::vector<std::unique_ptr<THTMLPage>> batch;
  for (int i = 0; i < Pages; ++i) {
    // User i % 25 appears on 16 pages; since 25 is odd, its pages alternate between the lower- and
    // upper-case form.
    const std::string user = (i % 2 ? "USER" : "user") + std::to_string(i % 25);
    const std::string body = Links(i % 4) + user + "@mail.example " + "page" + std::to_string(i) + "@site.example";
    batch.push_back(std::make_unique<THTMLPage>(Page("http://a.example.test/" + std::to_string(i) + "/", Html(body))));
  }
  input->AddData(std::move(batch));
  running.Finish(Pages);
  std::vector<std::string> keys = resultSink->Keys();
  for (std::string& key : keys)
    key = TextCodec::AsciiLower(key);
  std::sort(keys.begin(), keys.end());
  EXPECT_EQ(std::adjacent_find(keys.begin(), keys.end()), keys.end()) << "a result left twice";
  // 25 shared addresses plus one unique address per page: 25 + 400 = 425.
  EXPECT_EQ(keys.size(), static_cast<size_t>(25 + Pages));
  // Links(i % 4) gives 0+1+2+3 = 6 links for every four pages, so 100 × 6 = 600.
  EXPECT_EQ(urlSink->Count(), static_cast<size_t>(Pages / 4 * (0 + 1 + 2 + 3)));
}

// A large page waits for room for its tree while the parse room is taken; an ordinary page never does, and
// a stop (the room closed) lets the large one parse at once.
TEST_F(PageAnalyseTest, ALargePageWaitsForRoomToParseAnOrdinaryPageNever) {
  // Room for two large pages' parse cost; holding a string of the full limit leaves none.
  auto room = TPageBudget::Create(TPageAnalyse::LargePage * TPageAnalyse::ParseCost * 2);
  analyser.SetParseBudget(room);
  std::string filler;
  // Filler grows until the text reaches LargePage, so the page counts as large.
  while (filler.size() < TPageAnalyse::LargePage)
    filler += "<p>steel pipes and fittings</p>\r\n";
  std::string taken(room->Limit(), 'x');
  // Admit returns a handle that holds the room until it is reset.
  std::shared_ptr<const std::string> hog = room->Admit(taken);

  // Round one frees the room by releasing the handle, and round two by closing the budget; both
  // must let the waiting page finish.
  for (const bool stop : {false, true}) {
    std::atomic<bool> done{false};
    TPageAnalyse::TOutputs large;
    std::thread parse([&] {
      large = Analyse(Page("http://a.example.test/large", Html("large" + std::to_string(stop) + "@shop.example " + filler)));
      done.store(true);
    });
    // The large page must be queued for room before the small page is tried.
    ASSERT_TRUE(PumpUntil([&] { return room->Waiting() == 1; }));
    EXPECT_EQ(Keys(Analyse(Page("http://a.example.test/small", Html("small" + std::to_string(stop) + "@shop.example")))).size(), 1u);
    // The small page finished while the large one is still waiting.
    EXPECT_FALSE(done.load());
    if (stop)
      room->Close();
    else
      hog.reset();
    ASSERT_TRUE(PumpUntil([&] { return done.load(); }));
    parse.join();
    EXPECT_EQ(Keys(large), std::vector<std::string>{"large" + std::to_string(stop) + "@shop.example"});
    // After the parse its room must be given back; the room is taken again so the stop round
    // starts with no room free.
    if (!stop) {
      EXPECT_EQ(room->Used(), 0u) << "room kept after the parse";
      taken.assign(room->Limit(), 'x');
      hog = room->Admit(taken);
    }
  }
}

} // namespace
