/*
 * Tests of TDataCache, a bounded queue of records that producer and consumer threads share. It
 * drops keys it has already taken and is backed by a queue file and a key file. Each test builds
 * its caches in the fixture's temporary folder and follows the order the cache needs: set options,
 * call InitCache to load the files, call AddData and GetData, call ShutDown to end delivery, then
 * call Save to write and empty both stores. The tests pin down case-blind de-duplication,
 * requeueing by depth, capacity growth and blocking, the exact file bytes, damage in the queue
 * file, and the depth gate that orders several caches by depth.
 */
#include <gtest/gtest.h>

#include <chrono>
#include <future>
#include <set>
#include <thread>

#include "CrawlTestOrigins.h"
#include "DataModule.DataCache.h"
#include "TestSupport.h"

namespace {

using namespace std::chrono_literals;
using TURLCache = TDataCache<TURL>;

// Every file the cache writes starts with these three bytes. An empty queue file or key file holds
// exactly these bytes and nothing more.
constexpr std::string_view Bom = "\xEF\xBB\xBF";

class DataCacheTest : public ::testing::Test {
protected:
  // Registers the test origin kinds before each test, so records that name them can be built and
  // can be read back from a queue file.
  void SetUp() override { RegisterTestOrigins(); }

  // Every path lives in the fixture's own folder, so no test sees files left by another.
  std::string File(const char* name) const { return (FDir.Path() / name).string(); }
  // Options are set before InitCache, because PreconditionsAreAsserted shows SetAutoGrow is
  // refused once the cache is initialized. By default duplicates are dropped and the capacity
  // stays at the 100 records shown after InitCache.
  std::shared_ptr<TURLCache> URLCache(bool allowDuplicate = false, bool autoGrow = false) const {
    auto cache = TURLCache::Create(File("URLData.cache"), File("URLUnique.cache"));
    cache->SetAllowDuplicate(allowDuplicate);
    cache->SetAutoGrow(autoGrow);
    return cache;
  }
  // Calls GetData only while the cache reports records, so each call returns at once instead of
  // blocking on an empty queue.
  static std::vector<std::string> Drain(TURLCache& cache) {
    std::vector<std::string> urls;
    while (!cache.IsEmpty())
      urls.push_back(cache.GetData()->URL());
    return urls;
  }

