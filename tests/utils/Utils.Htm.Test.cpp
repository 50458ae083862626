#include <gtest/gtest.h>
#include <libxml/parser.h>
#include <libxml/xpath.h>

#include <algorithm>
#include <filesystem>
#include <random>
#include <thread>
#include <tuple>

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
  const struct {
    const char* Page;
    const char* Body;
  } cases[] = {
      {"<html><head><title>a@b.com</title></head><BODY class=x>hi <!--c--></Body ></html>", "<BODY class=x>hi <!--c--></Body >"},
      // The closing tags are optional: the body runs to the end of the text.
      {"<html><head><title>t</title></head><body><p>mail x@y.org", "<body><p>mail x@y.org"},
      {"<body>never closed", "<body>never closed"},
      // The last closing tag closes the body, also after one inside an early script.
      {"<body><script>w('</body>')</script>a@b.org</body></html>", "<body><script>w('</body>')</script>a@b.org</body>"},
      {"<body>a</body>b</body>", "<body>a</body>b</body>"},
      // A last "</body" without ">" (a cut page) closes nothing.
      {"<body>a</body>b</bo", "<body>a</body>"},
      {"<body>a</body>b</body", "<body>a</body>b</body"},
      {"</body><body>x", "<body>x"},
      {"<p>no body</p>", ""},
      {"<body", ""},
      {"<bodyx>a</bodyy>", "<bodyx>a</bodyy>"}, // as the pattern reads
  };
  for (const auto& c : cases)
    EXPECT_EQ(THTMLAnalyse::GetBody(c.Page), c.Body) << c.Page;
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
  THTMLAnalyse analyse;
  for (size_t i = 0; i < files.size(); i += 10) {
    const std::string page = ReadFileBytes(files[i]);
    ExpectWalkSameAsXPathEngine(page, files[i].string());
    // The tree-less reading gives the same title and link count.
    const THTMLOutline outline = analyse.GetTitleAndLinkCount(page, SIZE_MAX);
    EXPECT_EQ(outline.Title, analyse.GetTitle(page)) << files[i];
    EXPECT_EQ(outline.LinkCount, analyse.GetAllLinksFromPage(page).size()) << files[i];
    EXPECT_GE(THTMLAnalyse::CountLinkTags(page, SIZE_MAX), outline.LinkCount) << files[i];
  }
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
  // Tag soup nests far deeper than the parser's default limit of 256 levels; links after that
  // depth are still found, and nothing recurses over the tree.
  const struct {
    const char* Open;
    int Depth;
    const char* Close;
  } cases[] = {{"<span>", 300, ""}, {"<div>", 100000, ""}, {"<div><b>", 50000, "</b></div>"}};
  for (const auto& c : cases) {
    THTMLAnalyse analyse;
    std::string deep = "<html><head><title>deep</title></head><body><a href=\"first\">1</a>";
    for (int i = 0; i < c.Depth; ++i)
      deep += c.Open;
    deep += "<a href=\"deep\">x</a>";
    for (int i = 0; i < c.Depth; ++i)
      deep += c.Close;
    deep += "<a href=\"after\">y</a>";
    const std::string what = std::string(c.Open) + " x " + std::to_string(c.Depth);
    const THTMLDocument doc(deep);
    const TLinks links = analyse.GetAllLinksFromPage(doc);
    ASSERT_EQ(links.size(), 3u) << what;
    EXPECT_EQ(links[1], TLink("deep", "x")) << what;
    EXPECT_EQ(links[2].Href, "after") << what;
    EXPECT_EQ(analyse.GetTextFromPage(doc, "//body").size(), 3u) << what;
    const THTMLOutline outline = analyse.GetTitleAndLinkCount(deep, 1000);
    EXPECT_EQ(outline.Title, "deep") << what;
    EXPECT_EQ(outline.LinkCount, 3u) << what;
  }
}

TEST(HTMLAnalyseTest, LinkTagCountIsAnUpperBoundOfTheLinks) {
  const struct {
    const char* Page;
    size_t Tags;  // CountLinkTags
    size_t Links; // the parser's "a" elements
  } cases[] = {
      {"<a href=1>1</a><A HREF=2>2</A><a>3</a><a\nhref=4>4</a><a/>", 5, 5},
      {"<abbr>x</abbr><address>y</address><a-b>z</a-b><a:b>w</a:b><a.b><a_b><a1>", 0, 0},
      {"<script>'<a href=s>'</script><!-- <a href=c> --><p title='<a>'>p</p><a href=real>r</a>", 4, 1},
      {"< a href=x>not a tag</a>", 0, 0},
      {"<a", 1, 1},
      {"", 0, 0},
  };
  THTMLAnalyse analyse;
  for (const auto& c : cases) {
    EXPECT_EQ(THTMLAnalyse::CountLinkTags(c.Page, 100), c.Tags) << c.Page;
    EXPECT_EQ(analyse.GetAllLinksFromPage(c.Page).size(), c.Links) << c.Page;
    EXPECT_EQ(analyse.GetTitleAndLinkCount(c.Page, 100).LinkCount, c.Links) << c.Page;
  }
  EXPECT_EQ(THTMLAnalyse::CountLinkTags("<a><a><a><a>", 2), 2u);
}

