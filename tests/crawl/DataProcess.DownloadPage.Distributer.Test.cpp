#include <gtest/gtest.h>

#include <algorithm>
#include <limits>
#include <map>
#include <regex>

#include "DataProcess.DownloadPage.Distributer.h"
#include "DataProcess.DownloadPage.TestSupport.h"
#include "FixtureServer.h"
#include "Pub.Func.h"
#include "Utils.URL.h"

using namespace DownloadTest;

namespace {

using TURLs = std::vector<std::string>;

// A distributer over a task-like URL cache (no files, depth 100, duplicates dropped) whose workers fetch
// with fake clients held at one gate until the test opens it.
class DistributerTest : public ::testing::Test {
protected:
  std::shared_ptr<TGate> gate = std::make_shared<TGate>();
  std::mutex clientsLock;
  std::vector<std::shared_ptr<TFakeHTTPClient>> clients;
  std::shared_ptr<TDataCache<TURL>> input;
  std::shared_ptr<TPageSink> sink = std::make_shared<TPageSink>();
  std::unique_ptr<TDownloadPageDistributer> distributer;

  void SetUp() override {
    RegisterTestOrigins();
    MakeDistributer(TDataCache<TURL>::Create("", ""));
  }
  void TearDown() override {
    gate->Open();
    input->ShutDown();
    distributer->Stop();
    distributer.reset();
  }

  // Workers made beyond this many fetch without the gate.
  size_t gatedWorkers = 1000;

  // A held fetch counts as slow only where a test says so.
  void MakeDistributer(std::shared_ptr<TDataCache<TURL>> cache) {
    input = std::move(cache);
    input->InitCache();
    distributer = std::make_unique<TDownloadPageDistributer>([this] {
      std::lock_guard<std::mutex> guard(clientsLock);
      auto client = std::make_shared<TFakeHTTPClient>(clients.size() < gatedWorkers ? gate : nullptr);
      clients.push_back(client);
      return std::make_unique<TDownloadPage>(client);
    });
    distributer->SetSlowAfterMs(std::numeric_limits<int>::max());
    distributer->RegisterInputData(input);
    distributer->RegisterOutputData(sink);
  }

  void StartWith(int count) {
    TDownloadPageParam param;
    param.SetThreadCount(count);
    distributer->SetParam(param);
    distributer->Start();
  }
  void Add(const TURLs& urls, int depth = 0) {
    std::vector<std::unique_ptr<TURL>> batch;
    for (const auto& url : urls)
      batch.push_back(MakeURL(url, depth));
    input->AddData(std::move(batch));
  }
  TURLs Domains(size_t slot) const { return distributer->WorkerDomains(slot); }
  // URLs that wait for a worker in their hosts' lanes.
  bool WaitLanes(size_t count) {
    return WaitUntil([&] { return distributer->CopyLaneURLs().size() == count; });
  }
  TURLs Fetched(size_t slot) {
    std::lock_guard<std::mutex> guard(clientsLock);
    return clients.at(slot)->Fetched();
  }
  size_t FetchedTotal() {
    std::lock_guard<std::mutex> guard(clientsLock);
    size_t total = 0;
    for (const auto& client : clients)
      total += client->Fetched().size();
    return total;
  }
  // Ends the run the way the crawl task does, then lets the URLs in hand finish.
  void EndRun() {
    input->ShutDown();
    distributer->Stop();
    gate->Open();
    ASSERT_TRUE(WaitUntil([&] { return distributer->Finshed(); }));
  }
};


} // namespace

TEST_F(DistributerTest, StartIsRefusedWithoutWorkers) {
  const std::string expected =
      "DataProcessList is empty, can not start. If you use TDownloadPageDistributer please call TDownloadPageDistributer.SetParam";
  EXPECT_FALSE(distributer->Finshed());
  EXPECT_EQ(AssertionText([&] { distributer->Start(); }), expected);
  TDownloadPageParam none;
  none.SetThreadCount(0);
  distributer->SetParam(none);
  EXPECT_EQ(distributer->WorkerCount(), 0u);
  EXPECT_EQ(AssertionText([&] { distributer->Start(); }), expected);
}

