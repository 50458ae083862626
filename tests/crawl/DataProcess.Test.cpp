#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <future>
#include <thread>

#include "CrawlTestOrigins.h"
#include "DataProcess.h"
#include "Pub.Func.h"
#include "TestSupport.h"

namespace {

using namespace std::chrono_literals;
using TURLCache = TDataCache<TURL>;

// Passes every URL on; "drop" gives nothing, "twin" gives two, "fail" throws, "hold" waits for Release().
class TPassStage final : public TDataProcess<TURL, TURL> {
public:
  ~TPassStage() override {
    Release();
    EndLoop();
  }
  std::string ClassName() const override { return "TPassStage"; }
  void Release() {
    std::lock_guard<std::mutex> guard(FLock);
    FReleased = true;
    FSignal.notify_all();
  }
  bool Holding() const { return FHolding.load(); }

protected:
  TOutputs DoProcessData(const TURL& input) override {
    TOutputs out;
    const std::string& url = input.URL();
    if (url.find("fail") != std::string::npos)
      throw std::runtime_error("cannot process " + url);
    if (url.find("hold") != std::string::npos) {
      FHolding = true;
      std::unique_lock<std::mutex> guard(FLock);
      FSignal.wait(guard, [this] { return FReleased; });
    }
    if (url.find("drop") != std::string::npos)
      return out;
    out.push_back(input.CreateClone());
    if (url.find("twin") != std::string::npos)
      out.push_back(std::make_unique<TURL>(input.URL() + "2", input.Text(), input.Source(), input.Depth() + 1));
    return out;
  }

private:
  std::mutex FLock;
  std::condition_variable FSignal;
  bool FReleased = false;
  std::atomic<bool> FHolding{false};
};

// Keeps every batch it receives; can be told to fail.
class TRecordingSink final : public IDataCacheInput<TURL> {
public:
  explicit TRecordingSink(bool fail = false) : FFail(fail) {}
  void AddData(std::vector<std::unique_ptr<TURL>>&& items) override {
    std::vector<std::unique_ptr<TURL>> batch(std::move(items));
    std::lock_guard<std::mutex> guard(FLock);
    ++FCalls;
    if (FFail)
      throw std::runtime_error("sink is full");
    for (auto& item : batch)
      FItems.push_back(std::move(item));
  }
  size_t Calls() const {
    std::lock_guard<std::mutex> guard(FLock);
    return FCalls;
  }
  std::vector<std::string> URLs() const {
    std::lock_guard<std::mutex> guard(FLock);
    std::vector<std::string> urls;
    for (const auto& item : FItems)
      urls.push_back(item->URL());
    return urls;
  }
  std::vector<std::unique_ptr<TURL>> Take() {
    std::lock_guard<std::mutex> guard(FLock);
    return std::move(FItems);
  }

private:
  mutable std::mutex FLock;
  const bool FFail;
  size_t FCalls = 0;
  std::vector<std::unique_ptr<TURL>> FItems;
};

class DataProcessTest : public ::testing::Test {
protected:
  void SetUp() override {
    RegisterTestOrigins();
    FInput = TURLCache::Create("", "");
    FInput->SetAllowDuplicate(true);
    FInput->SetAutoGrow(true);
    FInput->InitCache();
    FStage.SetOnModuleStatusChange([this](IModuleStatusSender* sender, TModuleStatus status) {
      std::lock_guard<std::mutex> guard(FEventLock);
      FEvents.push_back(status);
      FSenders.push_back(sender);
      // The status is already visible when the listener runs.
      FStatusSeenInListener.push_back(FStage.ModuleStatus());
    });
  }
  std::vector<TModuleStatus> Events() const {
    std::lock_guard<std::mutex> guard(FEventLock);
    return FEvents;
  }
  bool WaitProcessed(int64_t total) {
    return PumpUntil([&] { return FStage.TotalAmount() >= total && !FStage.DataProcessing(); }, 3000);
  }