TEST(HTMLAnalyseTest, OutlineStopsCountingAtItsLimitOnceTheTitleIsRead) {
  THTMLAnalyse analyse;
  std::string links;
  for (int i = 0; i < 1000; ++i)
    links += "<a href=p" + std::to_string(i) + ">x</a>";
  const struct {
    std::string Page;
    size_t CountUpTo;
    THTMLOutline Expected;
  } cases[] = {
      {"<html><head><title>T</title></head><body>" + links, 301, {"T", 301}},
      {"<html><head><title>T</title></head><body>" + links, 5000, {"T", 1000}},
      // A title after the links is still found (counting goes on until it is read).
      {"<html><body>" + links + "</body></html>", 10, {"", 10}},
      {links + "<head><title>late</title></head>", 10, {"", 10}},
      {"<title>A &amp; <b>B</b></title>" + links, 2, {"A & B", 2}},
      // Only a title whose parent is the head counts, the first one.
      {"<head><title>1</title><title>2</title></head>", 0, {"1", 0}},
      {"<body><title>in body</title></body>", 0, {"", 0}},
      {"<title>\n</title>", 0, {"\n", 0}},
      {"<title> <b>x</b> </title>", 0, {" x ", 0}},
      {"<title>\xFF中文</title>", 0, {"\xEF\xBF\xBD中文", 0}},
  };
  for (const auto& c : cases) {
    const THTMLOutline outline = analyse.GetTitleAndLinkCount(c.Page, c.CountUpTo);
    EXPECT_EQ(outline.Title, c.Expected.Title) << c.Page.substr(0, 60);
    EXPECT_EQ(outline.LinkCount, c.Expected.LinkCount) << c.Page.substr(0, 60);
    EXPECT_EQ(outline.Title, analyse.GetTitle(c.Page)) << c.Page.substr(0, 60);
  }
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

  // One text node beyond the parser's default limit of 10,000,000 bytes: pages are bounded by the
  // download size cap, so the limit is lifted and what follows the text is still read.
  const THTMLDocument over("<title>kept</title><p>" + std::string(12 * 1024 * 1024, 'y') + "</p><a href=x>found</a>");
  EXPECT_EQ(analyse.GetTitle(over), "kept");
  EXPECT_EQ(analyse.GetAllLinksFromPage(over), (TLinks{{"x", "found"}}));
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
// A thread keeps its parser context from page to page: nothing of one page may reach the next, whatever
// state the page left the parser in, also when the context is made anew (after many pages, or after a
// page that grew it far).
TEST(HTMLAnalyseTest, ReusedParserForgetsThePageBefore) {
  const std::string clean = "<html><head><title>clean</title></head><body><p>text</p><a href=\"one\">1</a></body></html>";
  std::string manyNames = "<body>";
  for (int i = 0; i < 6000; ++i)
    manyNames += "<x" + std::to_string(i) + " a" + std::to_string(i) + "=v>";
  std::string deep = "<body>";
  for (int i = 0; i < 5000; ++i)
    deep += "<div>";
  const struct {
    const char* Name;
    std::string Before;
  } cases[] = {
      {"cut in a comment", "<html><body><!-- never closed <a href=x>"},
      {"cut in a script", "<html><head><script>var a = '<title>no</title>"},
      {"cut in a tag", "<html><body><a href=\"cut"},
      {"open title", "<html><head><title>never closed"},
      {"plaintext", "<body><plaintext><a href=p>"},
      {"many distinct names", manyNames},
      {"deep tag soup", deep},
      {"empty", ""},
  };
  auto outcome = [](const std::string& page) {
    THTMLAnalyse analyse;
    const THTMLDocument doc(page);
    return std::make_tuple(analyse.GetTitle(doc), analyse.GetAllLinksFromPage(doc), analyse.GetTextFromPage(doc, "//body"));
  };
  const auto expected = outcome(clean);
  ASSERT_EQ(std::get<0>(expected), "clean");
  for (const auto& c : cases) {
    // Each case on a new thread, so it starts from a context of its own.
    std::thread([&] {
      outcome(c.Before);
      EXPECT_EQ(outcome(clean), expected) << c.Name;
      EXPECT_EQ(outcome(c.Before), outcome(c.Before)) << c.Name;
    }).join();
  }
  // Past the number of pages after which the context is made anew.
  std::thread([&] {
    for (int i = 0; i < 2100; ++i) {
      if (outcome(i % 2 ? clean : cases[i % 8].Before) != (i % 2 ? expected : outcome(cases[i % 8].Before))) {
        ADD_FAILURE() << "page " << i;
        return;
      }
    }
  }).join();
}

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
