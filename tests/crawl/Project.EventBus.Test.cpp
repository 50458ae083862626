#include <gtest/gtest.h>

#include <string>
#include <thread>
#include <vector>

#include "Project.EventBus.h"
#include "Project.PublishSubscribe.h"

namespace {

struct TRecorded {
  std::string message;
  int threadNo;
  std::thread::id thread;
};

TEST(StatusEventsTest, FactoriesGiveEmptyEvents) {
  auto download = NewDownloadPageStatusEvent();
  EXPECT_EQ(download->GetMessage(), "");
  EXPECT_EQ(download->GetThreadNo(), 0);
  download->SetThreadNo(3);
  download->SetMessage("start http://a.test/");
  EXPECT_EQ(download->GetThreadNo(), 3);
  EXPECT_EQ(download->GetMessage(), "start http://a.test/");
  EXPECT_EQ(NewSearchEngineStatusEvent()->GetMessage(), "");
}

TEST(StatusEventsTest, PostingWithNoWindowOpenDoesNothing) {
  EXPECT_NO_THROW(PostSearchEngineStatus("Search Engine can not get urls."));
  auto event = NewDownloadPageStatusEvent();
  EXPECT_NO_THROW(GlobalEventBus().Post(event));
}

TEST(StatusEventsTest, EveryWindowReceivesEveryEventOnThePostingThread) {
  std::vector<TRecorded> windowA, windowB, searchLines;
  auto a = GlobalEventBus().Subscribe<IDownloadPageStatusEvent>([&](const IDownloadPageStatusEventPtr& e) {
    windowA.push_back({e->GetMessage(), e->GetThreadNo(), std::this_thread::get_id()});
  });
  auto b = GlobalEventBus().Subscribe<IDownloadPageStatusEvent>([&](const IDownloadPageStatusEventPtr& e) {
    windowB.push_back({e->GetMessage(), e->GetThreadNo(), std::this_thread::get_id()});
  });
  auto s = GlobalEventBus().Subscribe<ISearchEngineStatusEvent>([&](const ISearchEngineStatusEventPtr& e) {
    searchLines.push_back({e->GetMessage(), -1, std::this_thread::get_id()});
  });

  std::thread::id workerThread;
  std::thread worker([&] {
    workerThread = std::this_thread::get_id();
    for (int no : {0, 4}) {
      auto e = NewDownloadPageStatusEvent();
      e->SetThreadNo(no);
      e->SetMessage("down 12 http://a.test/");
      GlobalEventBus().Post(e);
    }
    PostSearchEngineStatus("No SearchEngine engine available. Over");
  });
  worker.join();

  ASSERT_EQ(windowA.size(), 2u);
  ASSERT_EQ(windowB.size(), 2u);
  EXPECT_EQ(windowA[0].threadNo, 0);
  EXPECT_EQ(windowA[1].threadNo, 4);
  EXPECT_EQ(windowB[1].threadNo, 4);
  EXPECT_EQ(windowA[1].message, "down 12 http://a.test/");
  EXPECT_EQ(windowA[0].thread, workerThread);
  ASSERT_EQ(searchLines.size(), 1u);
  EXPECT_EQ(searchLines[0].message, "No SearchEngine engine available. Over");
  EXPECT_EQ(searchLines[0].thread, workerThread);
}

} // namespace