// A host is asked one URL at a time, whatever the workers free; the other hosts go on meanwhile. Hosts are
// compared in lower case.
TEST_F(DistributerTest, AHostIsAskedOneURLAtATimeWhileOtherHostsGoOn) {
  StartWith(3);
  TURLs urls;
  for (int i = 0; i < 10; ++i)
    urls.push_back((i % 2 ? "http://A.Test/" : "http://a.test/") + std::to_string(i));
  Add(urls);
  ASSERT_TRUE(gate->WaitHeld(1));
  ASSERT_TRUE(WaitLanes(9));
  Add({"http://b.test/1"});
  ASSERT_TRUE(gate->WaitHeld(2));
  EXPECT_EQ(FetchedTotal(), 2u);
  EXPECT_EQ(Domains(0), TURLs{"a.test"});
  EXPECT_EQ(Domains(1), TURLs{"b.test"});
  EXPECT_TRUE(distributer->DataProcessing());
  gate->Open();
  ASSERT_TRUE(WaitUntil([&] { return sink->Count() == 11; }));
  TURLs fetched;
  for (size_t slot = 0; slot < 3; ++slot)
    for (const auto& url : Fetched(slot))
      if (url != "http://b.test/1")
        fetched.push_back(url);
  std::sort(fetched.begin(), fetched.end());
  std::sort(urls.begin(), urls.end());
  EXPECT_EQ(fetched, urls);
  EXPECT_TRUE(WaitUntil([&] { return !distributer->DataProcessing(); }));
  EXPECT_EQ(distributer->TotalAmount(), 11);
  EXPECT_EQ(distributer->ErrorAmount(), 0);
}

// A free worker takes the host whose next URL is the shallowest (among equals the one served longest ago); a
// host's own URLs go shallowest first.
TEST_F(DistributerTest, ShallowerURLsGoFirst) {
  StartWith(1);
  Add({"http://a.test/0"});
  ASSERT_TRUE(gate->WaitHeld(1));
  Add({"http://a.test/deep", "http://b.test/2"}, 2);
  Add({"http://c.test/1", "http://a.test/1"}, 1);
  ASSERT_TRUE(WaitLanes(4));
  gate->Open();
  ASSERT_TRUE(WaitUntil([&] { return sink->Count() == 5; }));
  EXPECT_EQ(Fetched(0), (TURLs{"http://a.test/0", "http://a.test/1", "http://c.test/1", "http://b.test/2", "http://a.test/deep"}));
}

// A fetch that keeps its worker longer than the slow limit no longer counts: another worker is made for
// the other hosts, while its own host still gets no second request.
TEST_F(DistributerTest, ASlowFetchHoldsOnlyItsOwnHost) {
  gatedWorkers = 1;
  distributer->SetSlowAfterMs(0);
  StartWith(1);
  Add({"http://slow.test/1", "http://slow.test/2"});
  ASSERT_TRUE(gate->WaitHeld(1));
  Add({"http://b.test/1", "http://c.test/1", "http://b.test/2"});
  ASSERT_TRUE(WaitUntil([&] { return sink->Count() == 3; }));
  EXPECT_EQ(Fetched(0), TURLs{"http://slow.test/1"});
  EXPECT_EQ(FetchedTotal(), 4u);
  EXPECT_EQ(distributer->WorkerCount(), 1u);
  EXPECT_GE(distributer->AllWorkerCount(), 2u);
  EXPECT_EQ(distributer->CopyLaneURLs().size(), 1u); // slow.test/2
  gate->Open();
  ASSERT_TRUE(WaitUntil([&] { return sink->Count() == 5; }));
  EXPECT_TRUE(WaitUntil([&] { return !distributer->DataProcessing(); }));
}

TEST_F(DistributerTest, AURLWithoutAHostReachesNoWorkerAndLogsNothing) {
  TLogCapture log;
  gate->Open();
  StartWith(2);
  Add({"not a url", "mailto:someone@example.test", "http:///path-only", "", "http://a.test/after"});
  ASSERT_TRUE(WaitUntil([&] { return sink->Count() == 1; }));
  EXPECT_EQ(FetchedTotal(), 1u);
  EXPECT_EQ(distributer->TotalAmount(), 1);
  EXPECT_EQ(Domains(0), TURLs{"a.test"});
  EXPECT_TRUE(Domains(1).empty());
  EXPECT_TRUE(log.Lines("Error").empty());
}

