// The page link store: what a worker does with a URL whose page was fetched before, and what a start takes
// back of the data file (only the committed part, only records that read back).
#include <gtest/gtest.h>

#include <atomic>
#include <cstdio>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "CrawlTask.TestSupport.h"
#include "DataModule.DataCache.Storage.h"
#include "DataModule.PageLinks.h"
#include "TestSupport.h"

namespace {

using TClaim = TPageLinkStore::TClaim;

const std::string Page = "http://a.example/p.html";

std::string Links() {
  std::vector<std::unique_ptr<TURL>> links;
  links.push_back(std::make_unique<TURL>("http://a.example/1.html", "one \"quoted\"", nullptr, 3));
  links.push_back(std::make_unique<TURL>("http://b.example/2.html", "two\ttabbed", nullptr, 3));
  links.push_back(std::make_unique<TURL>("http://b.example/3.html", "back\\slash\x01 \xE4\xB8\xAD", nullptr, 3));
  // The first link is on the page's own host: it is kept as its path.
  return TPageLinkStore::LinkList(links, Page);
}

class PageLinksTest : public ::testing::Test {
protected:
  std::unique_ptr<TPageLinkStore> Open() {
    auto store = std::make_unique<TPageLinkStore>(FDir.Str() + "/");
    store->Open();
    store->SetMaxDepth(5);
    return store;
  }
  // Commits the store's data up to its present length, as a checkpoint or a stop does.
  void Commit(TPageLinkStore& store) {
    store.StageLength(store.WrittenLength());
    CommitCacheFileSet(FDir.Str(), {store.LengthFile()});
  }
  TClaim ClaimOf(TPageLinkStore& store, const std::string& url, int32_t depth) {
    std::vector<TStoredLink> links;
    const TClaim claim = store.Claim(url, depth, links);
    FLastLinks = links;
    return claim;
  }

