#include <gtest/gtest.h>
#include <libxml/parser.h>
#include <libxml/xpath.h>

#include <algorithm>
#include <filesystem>
#include <random>
#include <thread>

#include "TestSupport.h"
#include "Utils.Htm.h"

namespace {

using TStrings = std::vector<std::string>;
using TLinks = std::vector<TLink>;

std::string Fixture(const char* name) { return ReadFileBytes(TestDataDir() / "webtext" / name); }

TEST(HTMLAnalyseTest, LyingMetaCharsetKeepsUtf8Text) {
  THTMLAnalyse analyse;
  const std::string page = Fixture("lying-charset.html");
  EXPECT_EQ(analyse.GetTitle(page), "中文标题");
  EXPECT_EQ(analyse.GetAllLinksFromPage(page),
            (TLinks{{"mailto:sales@example.com.cn", "销售部"}, {"/about.html", "关于我们"}}));
  EXPECT_EQ(analyse.GetTitle("<meta charset=\"big5\"><title>中文</title>"), "中文");
}

TEST(HTMLAnalyseTest, Title) {
  THTMLAnalyse analyse;
  EXPECT_EQ(analyse.GetTitle("<html><head></head><body>x</body></html>"), "");
  EXPECT_EQ(analyse.GetTitle("<title>T</title><p>no head written"), "T"); // the parser adds the head
  EXPECT_EQ(analyse.GetTitle("<head><title>  a  b </title></head>"), "  a  b "); // no trimming
  EXPECT_EQ(analyse.GetTitle("<title>A &amp; B &lt;C&gt;</title>"), "A & B <C>");
  EXPECT_EQ(analyse.GetTitle(""), "");
  // An invalid byte becomes U+FFFD: every text given out is valid UTF-8.
  EXPECT_EQ(analyse.GetTitle("<title>\xFF中文</title>"), "\xEF\xBF\xBD中文");
}

TEST(HTMLAnalyseTest, LineBreakStateJoinsChildTexts) {
  THTMLAnalyse analyse;
  const std::string page = "<html><head><title>t</title></head><body><a href=\"u\">a<b>b</b>c</a></body></html>";
  EXPECT_EQ(analyse.GetTitle(page), "t");
  EXPECT_EQ(analyse.GetAllLinksFromPage(page), TLinks{TLink("u", "abc")});
  EXPECT_EQ(analyse.GetBodyTextWithLineBreak(page), "a\r\nb\r\nc");
  EXPECT_EQ(analyse.LineBreak(), "\r\n");
  EXPECT_EQ(analyse.GetAllLinksFromPage(page), TLinks{TLink("u", "a\r\nb\r\nc")}); // kept from the last call
  EXPECT_EQ(analyse.GetBodyText(page), "abc");
  EXPECT_EQ(analyse.GetAllLinksFromPage(page), TLinks{TLink("u", "abc")});
  // Children without text (a comment, an empty element) still bring their separator.
  EXPECT_EQ(analyse.GetBodyTextWithLineBreak("<body><p>a<!-- c --><br>b</p></body>"), "a\r\n\r\n\r\nb");
}

TEST(HTMLAnalyseTest, Links) {
  THTMLAnalyse analyse;
  EXPECT_EQ(analyse.GetAllLinksFromPage("<a>no href</a><A HREF=\"x\">y</A><a href='?a=1&amp;b=2'>x &amp; y</a>"),
            (TLinks{{"", "no href"}, {"x", "y"}, {"?a=1&b=2", "x & y"}}));
  // Attribute and text nodes: empty href, the node's value as text.
  EXPECT_EQ(analyse.GetLinksFromPage("<a href=\"p1\">1</a><a href=\"p2\">2</a>", "//a/@href"), (TLinks{{"", "p1"}, {"", "p2"}}));
  EXPECT_EQ(analyse.GetLinksFromPage("<p>one</p><p>two</p>", "//p/text()"), (TLinks{{"", "one"}, {"", "two"}}));
  EXPECT_EQ(analyse.GetAllHrefsFromPage("<a href=\"p1\">1</a><a>2</a><a href=\"p3\">3</a>"), (TStrings{"p1", "p3"}));
  EXPECT_EQ(analyse.GetAllImageSrc("<img src=\"a.png\"><img><IMG SRC=\"b.gif\">"), (TStrings{"a.png", "b.gif"}));
  EXPECT_EQ(analyse.GetTextsFromPage("<ul><li>1</li><li>2<li>3</ul>", "//li"), (TStrings{"1", "2", "3"}));
  // Selecting the document node or a number gives nothing useful and no crash.
  EXPECT_EQ(analyse.GetTextsFromPage("<p>x</p>", "/"), TStrings{""});
  EXPECT_EQ(analyse.GetTextsFromPage("<p>x</p>", "count(//p)"), TStrings{});
}

TEST(HTMLAnalyseTest, BrokenMarkup) {
  THTMLAnalyse analyse;
  const std::string page = Fixture("broken.html");
  EXPECT_EQ(analyse.GetTitle(page), "Broken & odd");
  const TLinks links = analyse.GetAllLinksFromPage(page);
  ASSERT_EQ(links.size(), 4u);
  EXPECT_EQ(links[0].Href, "relative/page.html");
  EXPECT_EQ(links[0].Text, "firstbold");
  EXPECT_EQ(links[1], TLink("/x?a=1&b=2", "cell link"));
  EXPECT_EQ(links[2], TLink("", "no href"));
  EXPECT_EQ(links[3], TLink("caps.html", "CAPS"));
  EXPECT_EQ(THTMLAnalyse::GetEmails(THTMLAnalyse::GetBody(page)), TStrings{"info@example.org"});
}

TEST(HTMLAnalyseTest, Body) {
  EXPECT_EQ(THTMLAnalyse::GetBody("<html><head><title>a@b.com</title></head><BODY class=x>hi <!--c--></Body ></html>"),
            "<BODY class=x>hi <!--c--></Body >");
  EXPECT_EQ(THTMLAnalyse::GetBody("<body>never closed"), "");
  EXPECT_EQ(THTMLAnalyse::GetBody("<p>no body</p>"), "");
  EXPECT_EQ(THTMLAnalyse::GetBody("</body><body>"), "");
  EXPECT_EQ(THTMLAnalyse::GetBody("<body"), "");
  EXPECT_EQ(THTMLAnalyse::GetBody("<bodyx>a</bodyy>"), "<bodyx>a</bodyy>"); // as the pattern reads
  EXPECT_EQ(THTMLAnalyse::GetBody("<body>a</body>b</body>"), "<body>a</body>");
}

TEST(HTMLAnalyseTest, EmptyInputsParseNothing) {
  THTMLAnalyse analyse;
  EXPECT_EQ(analyse.GetTextsFromPage("<p>x</p>", ""), TStrings{});
  EXPECT_EQ(analyse.GetLinksFromPage("", "//a"), TLinks{});
  EXPECT_EQ(analyse.GetTextFromPage("<p>x</p>", "//nothing"), "");
  EXPECT_EQ(analyse.GetAllLinksFromPage("   "), TLinks{});
}

// Parsing once gives what parsing per query gives.
TEST(HTMLAnalyseTest, ParsedDocumentGivesSameResults) {
  for (const char* name : {"lying-charset.html", "broken.html"}) {
    const std::string page = Fixture(name);
    THTMLAnalyse perQuery, once;
    const THTMLDocument doc(page);
    EXPECT_EQ(once.GetTitle(doc), perQuery.GetTitle(page)) << name;
    EXPECT_EQ(once.GetAllLinksFromPage(doc), perQuery.GetAllLinksFromPage(page)) << name;
    EXPECT_EQ(once.GetHrefsFromPage(doc, "//a/@href"), perQuery.GetHrefsFromPage(page, "//a/@href")) << name;
    EXPECT_EQ(once.GetTextsFromPage(doc, "//p"), perQuery.GetTextsFromPage(page, "//p")) << name;
  }
}

// "//a" and "//head/title" are walked directly; "(//a)" and "(//head/title)" go through the XPath engine.
void ExpectWalkSameAsXPathEngine(const std::string& page, const std::string& label) {
  THTMLAnalyse analyse;
  const THTMLDocument doc(page);
  EXPECT_EQ(analyse.GetLinksFromPage(doc, "//a"), analyse.GetLinksFromPage(doc, "(//a)")) << label;
  const TStrings titles = analyse.GetTextsFromPage(doc, "(//head/title)");
  EXPECT_EQ(analyse.GetTextsFromPage(doc, "//head/title"), titles) << label;
  EXPECT_EQ(analyse.GetTitle(doc), titles.empty() ? "" : titles.front()) << label;
}

TEST(HTMLAnalyseTest, DirectWalkSameAsXPathEngine) {
  for (const char* name : {"lying-charset.html", "broken.html"})
    ExpectWalkSameAsXPathEngine(Fixture(name), name);
  for (const char* page : {"<!-- before --><a href=x>1</a><!-- after -->",
                           "<html><head><title>1</title><title>2</title></head><body><head><title>3</title></head>"
                           "<title>4</title><svg><a href=s>svg</a></svg><A HREF=c>caps</A><a><a>nested</a></a>",
                           "<table><a href=t>in table</a><tr><td><a href=u>cell</a></table><noscript><a>n</a></noscript>",
                           "<frameset><frame src=x></frameset><a>after</a>", "plain text only"})
    ExpectWalkSameAsXPathEngine(page, page);
}

TEST(HTMLAnalyseTest, DirectWalkSameAsXPathEngineOnDocumentationPages) {
  const std::filesystem::path root = "/usr/share/doc/python3/html";
  if (!std::filesystem::exists(root))
    GTEST_SKIP() << "python3-doc is not installed";
  std::vector<std::filesystem::path> files;
  for (const auto& entry : std::filesystem::recursive_directory_iterator(root))
    if (entry.is_regular_file() && entry.path().extension() == ".html")
      files.push_back(entry.path());
  std::sort(files.begin(), files.end());
  for (size_t i = 0; i < files.size(); i += 10)
    ExpectWalkSameAsXPathEngine(ReadFileBytes(files[i]), files[i].string());
}

// Runs fn on a new thread (whose libxml2 error handlers are still the defaults) and returns what
// reached file descriptor 2 meanwhile.
std::string StderrOfFreshThread(const std::function<void()>& fn) {
  ::testing::internal::CaptureStderr();
  std::thread(fn).join();
  fflush(stderr);
  return ::testing::internal::GetCapturedStderr();
}

TEST(HTMLAnalyseTest, InvalidXPathIsSilent) {
  // The capture sees libxml2's output when nothing silences it.
  const std::string loud = StderrOfFreshThread([] {
    xmlXPathContextPtr context = xmlXPathNewContext(nullptr);
    xmlXPathObjectPtr result = xmlXPathEval(reinterpret_cast<const xmlChar*>("//a["), context);
    xmlXPathFreeObject(result);
    xmlXPathFreeContext(context);
  });
  EXPECT_NE(loud, "");

  TStrings texts = {"unset"};
  const std::string quiet = StderrOfFreshThread([&] {
    THTMLAnalyse analyse;
    texts = analyse.GetTextsFromPage("<p>x</p>", "//p[");
    analyse.GetLinksFromPage("<p>x</p>", "))bad((");
    analyse.GetTitle("<html><body><p>\xFF\xFE broken <<<>>> </b></i> &bogus; \x01\x02</body>");
  });
  EXPECT_EQ(texts, TStrings{});
  EXPECT_EQ(quiet, "");
}

TEST(HTMLAnalyseTest, DeepNesting) {
  THTMLAnalyse analyse;
  // Deep nesting: the parser's depth limit keeps the tree shallow; text collection is not recursive.
  std::string deep;
  for (int i = 0; i < 100000; ++i)
    deep += "<span>";
  deep += "<a href=\"deep\">x</a>";
  EXPECT_NO_THROW(analyse.GetBodyText(deep));
  EXPECT_NO_THROW(analyse.GetAllLinksFromPage(deep));
}

TEST(HTMLAnalyseTest, HugePage) {
  THTMLAnalyse analyse;
  const std::string text(6 * 1024 * 1024, 'x');
  std::string huge = "<html><head><title>big</title></head><body><p>" + text + "</p><div>" + text + "</div>";
  for (int i = 0; i < 20000; ++i)
    huge += "<p><a href=\"/p" + std::to_string(i) + "\">link</a></p>\n";
  huge += "</body></html>";
  const THTMLDocument doc(huge);
  EXPECT_EQ(analyse.GetTitle(doc), "big");
  const TLinks links = analyse.GetAllLinksFromPage(doc);
  ASSERT_EQ(links.size(), 20000u);
  EXPECT_EQ(links.back(), TLink("/p19999", "link"));
  EXPECT_EQ(analyse.GetTextFromPage(doc, "//div").size(), text.size());

  // One text node beyond the parser's limit (10,000,000 bytes without its "huge" option, which stays
  // off): the parser stops there; what came before is kept.
  const THTMLDocument over("<title>kept</title><p>" + std::string(12 * 1024 * 1024, 'y') + "</p><a href=x>lost</a>");
  EXPECT_EQ(analyse.GetTitle(over), "kept");
  EXPECT_NO_THROW(analyse.GetAllLinksFromPage(over));
}

TEST(HTMLAnalyseTest, BinaryJunk) {
  THTMLAnalyse analyse;
  std::mt19937 random(7);
  std::string junk(1 << 20, '\0');
  for (char& c : junk)
    c = static_cast<char>(random());
  EXPECT_NO_THROW(analyse.GetTitle(junk));
  EXPECT_NO_THROW(analyse.GetAllLinksFromPage(junk));
  EXPECT_NO_THROW(analyse.GetTextsFromPage(std::string("<p>a\0b</p>", 10), "//p"));
}

// Eight threads, each with its own analyser, give the single-threaded results and print nothing.
TEST(HTMLAnalyseTest, ConcurrentAnalysers) {
  const std::vector<std::string> pages = {Fixture("lying-charset.html"), Fixture("broken.html"),
                                          "<title>x</title><a href=a>1</a><a href=b>2</a>"};
  std::vector<std::pair<std::string, TLinks>> expected;
  for (const std::string& page : pages) {
    THTMLAnalyse analyse;
    expected.emplace_back(analyse.GetTitle(page), analyse.GetAllLinksFromPage(page));
  }
  std::vector<int> failures(8, 0);
  ::testing::internal::CaptureStderr();
  std::vector<std::thread> threads;
  for (int t = 0; t < 8; ++t)
    threads.emplace_back([&, t] {
      THTMLAnalyse analyse;
      for (int i = 0; i < 60; ++i) {
        const size_t k = static_cast<size_t>(i + t) % pages.size();
        const std::string title = analyse.GetTitle(pages[k]);
        if (title != expected[k].first || analyse.GetAllLinksFromPage(pages[k]) != expected[k].second ||
            !analyse.GetTextsFromPage(pages[k], "//a[").empty())
          ++failures[static_cast<size_t>(t)];
      }
    });
  for (std::thread& th : threads)
    th.join();
  fflush(stderr);
  EXPECT_EQ(::testing::internal::GetCapturedStderr(), "");
  for (int f : failures)
    EXPECT_EQ(f, 0);
}

} // namespace