TEST_F(DistributerTest, ARestartKeepsTheWorkerCountAndClearsTheHostAssignment) {
  StartWith(2);
  Add({"http://a.test/1", "http://a.test/2"});
  ASSERT_TRUE(gate->WaitHeld(1));
  ASSERT_TRUE(WaitLanes(1));
  Add({"http://b.test/1"});
  ASSERT_TRUE(gate->WaitHeld(2));
  EXPECT_EQ(Domains(1), TURLs{"b.test"});
  EndRun();
  EXPECT_EQ(distributer->TotalAmount(), 2); // a.test/2 was waiting at the stop and went back
  EXPECT_EQ(distributer->TakeQueuedURLs().size(), 1u);

  input->InitCache();
  StartWith(5);
  EXPECT_EQ(distributer->WorkerCount(), 2u);
  EXPECT_FALSE(distributer->Finshed());
  EXPECT_TRUE(Domains(0).empty());
  EXPECT_TRUE(Domains(1).empty());
  Add({"http://b.test/2"});
  ASSERT_TRUE(WaitUntil([&] { return sink->Count() == 3; }));
  EXPECT_EQ(Domains(0), TURLs{"b.test"});
}

TEST_F(DistributerTest, AnOutputRegisteredAfterTheWorkersExistDoesNotReachThem) {
  auto late = std::make_shared<TPageSink>();
  TDownloadPageParam param;
  param.SetThreadCount(1);
  distributer->SetParam(param);
  distributer->RegisterOutputData(late);
  distributer->Start();
  gate->Open();
  Add({"http://a.test/1"});
  ASSERT_TRUE(WaitUntil([&] { return sink->Count() == 1; }));
  EXPECT_EQ(late->Count(), 0u);
}

// URLs waiting for a worker at a stop go back into the URL cache, are saved with it and come back when the
// task resumes.
TEST_F(DistributerTest, URLsWaitingForAWorkerAtAStopAreSavedWithTheURLCache) {
  TTempDir dir;
  const std::string queueFile = (dir.Path() / "URLData.cache").string();
  const std::string keyFile = (dir.Path() / "URLUnique.cache").string();
  distributer.reset();
  MakeDistributer(TDataCache<TURL>::Create(queueFile, keyFile));
  StartWith(2);
  Add({"http://a.test/1", "http://a.test/2", "http://a.test/3"});
  ASSERT_TRUE(gate->WaitHeld(1));
  ASSERT_TRUE(WaitLanes(2));
  Add({"http://b.test/1", "http://b.test/2", "http://b.test/3"});
  ASSERT_TRUE(gate->WaitHeld(2));
  ASSERT_TRUE(WaitLanes(4));

  // The crawl task's stop: the URL cache first, then the distributer, then the queued URLs back, then save.
  input->ShutDown();
  distributer->Stop();
  auto queued = distributer->TakeQueuedURLs();
  TURLs back;
  for (const auto& url : queued)
    back.push_back(url->URL());
  EXPECT_EQ(back, (TURLs{"http://a.test/2", "http://a.test/3", "http://b.test/2", "http://b.test/3"}));
  input->PutBack(std::move(queued));
  input->Save();
  gate->Open();
  ASSERT_TRUE(WaitUntil([&] { return distributer->Finshed(); }));
  EXPECT_FALSE(distributer->DataProcessing());
  EXPECT_EQ(sink->Count(), 2u); // the two URLs in hand were finished

  const std::string saved = ReadFileBytes(queueFile);
  for (const auto& url : back)
    EXPECT_NE(saved.find(TTypeHelper::ToJsonStr(*MakeURL(url))), std::string::npos) << url;

  // A program that starts again reads them from the file.
  auto resumed = TDataCache<TURL>::Create(queueFile, keyFile);
  resumed->InitCache();
  TURLs reloaded;
  while (!resumed->IsEmpty())
    reloaded.push_back(resumed->GetData()->URL());
  EXPECT_EQ(reloaded, back);

  // The same task started again fetches them, also on the workers that had them queued before.
  input->InitCache();
  distributer->Start();
  ASSERT_TRUE(WaitUntil([&] { return sink->Count() == 6; }));
  EXPECT_EQ(distributer->ErrorAmount(), 0);
}

// While URLs wait for a worker the distributer counts as busy, so the run is not judged over early.
TEST_F(DistributerTest, WaitingURLsCountAsBusy) {
  EXPECT_FALSE(distributer->DataProcessing());
  StartWith(1);
  Add({"http://a.test/1", "http://a.test/2"});
  ASSERT_TRUE(gate->WaitHeld(1));
  ASSERT_TRUE(WaitLanes(1));
  EXPECT_TRUE(distributer->DataProcessing());
  gate->Open();
  EXPECT_TRUE(WaitUntil([&] { return !distributer->DataProcessing(); }));
  EXPECT_EQ(sink->Count(), 2u);
}