  // The stage comes last: it is destroyed (and its loop ended) first, while its listener's data still exist.
  std::shared_ptr<TURLCache> FInput;
  mutable std::mutex FEventLock;
  std::vector<TModuleStatus> FEvents, FStatusSeenInListener;
  std::vector<IModuleStatusSender*> FSenders;
  TPassStage FStage;
};

TEST_F(DataProcessTest, FanOutGivesEveryOutputItsOwnClones) {
  auto first = std::make_shared<TRecordingSink>();
  auto second = std::make_shared<TRecordingSink>();
  FStage.RegisterInputData(FInput);
  FStage.RegisterOutputData(first);
  FStage.RegisterOutputData(nullptr); // an absent output is ignored
  FStage.RegisterOutputData(second);
  EXPECT_EQ(FStage.OutputCount(), 2u);
  FStage.Start();
  FInput->AddData(URLBatch({"http://a/twin", "http://b/"}));
  ASSERT_TRUE(WaitProcessed(2));
  EXPECT_EQ(first->URLs(), (std::vector<std::string>{"http://a/twin", "http://a/twin2", "http://b/"}));
  EXPECT_EQ(second->URLs(), first->URLs());
  EXPECT_EQ(first->Calls(), 2u); // one batch per input record

  auto firstItems = first->Take();
  auto secondItems = second->Take();
  for (size_t i = 0; i < firstItems.size(); ++i) {
    EXPECT_NE(firstItems[i].get(), secondItems[i].get());
    EXPECT_NE(firstItems[i]->Source(), secondItems[i]->Source());
  }
  firstItems.clear();
  EXPECT_EQ(secondItems[1]->Depth(), 1);
  EXPECT_EQ(dynamic_cast<const TTestSearchOrigin*>(secondItems[1]->Source())->Keyword(), "kw");
  FInput->ShutDown();
}

TEST_F(DataProcessTest, RecordWithoutOutputIsCountedAndNothingIsHandedOn) {
  auto sink = std::make_shared<TRecordingSink>();
  FStage.RegisterInputData(FInput);
  FStage.RegisterOutputData(sink);
  FStage.Start();
  FInput->AddData(URLBatch({"http://a/drop"}));
  ASSERT_TRUE(WaitProcessed(1));
  EXPECT_EQ(FStage.TotalAmount(), 1);
  EXPECT_EQ(sink->Calls(), 0u);
  FInput->ShutDown();
}

TEST_F(DataProcessTest, ShutDownEndsTheLoopWithStatusEventsInOrder) {
  EXPECT_FALSE(FStage.Finshed());
  EXPECT_EQ(FStage.ModuleStatus(), ms_Unknown);
  FStage.RegisterInputData(FInput);
  FStage.RegisterOutputData(std::make_shared<TRecordingSink>());
  FStage.Start();
  EXPECT_EQ(FStage.ModuleStatus(), ms_StartProcessing);
  FInput->ShutDown(); // the loop waits in GetData
  ASSERT_TRUE(PumpUntil([&] { return FStage.Finshed(); }, 2000));
  FStage.Join();
  EXPECT_FALSE(FStage.DataProcessing());
  EXPECT_EQ(Events(), (std::vector<TModuleStatus>{ms_StartProcessing, ms_Stopped}));
  EXPECT_EQ(FStatusSeenInListener, Events());
  for (IModuleStatusSender* sender : FSenders) {
    EXPECT_EQ(sender, &FStage);
    EXPECT_EQ(sender->ClassName(), "TPassStage");
  }
}

TEST_F(DataProcessTest, StageRunsAgainAfterAStop) {
  auto sink = std::make_shared<TRecordingSink>();
  FStage.RegisterInputData(FInput);
  FStage.RegisterOutputData(sink);
  FStage.Start();
  FInput->AddData(URLBatch({"http://run1/"}));
  ASSERT_TRUE(WaitProcessed(1));
  FInput->ShutDown();
  ASSERT_TRUE(PumpUntil([&] { return FStage.Finshed(); }, 2000));

  FInput->InitCache();
  FStage.Start();
  FInput->AddData(URLBatch({"http://run2/"}));
  ASSERT_TRUE(WaitProcessed(2));
  FInput->ShutDown();
  ASSERT_TRUE(PumpUntil([&] { return FStage.Finshed(); }, 2000));
  EXPECT_EQ(sink->URLs(), (std::vector<std::string>{"http://run1/", "http://run2/"}));
  EXPECT_EQ(Events(), (std::vector<TModuleStatus>{ms_StartProcessing, ms_Stopped, ms_StartProcessing, ms_Stopped}));
}

TEST_F(DataProcessTest, StartWithTheInputAlreadyShutDownDoesNotTimeOut) {
  PubFunc::SetStartWaitSeconds(1);
  FStage.RegisterInputData(FInput);
  FStage.RegisterOutputData(std::make_shared<TRecordingSink>());
  FInput->ShutDown();
  EXPECT_NO_THROW(FStage.Start()); // the loop may have come and gone before the wait looks
  ASSERT_TRUE(PumpUntil([&] { return FStage.Finshed(); }, 2000));
  PubFunc::SetStartWaitSeconds(60);
}

TEST_F(DataProcessTest, FailuresAreCountedAndTheLoopGoesOn) {
  auto failing = std::make_shared<TRecordingSink>(true);
  auto sink = std::make_shared<TRecordingSink>();
  FStage.RegisterInputData(FInput);
  FStage.RegisterOutputData(failing);
  FStage.RegisterOutputData(sink);
  FStage.Start();
  FInput->AddData(URLBatch({"http://a/fail", "http://b/", "http://c/fail", "http://d/"}));
  ASSERT_TRUE(WaitProcessed(4));
  EXPECT_EQ(FStage.ErrorAmount(), 2);
  EXPECT_EQ(FStage.TotalAmount(), 4);
  // A failing output neither stops the loop nor keeps later outputs from their records.
  EXPECT_EQ(failing->Calls(), 2u);
  EXPECT_EQ(sink->URLs(), (std::vector<std::string>{"http://b/", "http://d/"}));
  FInput->ShutDown();
  ASSERT_TRUE(PumpUntil([&] { return FStage.Finshed(); }, 2000));
  EXPECT_FALSE(FStage.DataProcessing());
}

TEST_F(DataProcessTest, BusyWhileARecordIsInHand) {
  FStage.RegisterInputData(FInput);
  FStage.RegisterOutputData(std::make_shared<TRecordingSink>());
  FStage.Start();
  EXPECT_FALSE(FStage.DataProcessing());
  FInput->AddData(URLBatch({"http://a/hold"}));
  ASSERT_TRUE(PumpUntil([&] { return FStage.Holding(); }, 2000));
  // The record has left the cache, and the stage says so.
  EXPECT_TRUE(FInput->IsEmpty());
  EXPECT_TRUE(FStage.DataProcessing());
  FStage.Release();
  ASSERT_TRUE(WaitProcessed(1));
  EXPECT_FALSE(FStage.DataProcessing());
  FInput->ShutDown();
}

TEST_F(DataProcessTest, SeveralLoopThreadsActAsOneStage) {
  EXPECT_ANY_THROW(FStage.SetLoopThreads(0));
  EXPECT_ANY_THROW(FStage.SetLoopThreads(TDataProcessCore::MaxLoopThreads + 1));
  auto sink = std::make_shared<TRecordingSink>();
  FStage.RegisterInputData(FInput);
  FStage.RegisterOutputData(sink);
  FStage.SetLoopThreads(4);
  FStage.Start();
  std::vector<std::string> sent;
  for (int i = 0; i < 500; ++i)
    sent.push_back("http://h" + std::to_string(i) + "/");
  std::vector<std::unique_ptr<TURL>> batch;
  for (const std::string& url : sent)
    batch.push_back(std::make_unique<TURL>(SearchSeed(url)));
  FInput->AddData(std::move(batch));
  ASSERT_TRUE(WaitProcessed(500));
  // Records leave in any order, each once.
  std::vector<std::string> received = sink->URLs();
  std::sort(received.begin(), received.end());
  std::sort(sent.begin(), sent.end());
  EXPECT_EQ(received, sent);
  EXPECT_EQ(FStage.TotalAmount(), 500);
  FInput->ShutDown();
  ASSERT_TRUE(PumpUntil([&] { return FStage.Finshed(); }, 2000));
  FStage.Join();
  EXPECT_EQ(Events(), (std::vector<TModuleStatus>{ms_StartProcessing, ms_Stopped}));
}

TEST_F(DataProcessTest, BusyUntilEveryLoopThreadHasHandedItsRecordOn) {
  auto sink = std::make_shared<TRecordingSink>();
  FStage.RegisterInputData(FInput);
  FStage.RegisterOutputData(sink);
  FStage.SetLoopThreads(2);
  FStage.Start();
  FInput->AddData(URLBatch({"http://a/hold"}));
  ASSERT_TRUE(PumpUntil([&] { return FStage.Holding(); }, 2000));
  // The other thread takes and finishes a record while the first still holds its own.
  FInput->AddData(URLBatch({"http://b/"}));
  ASSERT_TRUE(PumpUntil([&] { return sink->URLs().size() == 1; }, 2000));
  EXPECT_TRUE(FInput->IsEmpty());
  EXPECT_TRUE(FStage.DataProcessing());
  FStage.Release();
  ASSERT_TRUE(WaitProcessed(2));
  EXPECT_FALSE(FStage.DataProcessing());
  FInput->ShutDown();
  ASSERT_TRUE(PumpUntil([&] { return FStage.Finshed(); }, 2000));
  // Stopped is announced once, after the last thread has ended.
  EXPECT_EQ(Events(), (std::vector<TModuleStatus>{ms_StartProcessing, ms_Stopped}));
}

TEST_F(DataProcessTest, RegistrationAndDelayRules) {
  FStage.RegisterInputData(FInput);
  try {
    FStage.RegisterInputData(TURLCache::Create("", ""));
    FAIL() << "a second input was taken";
  } catch (const TAssertionError& e) {
    EXPECT_STREQ(e.what(), "Only one input data.");
  }
  EXPECT_NO_THROW(FStage.SetDelay(59));
  EXPECT_EQ(FStage.Delay(), 59);
  try {
    FStage.SetDelay(60);
    FAIL() << "a delay of 60 s was taken";
  } catch (const TAssertionError& e) {
    EXPECT_STREQ(e.what(), "Delay too long. The task will be very slow.");
  }
  EXPECT_EQ(FStage.Delay(), 59);
}

TEST_F(DataProcessTest, StartWithoutOutputsTimesOut) {
  PubFunc::SetStartWaitSeconds(1);
  FStage.RegisterInputData(FInput);
  try {
    FStage.Start();
    FAIL() << "Start did not time out";
  } catch (const TWaitTimedOut& e) {
    EXPECT_STREQ(e.what(), "Wait timed out TPassStage Data process running");
  }
  PubFunc::SetStartWaitSeconds(60);
  // The loop still ended reporting ms_Stopped.
  EXPECT_TRUE(PumpUntil([&] { return FStage.Finshed(); }, 1000));
  EXPECT_EQ(Events(), std::vector<TModuleStatus>{ms_Stopped});
}

TEST_F(DataProcessTest, ListenerThatWaitsForTheMainThreadCannotStallStart) {
  // A window hands status changes to the main thread with a blocking call; Start waits on the main thread.
  std::atomic<int> delivered{0};
  FStage.SetOnModuleStatusChange([&](IModuleStatusSender*, TModuleStatus) {
    MainThread().invoke([&] { ++delivered; });
  });
  FStage.RegisterInputData(FInput);
  FStage.RegisterOutputData(std::make_shared<TRecordingSink>());
  const auto started = std::chrono::steady_clock::now();
  FStage.Start();
  EXPECT_TRUE(PumpUntil([&] { return delivered.load() == 1; }, 2000));
  EXPECT_LT(std::chrono::steady_clock::now() - started, 5s);
  FInput->ShutDown();
  EXPECT_TRUE(PumpUntil([&] { return delivered.load() == 2; }, 2000));
}

TEST_F(DataProcessTest, DelayPausesAfterEachRecord) {
  auto sink = std::make_shared<TRecordingSink>();
  FStage.RegisterInputData(FInput);
  FStage.RegisterOutputData(sink);
  FStage.SetDelay(1);
  FStage.Start();
  const auto started = std::chrono::steady_clock::now();
  FInput->AddData(URLBatch({"http://a/"}));
  ASSERT_TRUE(PumpUntil([&] { return sink->Calls() == 1; }, 3000));
  EXPECT_GE(std::chrono::steady_clock::now() - started, 900ms);
  FInput->ShutDown();
}

TEST(DataProcessLifetime, DestroyingARunningStageEndsItsLoop) {
  RegisterTestOrigins();
  auto input = TURLCache::Create("", "");
  input->InitCache();
  {
    TPassStage stage;
    stage.RegisterInputData(input);
    stage.RegisterOutputData(std::make_shared<TRecordingSink>());
    stage.SetDelay(30); // the pause is cut short as well
    stage.Start();
    input->AddData(URLBatch({"http://a/"}));
    ASSERT_TRUE(PumpUntil([&] { return stage.TotalAmount() == 1; }, 2000));
  }
  EXPECT_FALSE(input->Initialized()); // it was shut down to end the loop
}

TEST(DataProcessPipeline, TwoStagesHandRecordsOnInOrder) {
  RegisterTestOrigins();
  auto first = TURLCache::Create("", "");
  first->SetAllowDuplicate(true);
  first->InitCache();
  auto middle = TURLCache::Create("", ""); // capacity 100, no growth: the first stage waits for room
  middle->SetAllowDuplicate(true);
  middle->InitCache();
  auto sink = std::make_shared<TRecordingSink>();
  TPassStage one, two;
  one.RegisterInputData(first);
  one.RegisterOutputData(middle);
  two.RegisterInputData(middle);
  two.RegisterOutputData(sink);
  two.SetThreadNo(1);
  one.Start();
  two.Start();
  std::vector<std::string> expected;
  for (int batch = 0; batch < 20; ++batch) {
    std::vector<std::unique_ptr<TURL>> urls;
    for (int i = 0; i < 50; ++i) {
      const std::string url = "http://h/" + std::to_string(batch * 50 + i);
      expected.push_back(url);
      urls.push_back(std::make_unique<TURL>(SearchSeed(url)));
    }
    first->AddData(std::move(urls));
  }
  ASSERT_TRUE(PumpUntil([&] { return two.TotalAmount() == 1000; }, 5000));
  ASSERT_TRUE(PumpUntil([&] { return !two.DataProcessing(); }, 1000));
  EXPECT_EQ(sink->URLs(), expected);
  first->ShutDown();
  middle->ShutDown();
  ASSERT_TRUE(PumpUntil([&] { return one.Finshed() && two.Finshed(); }, 2000));
}

} // namespace