  TTempDir FDir;
};

std::vector<std::unique_ptr<TURL>> ManyURLs(int from, int count) {
  std::vector<std::unique_ptr<TURL>> batch;
  for (int i = from; i < from + count; ++i)
    batch.push_back(std::make_unique<TURL>(SearchSeed("http://h.test/" + std::to_string(i))));
  return batch;
}

// ---- De-duplication ------------------------------------------------------------------------------------------

TEST_F(DataCacheTest, DropsKnownKeysIgnoringCase) {
  auto cache = URLCache();
  cache->InitCache();
  // Of four URLs only two are queued. The exact repeat and the upper-case form both match the
  // first key, so keys compare without case, and the queued record keeps the spelling seen first.
  cache->AddData(URLBatch({"http://a.test/1", "http://a.test/1", "HTTP://A.TEST/1", "http://a.test/2"}));
  EXPECT_EQ(Drain(*cache), (std::vector<std::string>{"http://a.test/1", "http://a.test/2"}));
  // The A.test/2 variant is dropped again and only /3 is new. AllDataCount therefore counts keys
  // ever taken (1, 2, 3), not records still queued.
  cache->AddData(URLBatch({"http://A.test/2", "http://a.test/3"}));
  EXPECT_EQ(cache->AllDataCount(), 3u);
  cache->ShutDown();
  // Save comes after ShutDown. The key file then lists each key once, in the order taken, each
  // ended by CR LF after the byte-order mark.
  cache->Save();
  EXPECT_EQ(ReadFileBytes(File("URLUnique.cache")), std::string(Bom) + "http://a.test/1\r\nhttp://a.test/2\r\nhttp://a.test/3\r\n");

  // A later run, and a new cache object on the same files, still knows every key taken before.
  auto next = URLCache();
  next->InitCache();
  // Only /3 was still queued at save, so the new cache queues just that record, while /1 and /2
  // come back as known keys only.
  EXPECT_EQ(Drain(*next), (std::vector<std::string>{"http://a.test/3"}));
  next->AddData(URLBatch({"http://a.test/1", "http://A.TEST/3", "http://a.test/4"}));
  EXPECT_EQ(Drain(*next), (std::vector<std::string>{"http://a.test/4"}));
}

// A URL met again at a smaller depth than it was queued at is queued again at that depth (its links then get
// the depths they would have had); met again at the same or a greater depth it is dropped. The depths last
// into the next run through the key file.
TEST_F(DataCacheTest, QueuesAURLAgainOnlyAtASmallerDepth) {
  // Builds records with an explicit depth, so the same URL can be offered at several depths.
  const auto batch = [](std::initializer_list<std::pair<const char*, int>> urls) {
    std::vector<std::unique_ptr<TURL>> items;
    for (const auto& [url, depth] : urls)
      items.push_back(std::make_unique<TURL>(SearchSeed(url, "t", depth)));
    return items;
  };
  const auto drain = [](TURLCache& cache) {
    std::vector<std::pair<std::string, int>> urls;
    while (!cache.IsEmpty()) {
      const auto url = cache.GetData();
      urls.emplace_back(url->URL(), url->Depth());
    }
    return urls;
  };
  using TQueued = std::vector<std::pair<std::string, int>>;
  auto cache = URLCache();
  cache->InitCache();
  // Traced: /:3 is queued. /:3 again is not smaller, so it is dropped. A.TEST:4 is deeper, so it
  // is dropped. /:1 is smaller, so it is queued again and the recorded depth becomes 1. /:2 is
  // greater than 1, so it is dropped. That leaves exactly two records, at depths 3 and 1.
  cache->AddData(batch({{"http://a.test/", 3}, {"http://a.test/", 3}, {"http://A.TEST/", 4}, {"http://a.test/", 1}, {"http://a.test/", 2}}));
  EXPECT_EQ(drain(*cache), (TQueued{{"http://a.test/", 3}, {"http://a.test/", 1}}));
  cache->AddData(batch({{"http://b.test/", 2}}));
  cache->ShutDown();
  cache->Save();

  auto next = URLCache();
  next->InitCache();
  EXPECT_EQ(drain(*next), (TQueued{{"http://b.test/", 2}}));
  // The reloaded key file remembers a.test at 1 and b.test at 2. a:1 and b:2 are not smaller, so
  // they are dropped; a:0 and b:1 are smaller, so both are queued.
  next->AddData(batch({{"http://a.test/", 1}, {"http://b.test/", 2}, {"http://a.test/", 0}, {"http://b.test/", 1}}));
  EXPECT_EQ(drain(*next), (TQueued{{"http://a.test/", 0}, {"http://b.test/", 1}}));
}

TEST_F(DataCacheTest, AllowDuplicateQueuesEverything) {
  // Uses file names other than the fixture's. With duplicates allowed the key set is bypassed, so
  // every copy is queued whatever its case.
  auto cache = TURLCache::Create(File("OriginalURLData.cache"), File("OriginalURLUNIQUE.cache"));
  cache->SetAllowDuplicate(true);
  cache->SetAutoGrow(true);
  cache->InitCache();
  cache->AddData(URLBatch({"http://a/", "http://a/", "http://A/"}));
  EXPECT_EQ(cache->DataCount(), 3u);
  cache->ShutDown();
  cache->Save();
  // The key set is never consulted, so its file holds nothing.
  EXPECT_EQ(ReadFileBytes(File("OriginalURLUNIQUE.cache")), Bom);
}

TEST_F(DataCacheTest, NullEntriesAreSkipped) {
  auto cache = URLCache();
  cache->InitCache();
  // A null pointer in a batch is skipped rather than queued or failing, so the count stays at the
  // one real record.
  auto batch = URLBatch({"http://a/"});
  batch.push_back(nullptr);
  cache->AddData(std::move(batch));
  EXPECT_EQ(cache->DataCount(), 1u);
}

// ---- Shut-down -------------------------------------------------------------------------------------------------

TEST_F(DataCacheTest, ShutDownEndsDeliveryButKeepsRecordsForSave) {
  auto cache = URLCache();
  cache->InitCache();
  cache->AddData(URLBatch({"http://a/1", "http://a/2"}));
  // After ShutDown, Initialized turns false and GetData returns null at once, while the queued
  // records stay for Save.
  cache->ShutDown();
  EXPECT_FALSE(cache->Initialized());
  EXPECT_EQ(cache->GetData(), nullptr); // although two records remain
  EXPECT_EQ(cache->DataCount(), 2u);

  // Alive counts live test search origins. If it is unchanged after the late AddData, the refused
  // records were destroyed rather than queued or kept.
  const int alive = TTestSearchOrigin::Alive.load();
  EXPECT_NO_THROW(cache->AddData(URLBatch({"http://a/3", "http://a/4"})));
  EXPECT_EQ(TTestSearchOrigin::Alive.load(), alive); // the late batch was freed
  EXPECT_EQ(cache->DataCount(), 2u);

  // Save writes one JSON record per line, in queue order, each line ended by CR LF after the
  // byte-order mark, and then empties the queue.
  cache->Save();
  EXPECT_EQ(cache->DataCount(), 0u);
  const std::string expected = std::string(Bom) + SearchSeed("http://a/1").ToJsonStr() + "\r\n" + SearchSeed("http://a/2").ToJsonStr() + "\r\n";
  EXPECT_EQ(ReadFileBytes(File("URLData.cache")), expected);
}

TEST_F(DataCacheTest, ShutDownWakesEveryBlockedReader) {
  auto cache = URLCache();
  cache->InitCache();
  std::vector<std::future<bool>> readers;
  for (int i = 0; i < 4; ++i)
    readers.push_back(std::async(std::launch::async, [cache] { return cache->GetData() == nullptr; }));
  // The pause gives all four readers time to block; none of them may have returned yet.
  std::this_thread::sleep_for(20ms);
  for (auto& reader : readers)
    EXPECT_EQ(reader.wait_for(0ms), std::future_status::timeout);
  // One ShutDown must release every blocked reader with a null record within the two-second bound.
  cache->ShutDown();
  for (auto& reader : readers) {
    ASSERT_EQ(reader.wait_for(2s), std::future_status::ready);
    EXPECT_TRUE(reader.get());
  }
}

TEST_F(DataCacheTest, TakenFlagIsSetWithTheRecord) {
  auto cache = URLCache();
  cache->InitCache();
  cache->AddData(URLBatch({"http://a/"}));
  std::atomic<bool> taken{false};
  // GetData sets the flag it is given when it hands out a record. The depth gate test passes such
  // flags to mark a record in a consumer's hand.
  EXPECT_NE(cache->GetData(&taken), nullptr);
  EXPECT_TRUE(taken.load());
  cache->ShutDown();
  // On a shut-down cache GetData returns null and leaves the flag false.
  taken = false;
  EXPECT_EQ(cache->GetData(&taken), nullptr);
  EXPECT_FALSE(taken.load());
}

// ---- Growth and blocking ---------------------------------------------------------------------------------------

TEST_F(DataCacheTest, GrowingCacheGrowsByHalf) {
  auto cache = URLCache(false, true);
  EXPECT_EQ(cache->DataCapacity(), 0u);
  cache->InitCache();
  // A growing cache reports 0 before InitCache and 100 after it.
  EXPECT_EQ(cache->DataCapacity(), 100u);
  std::vector<size_t> capacities;
  int next = 0;
  // Each total crosses the capacity by one record. 100 fits exactly. 101 grows 100 to 150, that is
  // 100 + 100/2. 151 grows it to 225, 226 to 337 (225 + 112, halved with integer division), and
  // 338 to 505 (337 + 168).
  for (const int total : {100, 101, 151, 226, 338}) {
    cache->AddData(ManyURLs(next, total - next));
    next = total;
    capacities.push_back(cache->DataCapacity());
  }
  EXPECT_EQ(capacities, (std::vector<size_t>{100, 150, 225, 337, 505}));
  EXPECT_EQ(cache->DataCount(), 338u);
}

TEST_F(DataCacheTest, FullCacheBlocksTheProducerUntilARecordIsTaken) {
  auto cache = URLCache();
  cache->InitCache();
  // The non-growing cache is now at its capacity of 100.
  cache->AddData(ManyURLs(0, 100));
  // The extra record cannot fit, so this AddData blocks until a slot frees.
  auto producer = std::async(std::launch::async, [cache] { cache->AddData(ManyURLs(100, 1)); });
  EXPECT_EQ(producer.wait_for(50ms), std::future_status::timeout);
  // ShutDown needs the cache lock, which the waiting producer holds.
  auto stopper = std::async(std::launch::async, [cache] { cache->ShutDown(); });
  EXPECT_EQ(stopper.wait_for(50ms), std::future_status::timeout);
  // Taking the oldest record frees one slot. The producer then adds record 100 and returns, after
  // which ShutDown gets the lock and finishes. The count stays at 100: the 99 left plus the one
  // added.
  EXPECT_EQ(cache->GetData()->URL(), "http://h.test/0");
  EXPECT_EQ(producer.wait_for(2s), std::future_status::ready);
  EXPECT_EQ(stopper.wait_for(2s), std::future_status::ready);
  EXPECT_EQ(cache->DataCount(), 100u);
  EXPECT_EQ(cache->DataCapacity(), 100u);
}

TEST_F(DataCacheTest, ConcurrentProducersAndConsumers) {
  auto cache = URLCache();
  cache->InitCache();
  // Producer p adds keys p*1000 up to p*1000+1499 in batches of 50, so each range overlaps the
  // next one by 500 keys.
  constexpr int Producers = 4, PerProducer = 1500, Overlap = 500;
  std::atomic<int> consumed{0};
  std::mutex seenLock;
  std::multiset<std::string> seen;
  std::vector<std::thread> consumers;
  for (int c = 0; c < 3; ++c) {
    consumers.emplace_back([&] {
      while (auto url = cache->GetData()) {
        ++consumed;
        std::lock_guard<std::mutex> guard(seenLock);
        seen.insert(url->URL());
      }
    });
  }
  std::vector<std::thread> producers;
  for (int p = 0; p < Producers; ++p) {
    producers.emplace_back([&, p] {
      // Neighbouring producers overlap by Overlap keys, so duplicates race each other.
      for (int i = 0; i < PerProducer; i += 50)
        cache->AddData(ManyURLs(p * (PerProducer - Overlap) + i, 50));
    });
  }
  for (auto& producer : producers)
    producer.join();
  // Distinct keys: 4 * 1000 + 500 = 4500, that is 0 up to 4499. Each must be consumed exactly
  // once, however the duplicates race.
  const int unique = Producers * (PerProducer - Overlap) + Overlap;
  // Waits for the consumers to take every unique key before ShutDown, because ShutDown ends
  // delivery and would leave the rest queued.
  EXPECT_TRUE(PumpUntil([&] { return consumed.load() == unique; }, 5000));
  cache->ShutDown();
  for (auto& consumer : consumers)
    consumer.join();
  EXPECT_EQ(consumed.load(), unique);
  // Equal sizes for the set and the multiset show that no key reached the consumers twice.
  EXPECT_EQ(std::set<std::string>(seen.begin(), seen.end()).size(), seen.size());
  EXPECT_EQ(cache->AllDataCount(), static_cast<size_t>(unique));
}

// ---- Files -------------------------------------------------------------------------------------------------------

TEST_F(DataCacheTest, EmptyFilesAreTheByteOrderMarkAlone) {
  auto cache = URLCache();
  cache->InitCache();
  cache->ShutDown();
  cache->Save();
  EXPECT_EQ(ReadFileBytes(File("URLData.cache")), Bom);
  EXPECT_EQ(ReadFileBytes(File("URLUnique.cache")), Bom);
}

TEST_F(DataCacheTest, SaveEmptiesQueueAndKeySetAndIsReadBack) {
  auto cache = URLCache();
  cache->InitCache();
  // Keys with bytes above 0x7F, quotes and an ampersand must survive the save and load round trip
  // byte for byte.
  cache->AddData(URLBatch({"http://a.test/\xE4\xB8\xAD", "http://b.test/x?y=1&z=\"q\""}));
  cache->ShutDown();
  cache->Save();
  EXPECT_EQ(cache->DataCount(), 0u);

  // The next run starts from the files: queue loaded, keys known, counters count the loaded records.
  cache->InitCache();
  EXPECT_TRUE(cache->Initialized());
  EXPECT_EQ(cache->AllDataCount(), 2u);
  // The B.test variant matches a loaded key and is dropped, so only c.test joins the two loaded
  // records.
  cache->AddData(URLBatch({"http://B.test/x?y=1&z=\"q\"", "http://c.test/"}));
  EXPECT_EQ(Drain(*cache), (std::vector<std::string>{"http://a.test/\xE4\xB8\xAD", "http://b.test/x?y=1&z=\"q\"", "http://c.test/"}));
}

TEST_F(DataCacheTest, LoadingGrowsANonGrowingCacheForTheFile) {
  std::string content(Bom);
  for (int i = 0; i < 500; ++i)
    content += SearchSeed("http://h.test/" + std::to_string(i)).ToJsonStr() + "\r\n";
  // Writes 500 records, more than the fixed capacity of 100.
  WriteFileBytes(File("URLData.cache"), content);
  auto cache = URLCache();
  const TQueueLoadResult result = cache->InitCache();
  EXPECT_EQ(result.Loaded, 500u);
  EXPECT_EQ(CacheDamageLogText(result.Damage), "");
  EXPECT_EQ(cache->DataCount(), 500u);
  // Loading grows the capacity by half from 100 until the file fits: 100, 150, 225, 337, 505.
  // AutoGrow stays off, so later adds block once 505 is reached.
  EXPECT_EQ(cache->DataCapacity(), 505u);
  EXPECT_FALSE(cache->AutoGrow());
  // Loaded records do not pass the key set.
  cache->AddData(URLBatch({"http://h.test/0"}));
  EXPECT_EQ(cache->DataCount(), 501u);
}

TEST_F(DataCacheTest, LoadsRecordsPaddedWithBlanks) {
  const std::string a = SearchSeed("http://a/").ToJsonStr();
  const std::string b = SearchSeed("http://b/").ToJsonStr();
  // Leading spaces, a trailing space and tab, and a bare LF line end are all accepted without
  // damage.
  WriteFileBytes(File("URLData.cache"), std::string(Bom) + "  " + a + " \t\r\n" + b + "\n");
  auto cache = URLCache();
  EXPECT_EQ(CacheDamageLogText(cache->InitCache().Damage), "");
  EXPECT_EQ(Drain(*cache), (std::vector<std::string>{"http://a/", "http://b/"}));
}

// What one odd page can leave in a record (a raw control character, invalid UTF-8) is repaired and read;
// any other fault (an unknown origin kind, a line that is no JSON, a blank line, a torn last line) makes
// the file damaged: nothing of it is queued.
TEST_F(DataCacheTest, ARepairableRecordIsReadAndAnyOtherFaultDamagesTheFile) {
  // Splits on LF only and rejoins with LF, so each chosen line keeps any CR it had.
  const std::string damaged = ReadFileBytes(TestDataDir() / "crawl" / "DamagedURLData.cache");
  std::vector<std::string> lines;
  for (size_t from = 0; from < damaged.size();) {
    const size_t end = std::min(damaged.find('\n', from), damaged.size());
    lines.push_back(damaged.substr(from, end - from));
    from = end + 1;
  }
  // The test needs at least eight lines: it picks indices 0, 1, 2 and 6 and leaves out the faulty
  // lines between them.
  ASSERT_GE(lines.size(), 8u);
  // The good, the repairable and the last good line.
  WriteFileBytes(File("URLData.cache"), lines[0] + "\n" + lines[1] + "\n" + lines[2] + "\n" + lines[6] + "\n");
  auto cache = URLCache();
  const TQueueLoadResult result = cache->InitCache();
  EXPECT_EQ(CacheDamageLogText(result.Damage), "");
  // Each of the four chosen lines yields one record, and none is reported as damage.
  EXPECT_EQ(result.Loaded, 4u);
  std::vector<std::unique_ptr<TURL>> urls;
  while (!cache->IsEmpty())
    urls.push_back(cache->GetData());
  ASSERT_EQ(urls.size(), 4u);
  EXPECT_EQ(urls[0]->URL(), "http://good1.test/");
  // The raw control character in the text is kept as read.
  EXPECT_EQ(urls[1]->Text(), "a\x0B" "b");
  // The invalid bytes in the keyword are replaced, giving the bytes compared here.
  EXPECT_EQ(dynamic_cast<const TTestSearchOrigin*>(urls[2]->Source())->Keyword(), "k\xEF\xBF\xBDw");
  EXPECT_EQ(urls[3]->URL(), "http://good2.test/");

  // The whole file, faults included, leaves nothing queued, and its damage report mentions the cut
  // last line.
  std::filesystem::copy_file(TestDataDir() / "crawl" / "DamagedURLData.cache", File("URLData.cache"),
                             std::filesystem::copy_options::overwrite_existing);
  auto again = URLCache();
  const TQueueLoadResult whole = again->InitCache();
  EXPECT_NE(CacheDamageLogText(whole.Damage).find("cut"), std::string::npos) << CacheDamageLogText(whole.Damage);
  EXPECT_EQ(again->DataCount(), 0u);
}

TEST_F(DataCacheTest, PageLinesReadAsURLsAreDamage) {
  WriteFileBytes(File("URLData.cache"), std::string(Bom) + SearchSeed("http://u/").ToJsonStr() + "\r\n" +
                                            THTMLPage(SearchSeed("http://p/"), "x").ToJsonStr() + "\r\n");
  auto cache = URLCache();
  EXPECT_NE(CacheDamageLogText(cache->InitCache().Damage).find("line 2"), std::string::npos);
  EXPECT_EQ(cache->DataCount(), 0u);
}

TEST_F(DataCacheTest, PageCacheRoundTrip) {
  // Uses an empty key file name with duplicates allowed. Both identical pages are kept through
  // save and load.
  auto pages = TDataCache<THTMLPage>::Create(File("PageURLData.cache"), "");
  pages->SetAllowDuplicate(true);
  pages->InitCache();
  std::vector<std::unique_ptr<THTMLPage>> batch;
  // Content with a line break and a control byte must survive being stored one record per line.
  batch.push_back(std::make_unique<THTMLPage>(SearchSeed("http://a/"), "<html>\r\n\v</html>"));
  batch.push_back(std::make_unique<THTMLPage>(SearchSeed("http://a/"), "<html>\r\n\v</html>"));
  pages->AddData(std::move(batch));
  pages->ShutDown();
  pages->Save();
  EXPECT_EQ(TDataCache<THTMLPage>::ClassName(), "TDataCache<DataModule.Types.THTMLPage>");
  pages->InitCache();
  ASSERT_EQ(pages->DataCount(), 2u);
  EXPECT_EQ(pages->GetData()->Content(), "<html>\r\n\v</html>");
}

TEST_F(DataCacheTest, FailedSaveKeepsTheQueueAndTheOldFile) {
  // The queue file's folder does not exist, so Save throws and the record stays queued.
  auto cache = TURLCache::Create(File("missing-folder/URLData.cache"), "");
  cache->InitCache();
  cache->AddData(URLBatch({"http://a/"}));
  cache->ShutDown();
  EXPECT_THROW(cache->Save(), std::runtime_error);
  EXPECT_EQ(cache->DataCount(), 1u);

  WriteFileBytes(File("URLData.cache"), "old");
  auto blocked = URLCache();
  blocked->InitCache();
  blocked->AddData(URLBatch({"http://b/"}));
  blocked->ShutDown();
  std::filesystem::create_directory(File("URLData.cache.tmp")); // the temporary file cannot be made
  EXPECT_THROW(blocked->Save(), std::runtime_error);
  // The earlier file is untouched and the record stays queued, so a failed save loses neither the
  // old file nor the queue.
  EXPECT_EQ(ReadFileBytes(File("URLData.cache")), "old");
  EXPECT_EQ(blocked->DataCount(), 1u);
}

TEST_F(DataCacheTest, SaveWithoutInitCacheLeavesEarlierFiles) {
  WriteFileBytes(File("URLData.cache"), "queue");
  WriteFileBytes(File("URLUnique.cache"), "keys");
  auto cache = URLCache();
  // Without InitCache, Save writes neither file, so a cache that never loaded leaves the files of
  // an earlier run as they were.
  cache->ShutDown();
  cache->Save();
  EXPECT_EQ(ReadFileBytes(File("URLData.cache")), "queue");
  EXPECT_EQ(ReadFileBytes(File("URLUnique.cache")), "keys");
}

TEST_F(DataCacheTest, TakeAllAndPutBack) {
  // Both file names are empty; this cache is only used in memory here.
  auto worker = TURLCache::Create("", "");
  worker->SetAutoGrow(true);
  worker->InitCache();
  worker->AddData(URLBatch({"http://w/1", "http://w/2"}));
  worker->ShutDown();
  // TakeAll hands over every record still queued after ShutDown and leaves the cache empty.
  auto leftovers = worker->TakeAll();
  ASSERT_EQ(leftovers.size(), 2u);
  EXPECT_TRUE(worker->IsEmpty());

  // The URL cache is shut down already, yet records handed back reach its file.
  auto urls = URLCache();
  urls->InitCache();
  // The URL cache is filled to its capacity of 100. PutBack still adds the two handed-back
  // records, making 102, without blocking or refusing after ShutDown.
  urls->AddData(ManyURLs(0, 100));
  urls->ShutDown();
  urls->PutBack(std::move(leftovers));
  EXPECT_EQ(urls->DataCount(), 102u);
  urls->Save();
  size_t lines = 0;
  ReadCacheFileLines(File("URLData.cache"), [&](std::string_view) { ++lines; });
  EXPECT_EQ(lines, 102u);
}

TEST_F(DataCacheTest, ClearFreesQueuedRecordsOnly) {
  auto cache = URLCache();
  cache->InitCache();
  cache->AddData(URLBatch({"http://a/"}));
  // Clear frees the queued records but keeps the key set, so the same URL is dropped when offered
  // again.
  cache->Clear();
  EXPECT_TRUE(cache->IsEmpty());
  cache->AddData(URLBatch({"http://a/"}));
  EXPECT_TRUE(cache->IsEmpty()); // still a known key
}

// ---- Broken preconditions ---------------------------------------------------------------------------------------

TEST_F(DataCacheTest, PreconditionsAreAsserted) {
  // Runs the call and returns the TAssertionError message, or "no assertion" if none is thrown.
  const auto message = [](const std::function<void()>& call) {
    try {
      call();
    } catch (const TAssertionError& e) {
      return std::string(e.what());
    }
    return std::string("no assertion");
  };
  auto cache = URLCache();
  // Before InitCache the read-only queries work and report an empty cache.
  EXPECT_TRUE(cache->IsEmpty());
  EXPECT_EQ(cache->DataCount(), 0u);
  EXPECT_EQ(cache->AllDataCount(), 0u);
  // AddData and GetData each refuse an uninitialized cache with their own assertion message
  // instead of blocking.
  EXPECT_EQ(message([&] { cache->AddData(URLBatch({"http://a/"})); }), "Please call InitCache before the geeting urls task. ");
  EXPECT_EQ(message([&] { cache->GetData(); }), "Please Call InitCache First.");
  cache->InitCache();
  EXPECT_EQ(message([&] { cache->SetAutoGrow(true); }), "Please set AutoGrow before InitCache");

  // A start whose loading failed leaves a cache that refuses records.
  auto broken = TURLCache::Create(FDir.Str(), ""); // the queue "file" is a folder: it cannot be read
  EXPECT_THROW(broken->InitCache(), std::runtime_error);
  // The failed load leaves Initialized false, so AddData later asserts as if InitCache had never
  // run.
  EXPECT_FALSE(broken->Initialized());
  EXPECT_EQ(message([&] { broken->AddData(URLBatch({"http://a/"})); }), "Please Call InitCache First.");
}

// Caches in a depth gate serve their smallest depth first (first in, first out within a depth), also for
// records put back and read from a queue file; a consumer that waits for the gate takes a record only
// while no cache of the gate holds one more than a level shallower, counting the one in a consumer's hand.
TEST(DataCacheDepthOrder, SmallerDepthsFirstAndNoConsumerRunsAhead) {
  // Both caches share one gate, so a consumer of either cache is held back by depths in the other.
  auto gate = std::make_shared<TDepthGate>();
  auto shallow = TDataCache<TURL>::Create("", "");
  auto deep = TDataCache<TURL>::Create("", "");
  for (auto* cache : {&shallow, &deep}) {
    (*cache)->SetAutoGrow(true);
    (*cache)->SetAllowDuplicate(true);
  }
  shallow->JoinDepthGate(gate, false);
  deep->JoinDepthGate(gate, true);
  shallow->InitCache();
  deep->InitCache();
  const auto url = [](const std::string& name, int32_t depth) { return std::make_unique<TURL>("http://h.test/" + name, "", nullptr, depth); };
  std::vector<std::unique_ptr<TURL>> batch;
  // Added out of depth order. Smallest depth first, first in first out within a depth, gives a1
  // and d1, then b2 and the put-back f2, then c3 and e3.
  for (const auto& [name, depth] : std::vector<std::pair<std::string, int32_t>>{{"c3", 3}, {"a1", 1}, {"b2", 2}, {"d1", 1}, {"e3", 3}})
    batch.push_back(url(name, depth));
  deep->AddData(std::move(batch));
  std::vector<std::unique_ptr<TURL>> back;
  back.push_back(url("f2", 2));
  deep->PutBack(std::move(back));

  // A record of depth 0 in the other cache's consumer's hand admits depths 0 and 1 only.
  std::vector<std::unique_ptr<TURL>> seed;
  seed.push_back(url("s0", 0));
  shallow->AddData(std::move(seed));
  std::atomic<bool> shallowBusy{false}, deepBusy{false};
  // Taking s0 sets shallowBusy, so depth 0 counts as in hand and the gate's smallest depth is 0.
  auto inHand = shallow->GetData(&shallowBusy);
  ASSERT_EQ(inHand->URL(), "http://h.test/s0");
  EXPECT_EQ(gate->Smallest(), 0);
  // Depth 1 is only one level deeper than the 0 in hand, so a1 and then d1 go at once.
  EXPECT_EQ(deep->GetData(&deepBusy)->URL(), "http://h.test/a1");
  EXPECT_EQ(deep->GetData(&deepBusy)->URL(), "http://h.test/d1");
  // Depth 2 is two levels deeper than the 0 in hand, so this GetData must wait.
  auto next = std::async(std::launch::async, [&] { return deep->GetData(&deepBusy); });
  EXPECT_EQ(next.wait_for(std::chrono::milliseconds(100)), std::future_status::timeout) << "depth 2 taken while depth 0 is in hand";
  // The other consumer asks for its next record: depth 0 is done, depth 2 may go.
  std::thread release([&] { EXPECT_EQ(shallow->GetData(&shallowBusy), nullptr); });
  // The release thread's next GetData marks depth 0 as done, so the gate lets depth 2 through.
  ASSERT_EQ(next.wait_for(std::chrono::seconds(20)), std::future_status::ready);
  EXPECT_EQ(next.get()->URL(), "http://h.test/b2");
  std::vector<std::string> rest;
  for (int i = 0; i < 3; ++i)
    rest.push_back(deep->GetData(&deepBusy)->URL());
  // f2 was put back after b2 was added, so within depth 2 b2 comes first and f2 after it, then
  // depth 3 in the order added.
  EXPECT_EQ(rest, (std::vector<std::string>{"http://h.test/f2", "http://h.test/c3", "http://h.test/e3"}));
  // Shutting down the shallow cache returns null to the release thread, so it can be joined.
  shallow->ShutDown();
  release.join();
  deep->ShutDown();
}

} // namespace