// ---- With the HTTP client ------------------------------------------------------------------------------

class DistributerHttpTest : public ::testing::Test {
protected:
  TFixtureServer server;
  TStatusLines status;
  std::shared_ptr<TDataCache<TURL>> input = TDataCache<TURL>::Create("", "");
  std::shared_ptr<TPageSink> sink = std::make_shared<TPageSink>();
  TDownloadPageDistributer distributer{[] { return std::make_unique<TDownloadPage>(std::make_shared<TQoroHTTPClient>(5000)); }};

  void SetUp() override {
    input->InitCache();
    distributer.RegisterInputData(input);
    distributer.RegisterOutputData(sink);
    TDownloadPageParam param;
    param.SetThreadCount(3);
    param.SetNetTimeOut(3000);
    distributer.SetParam(param);
    distributer.Start();
  }
  void TearDown() override {
    input->ShutDown();
    distributer.Stop();
    EXPECT_TRUE(WaitUntil([&] { return distributer.Finshed(); }));
  }
  void Add(const TURLs& urls) {
    std::vector<std::unique_ptr<TURL>> batch;
    for (const auto& url : urls)
      batch.push_back(MakeURL(url));
    input->AddData(std::move(batch));
  }
};

// Every status line carries the number of the worker that fetched its URL: the start and the end of a
// fetch carry the same one, a worker that served the URL's host.
TEST_F(DistributerHttpTest, StatusLinesArePerWorker) {
  server.Route("GET", "/p/.*", [this](const httplib::Request& request, httplib::Response& response) {
    server.SleepFor(20);
    response.set_content("<html>" + request.path + "</html>", "text/html");
  });
  const std::string other = "http://localhost:" + std::to_string(server.Port());
  TURLs urls;
  for (int i = 0; i < 4; ++i)
    urls.push_back(server.URL("/p/" + std::to_string(i)));
  for (int i = 0; i < 4; ++i)
    urls.push_back(other + "/p/" + std::to_string(i));
  Add(urls);
  ASSERT_TRUE(WaitUntil([&] { return sink->Count() == urls.size(); }));
  ASSERT_TRUE(WaitUntil([&] { return status.Lines().size() == 2 * urls.size(); }));

  std::map<std::string, std::vector<int>> threadsOfURL;
  std::map<std::string, TURLs> perURL;
  const std::regex line("(start|down [0-9]+) (.+)");
  for (const auto& [threadNo, message] : status.Lines()) {
    std::smatch match;
    ASSERT_TRUE(std::regex_match(message, match, line)) << message;
    const std::string url = match[2];
    ASSERT_GE(threadNo, 0);
    ASSERT_LT(threadNo, 3);
    const TURLs served = distributer.WorkerDomains(static_cast<size_t>(threadNo));
    EXPECT_NE(std::find(served.begin(), served.end(), QoroURL::GetDomain(url)), served.end()) << message;
    threadsOfURL[url].push_back(threadNo);
    perURL[url].push_back(match[1].str().substr(0, 4));
  }
  for (const auto& url : urls) {
    EXPECT_EQ(perURL[url], (TURLs{"star", "down"})) << url;
    ASSERT_EQ(threadsOfURL[url].size(), 2u) << url;
    EXPECT_EQ(threadsOfURL[url][0], threadsOfURL[url][1]) << url;
  }
}

TEST_F(DistributerHttpTest, AnUnreachableHostIsCountedAndTheRunGoesOn) {
  const std::string gone = ClosedPortURL("/gone");
  server.ServeBody("/ok", "<html>ok</html>");
  Add({gone, "http://localhost:" + std::to_string(server.Port()) + "/ok"});
  ASSERT_TRUE(WaitUntil([&] { return distributer.TotalAmount() == 2 && !distributer.DataProcessing(); }));
  EXPECT_EQ(distributer.ErrorAmount(), 1);
  ASSERT_EQ(sink->Count(), 1u);
  EXPECT_EQ(sink->Pages()[0].Content(), "<html>ok</html>");
  bool errorLine = false;
  for (const auto& message : status.Messages())
    errorLine = errorLine || (message.rfind("error ", 0) == 0 && message.size() > gone.size() &&
                              message.compare(message.size() - gone.size(), gone.size(), gone) == 0);
  EXPECT_TRUE(errorLine);
}