  TTempDir FDir;
  std::vector<TStoredLink> FLastLinks;
};

TEST_F(PageLinksTest, APageMetAgainIsDownloadedOnceAndHandsOnItsLinks) {
  auto store = Open();
  EXPECT_EQ(ClaimOf(*store, Page, 3), TClaim::Download);
  // Queued twice: the deeper record, or one at the same depth, has nothing to add to the page in flight;
  // one at a smaller depth, met before the page is analysed, waits for its links (the nearest one only).
  EXPECT_EQ(ClaimOf(*store, Page, 4), TClaim::Skip);
  EXPECT_EQ(ClaimOf(*store, Page, 3), TClaim::Skip);
  EXPECT_EQ(ClaimOf(*store, Page, 2), TClaim::Wait);
  EXPECT_EQ(ClaimOf(*store, Page, 2), TClaim::Skip);
  EXPECT_EQ(ClaimOf(*store, Page, 1), TClaim::Wait);
  std::unique_ptr<TURL> met;
  std::vector<TStoredLink> waited;
  EXPECT_FALSE(store->Waiting(Page, met, waited)); // no links yet
  EXPECT_EQ(store->CopyWaiting().size(), 1u);
  const std::string links = Links();
  store->PageAnalysed(Page, 3, &links);
  EXPECT_EQ(store->Count(), 1u);
  ASSERT_TRUE(store->Waiting(Page, met, waited));
  EXPECT_EQ(met->Depth(), 1);
  EXPECT_EQ(waited.size(), 3u);
  store->Handed(Page, 1);
  EXPECT_FALSE(store->Waiting(Page, met, waited));
  EXPECT_TRUE(store->TakeWaiting().empty());
  // Met again, at any depth below the maximum: its links as its download found them, case ignored in the
  // address.
  for (const int32_t depth : {1, 3, 4}) {
    ASSERT_EQ(ClaimOf(*store, "HTTP://A.EXAMPLE/p.html", depth), TClaim::Replay) << depth;
    ASSERT_EQ(FLastLinks.size(), 3u);
    EXPECT_EQ(FLastLinks[0].URL, "http://a.example/1.html");
    EXPECT_EQ(FLastLinks[0].Text, "one \"quoted\"");
    EXPECT_EQ(FLastLinks[1].URL, "http://b.example/2.html");
    EXPECT_EQ(FLastLinks[1].Text, "two\ttabbed");
    EXPECT_EQ(FLastLinks[2].Text, "back\\slash\x01 \xE4\xB8\xAD");
  }
  // At the maximum depth there is nothing to hand on, and nothing is downloaded.
  EXPECT_EQ(ClaimOf(*store, Page, 5), TClaim::Skip);
  // A page analysed with nothing to keep is not kept: met shallower, it is downloaded again.
  EXPECT_EQ(ClaimOf(*store, "http://d.example/", 5), TClaim::Download);
  store->PageAnalysed("http://d.example/", 5, nullptr);
  EXPECT_EQ(ClaimOf(*store, "http://d.example/", 2), TClaim::Download);
  // A failed download drops the records that waited for it; met shallower, the page is tried again.
  EXPECT_EQ(ClaimOf(*store, "http://e.example/", 4), TClaim::Download);
  EXPECT_EQ(ClaimOf(*store, "http://e.example/", 3), TClaim::Wait);
  store->Failed("http://e.example/");
  EXPECT_TRUE(store->TakeWaiting().empty());
  EXPECT_EQ(ClaimOf(*store, "http://e.example/", 2), TClaim::Download);
}

// A page asked for under one address and analysed under the one it redirected to is kept under both; until
// then a URL of either met shallower waits for it, and a stop queues such a URL again.
TEST_F(PageLinksTest, ARedirectedPageIsKeptUnderBothAddresses) {
  auto store = Open();
  const std::string asked = "http://a.example/old.html";
  ASSERT_EQ(ClaimOf(*store, asked, 3), TClaim::Download);
  store->Redirected(asked, Page, 3);
  EXPECT_EQ(ClaimOf(*store, Page, 3), TClaim::Skip);
  EXPECT_EQ(ClaimOf(*store, asked, 2), TClaim::Wait);
  EXPECT_EQ(store->TakeAskedFor(Page), std::vector<std::string>{asked});
  EXPECT_TRUE(store->TakeAskedFor(Page).empty());
  const std::string links = Links();
  store->PageAnalysed(Page, 3, &links);
  EXPECT_EQ(store->TakeWaiting().size(), 1u);
  // Kept under the asked address with the same links, relative to that address.
  std::vector<std::unique_ptr<TURL>> urls;
  urls.push_back(std::make_unique<TURL>("http://a.example/1.html", "one", nullptr, 4));
  const std::string askedLinks = TPageLinkStore::LinkList(urls, asked);
  store->PageAnalysed(asked, 3, &askedLinks);
  ASSERT_EQ(ClaimOf(*store, asked, 1), TClaim::Replay);
  ASSERT_EQ(FLastLinks.size(), 1u);
  EXPECT_EQ(FLastLinks[0].URL, "http://a.example/1.html");
  EXPECT_EQ(ClaimOf(*store, Page, 1), TClaim::Replay);
}

// A chain of redirects a -> b -> Page: each hop is claimed like a link; a hop back to an address of the
// chain is asked again once; the page already kept when the chain reaches it keeps the chain's addresses
// with its links; a chain whose page fails fails its addresses too.
TEST_F(PageLinksTest, EachHopOfAChainIsAPageAddressAndTheChainGoesWithItsPage) {
  const std::string a = "http://a.example/a.html", b = "http://b.example/b.html";
  for (const bool fails : {false, true}) {
    auto store = Open();
    ASSERT_EQ(ClaimOf(*store, a, 2), TClaim::Download);
    store->Hop(a, b);
    ASSERT_EQ(ClaimOf(*store, b, 2), TClaim::Download);
    store->Hop(b, a); // back: a is asked again, once
    EXPECT_EQ(ClaimOf(*store, a, 2), TClaim::Download);
    EXPECT_EQ(ClaimOf(*store, a, 2), TClaim::Skip);
    store->Hop(a, Page);
    if (fails) {
      store->Failed(Page);
      EXPECT_EQ(ClaimOf(*store, a, 1), TClaim::Download);
      EXPECT_EQ(ClaimOf(*store, b, 1), TClaim::Download);
      continue;
    }
    const std::string links = Links();
    store->PageAnalysed(Page, 1, &links);
    // Met through the chain, the page is known: a and b are kept with its links.
    EXPECT_EQ(ClaimOf(*store, Page, 2), TClaim::Replay);
    EXPECT_EQ(store->KeepAskedAsKnown(Page, 2), (std::vector<std::string>{b, a}));
    for (const std::string& asked : {a, b}) {
      ASSERT_EQ(ClaimOf(*store, asked, 1), TClaim::Replay) << asked;
      ASSERT_EQ(FLastLinks.size(), 3u);
      EXPECT_EQ(FLastLinks[0].URL, "http://a.example/1.html");
      EXPECT_EQ(FLastLinks[2].Text, "back\\slash\x01 \xE4\xB8\xAD");
    }
  }
}

// Many pages, every third one forgotten again: the others stay found, in the running store (grown on the
// way) and after a start that reads them from the index.
TEST_F(PageLinksTest, ManyPagesStayFoundWhenOthersAreForgotten) {
  const std::string links = Links();
  const auto page = [](int i) { return "http://h" + std::to_string(i % 13) + ".example/" + std::to_string(i); };
  constexpr int Pages = 3000;
  auto store = Open();
  for (int i = 0; i < Pages; ++i)
    store->PageAnalysed(page(i), 3, &links);
  for (int i = 0; i < Pages; i += 3)
    store->Forget(page(i));
  Commit(*store);
  for (const bool reopened : {false, true}) {
    if (reopened)
      store = Open();
    EXPECT_EQ(store->Count(), static_cast<size_t>(Pages - Pages / 3)) << reopened;
    for (int i = 0; i < Pages; ++i)
      ASSERT_EQ(ClaimOf(*store, page(i), 5), i % 3 == 0 ? TClaim::Download : TClaim::Skip) << i << " " << reopened;
    for (int i = 0; i < Pages; i += 3)
      store->PageAnalysed(page(i), 5, nullptr);
  }
}

// A Stop or a close during the start: the reading of the data file ends, the store stays closed and the
// file as it was, and the next start reads it whole.
TEST_F(PageLinksTest, ACancelledOpenLeavesTheFileAsItWas) {
  {
    auto store = Open();
    ASSERT_EQ(ClaimOf(*store, Page, 3), TClaim::Download);
    const std::string links = Links();
    store->PageAnalysed(Page, 3, &links);
    Commit(*store);
  }
  const std::string before = ReadFileBytes(FDir.Path() / TPageLinkStore::DataFileName);
  ASSERT_FALSE(before.empty());
  TPageLinkStore store(FDir.Str() + "/");
  const std::atomic<bool> cancel{true};
  EXPECT_THROW(store.Open(&cancel), TCacheLoadCancelled);
  EXPECT_FALSE(store.IsOpen());
  EXPECT_EQ(ReadFileBytes(FDir.Path() / TPageLinkStore::DataFileName), before);
  store.Open();
  store.SetMaxDepth(5);
  EXPECT_EQ(store.Count(), 1u);
  EXPECT_EQ(ClaimOf(store, Page, 2), TClaim::Replay);
}

TEST_F(PageLinksTest, AStartTakesBackOnlyWhatWasCommitted) {
  const std::string links = Links();
  {
    auto store = Open();
    ClaimOf(*store, Page, 3);
    store->PageAnalysed(Page, 3, &links);
    Commit(*store);
    // After the commit: as if the process were killed now.
    store->PageAnalysed("http://late.example/", 3, &links);
    store->WrittenLength();
  }
  auto store = Open();
  EXPECT_EQ(store->Count(), 1u);
  EXPECT_EQ(ClaimOf(*store, Page, 1), TClaim::Replay);
  EXPECT_EQ(FLastLinks.size(), 3u);
  EXPECT_EQ(ClaimOf(*store, "http://late.example/", 3), TClaim::Download);
  // The rest was cut off: what is appended now follows the committed part.
  EXPECT_EQ(std::filesystem::file_size(store->DataFile()), store->WrittenLength());

  // A page to be downloaded again stays so after a restart.
  store->Forget(Page);
  Commit(*store);
  store = Open();
  EXPECT_EQ(ClaimOf(*store, Page, 1), TClaim::Download);
}

// A start takes the pages from the index; where the index is missing, cut or damaged (a task from before
// the index, a torn write), it reads the data file past the entries that hold and writes their entries
// again, the same bytes as before.
TEST_F(PageLinksTest, AMissingOrDamagedIndexIsMadeAgainFromTheData) {
  const std::string links = Links();
  const std::vector<std::string> pages = {"http://a.example/1", "http://a.example/2", "http://a.example/3"};
  {
    auto store = Open();
    for (const std::string& page : pages)
      store->PageAnalysed(page, 3, &links);
    store->Forget(pages[1]);
    Commit(*store);
  }
  const auto index = FDir.Path() / TPageLinkStore::IndexFileName;
  const std::string whole = ReadFileBytes(index);
  ASSERT_EQ(whole.size(), 4u * 16);
  const struct {
    const char* What;
    std::string Bytes;
  } cases[] = {
      {"as written", whole},
      {"missing", ""},
      {"cut inside an entry", whole.substr(0, 16 + 7)},
      {"a byte changed in the second entry", whole.substr(0, 20) + char(whole[20] ^ 1) + whole.substr(21)},
      {"entries past the committed part", whole + whole.substr(16, 16)},
  };
  for (const auto& c : cases) {
    WriteFileBytes(index, c.Bytes);
    auto store = Open();
    EXPECT_EQ(store->Count(), 2u) << c.What;
    EXPECT_EQ(ClaimOf(*store, pages[0], 1), TClaim::Replay) << c.What;
    EXPECT_EQ(FLastLinks.size(), 3u) << c.What;
    EXPECT_EQ(ClaimOf(*store, pages[1], 1), TClaim::Download) << c.What;
    EXPECT_EQ(ClaimOf(*store, pages[2], 5), TClaim::Skip) << c.What;
    EXPECT_EQ(ReadFileBytes(index), whole) << c.What;
  }
}

// A line of the data file as the store writes it: the record, its checksum (the whole 64-bit hash, or its
// upper half) and the line break.
std::string LineOf(const std::string& record, bool wholeHash = false) {
  uint64_t hash = 1469598103934665603ull;
  for (const char c : record)
    hash = (hash ^ static_cast<unsigned char>(c)) * 1099511628211ull;
  char sum[20];
  if (wholeHash)
    std::snprintf(sum, sizeof sum, "%016llx", static_cast<unsigned long long>(hash));
  else
    std::snprintf(sum, sizeof sum, "%08llx", static_cast<unsigned long long>(hash >> 32));
  return record + "\t" + sum + "\r\n";
}

// Every link list reads back byte for byte: bytes below 0x20 (the store's own separators among them), text
// that is no UTF-8, links that share all, none or more than fits in a count with the link before them.
TEST_F(PageLinksTest, LinksReadBackExactly) {
  const std::string longPath = "http://a.example/" + std::string(300, 'x');
  const struct {
    const char* What;
    std::vector<std::pair<std::string, std::string>> Links;
  } cases[] = {
      {"no links", {}},
      {"own host, other hosts, the page itself",
       {{"http://a.example/1.html", "one"}, {"https://b.example:8443/2.html?q=1", "two"}, {Page, ""}, {"http://a.example/", "home"}}},
      {"control bytes and the store's own marks",
       {{"http://a.example/\x01\x10\t", "a\x01" "b\x10" "c\td\r\ne\x1f"}, {"http://a.example/\x01\x10\t", "\x10\x50"}}},
      {"no UTF-8, high bytes", {{"http://a.example/\xFF\xFE", "\xE4\xB8"}, {"http://a.example/\xFF\xFF", "\xC0~"}}},
      {"a long shared part, one link the start of the next",
       {{longPath + "1", "x"}, {longPath + "12", "x"}, {longPath, "xx"}, {longPath + "1", ""}}},
  };
  for (const auto& c : cases) {
    const std::string page = "http://a.example/p" + std::to_string(&c - cases) + ".html";
    std::vector<std::unique_ptr<TURL>> urls;
    for (const auto& [url, text] : c.Links)
      urls.push_back(std::make_unique<TURL>(url, text, nullptr, 3));
    {
      auto store = Open();
      const std::string list = TPageLinkStore::LinkList(urls, page);
      store->PageAnalysed(page, 2, &list);
      Commit(*store);
    }
    auto store = Open();
    ASSERT_EQ(ClaimOf(*store, page, 1), TClaim::Replay) << c.What;
    ASSERT_EQ(FLastLinks.size(), c.Links.size()) << c.What;
    for (size_t i = 0; i < c.Links.size(); ++i) {
      EXPECT_EQ(FLastLinks[i].URL, c.Links[i].first) << c.What << " " << i;
      EXPECT_EQ(FLastLinks[i].Text, c.Links[i].second) << c.What << " " << i;
    }
  }
}

// The record of a page of a common site: ten links on its own host, two to others. Written as JSON with
// links on the own host as paths it took 395 bytes; a link that mostly repeats the one before it costs
// little more than what differs.
TEST_F(PageLinksTest, ATypicalRecordIsSmall) {
  const std::string page = "http://127.0.1.6:41897/p/5.html";
  std::vector<std::unique_ptr<TURL>> urls;
  for (int i = 1; i <= 10; ++i)
    urls.push_back(std::make_unique<TURL>("http://127.0.1.6:41897/p/" + std::to_string(5 + i) + ".html", "next " + std::to_string(i), nullptr, 2));
  urls.push_back(std::make_unique<TURL>("http://127.0.1.13:36185/p/16.html", "partner", nullptr, 2));
  urls.push_back(std::make_unique<TURL>("http://127.0.1.20:40125/p/17.html", "partner", nullptr, 2));
  auto store = Open();
  const std::string list = TPageLinkStore::LinkList(urls, page);
  store->PageAnalysed(page, 1, &list);
  EXPECT_LE(store->WrittenLength(), 240u);
  ASSERT_EQ(ClaimOf(*store, page, 0), TClaim::Replay);
  ASSERT_EQ(FLastLinks.size(), 12u);
  EXPECT_EQ(FLastLinks[9].URL, "http://127.0.1.6:41897/p/15.html");
  EXPECT_EQ(FLastLinks[11].URL, "http://127.0.1.20:40125/p/17.html");
  EXPECT_EQ(FLastLinks[11].Text, "partner");
}

// Tasks of older versions: JSON records with absolute links and a 64-bit checksum (and no index), or with
// the links on the page's own host as paths and a 32-bit checksum.
TEST_F(PageLinksTest, RecordsOfAnOlderVersionReadBack) {
  const struct {
    const char* What;
    std::string Line;
  } cases[] = {
      {"absolute links", LineOf(R"({"u":"http://a.example/p.html","d":2,"l":[["http://a.example/1.html","one"],["http://b.example/","two"]]})", true)},
      {"own host as paths", LineOf(R"({"u":"http://a.example/p.html","d":2,"l":[["/1.html","one"],["http://b.example/","two"]]})")},
  };
  for (const auto& c : cases) {
    std::filesystem::remove(FDir.Path() / TPageLinkStore::IndexFileName);
    WriteFileBytes(FDir.Path() / TPageLinkStore::DataFileName, c.Line);
    WriteFileBytes(FDir.Path() / TPageLinkStore::LengthFileName, std::to_string(c.Line.size()) + "\r\n");
    auto store = Open();
    ASSERT_EQ(ClaimOf(*store, Page, 1), TClaim::Replay) << c.What;
    ASSERT_EQ(FLastLinks.size(), 2u) << c.What;
    EXPECT_EQ(FLastLinks[0].URL, "http://a.example/1.html") << c.What;
    EXPECT_EQ(FLastLinks[0].Text, "one") << c.What;
    EXPECT_EQ(FLastLinks[1].URL, "http://b.example/") << c.What;
    EXPECT_EQ(std::filesystem::file_size(FDir.Path() / TPageLinkStore::IndexFileName), 16u) << c.What;
  }
}

// A compact record whose checksum holds but whose fields do not read back is no record: its page is
// downloaded again.
TEST_F(PageLinksTest, ADamagedCompactRecordIsDetected) {
  const std::string head = std::string("~2\x01") + Page;
  const struct {
    const char* What;
    std::string Record;
  } cases[] = {
      {"a sound record", head + "\x01\x31" "1.html\x01\x20one"},
      {"more shared than the address before", head + "\x01\x7F" "1.html\x01\x20one"},
      {"a count byte below its base", head + "\x01\x1F" "1.html\x01\x20one"},
      {"an address without its text", head + "\x01\x31" "1.html"},
      {"an escape of no byte", head + "\x01\x31" "1.html\x01\x20o\x10!"},
      {"an escape at the end", head + "\x01\x31" "1.html\x01\x20o\x10"},
      {"a depth that is no number", std::string("~x\x01") + Page + "\x01\x31" "1.html\x01\x20one"},
      {"links of a page to be downloaded again", std::string("~-1\x01") + Page + "\x01\x31" "1.html\x01\x20one"},
  };
  for (const auto& c : cases) {
    const std::string line = LineOf(c.Record);
    std::filesystem::remove(FDir.Path() / TPageLinkStore::IndexFileName);
    WriteFileBytes(FDir.Path() / TPageLinkStore::DataFileName, line);
    WriteFileBytes(FDir.Path() / TPageLinkStore::LengthFileName, std::to_string(line.size()) + "\r\n");
    auto store = Open();
    const bool sound = &c == cases;
    ASSERT_EQ(ClaimOf(*store, Page, 1), sound ? TClaim::Replay : TClaim::Download) << c.What;
    if (sound) {
      ASSERT_EQ(FLastLinks.size(), 1u);
      EXPECT_EQ(FLastLinks[0].URL, "http://a.example/1.html");
      EXPECT_EQ(FLastLinks[0].Text, "one");
    }
  }
}

// A store that does not match its length or holds a damaged record degrades to downloading again.
TEST_F(PageLinksTest, AMissingOrDamagedStoreDownloadsAgain) {
  const std::string links = Links();
  {
    auto store = Open();
    store->PageAnalysed(Page, 3, &links);
    store->PageAnalysed("http://b.example/", 3, &links);
    Commit(*store);
  }
  // One byte of the first record changed: its checksum no longer holds.
  std::string bytes = ReadFileBytes(FDir.Str() + "/" + TPageLinkStore::DataFileName);
  bytes[bytes.find("1.html")] = '9';
  WriteFileBytes(FDir.Str() + "/" + TPageLinkStore::DataFileName, bytes);
  {
    auto store = Open();
    EXPECT_EQ(ClaimOf(*store, Page, 1), TClaim::Download);
    EXPECT_EQ(ClaimOf(*store, "http://b.example/", 1), TClaim::Replay);
  }
  // Without the length file nothing is trusted; without the data file nothing is there.
  std::filesystem::remove(FDir.Str() + "/" + TPageLinkStore::LengthFileName);
  EXPECT_EQ(ClaimOf(*Open(), "http://b.example/", 1), TClaim::Download);
  {
    auto store = Open();
    store->PageAnalysed(Page, 3, &links);
    Commit(*store);
  }
  std::filesystem::remove(FDir.Str() + "/" + TPageLinkStore::DataFileName);
  EXPECT_EQ(ClaimOf(*Open(), Page, 1), TClaim::Download);
}

} // namespace
