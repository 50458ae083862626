#pragma once
// The smallest crawl window: the task and its folder are given, Start starts the task. Used by the window
// tests and the screenshot program.
#include <QAction>
#include <QLabel>
#include <QPlainTextEdit>
#include <string>

#include "../crawl/CrawlTask.TestSupport.h"
#include "FrmFromWeb.h"
#include "UiTestSupport.h"

class TTestCrawlWindow final : public Tfrm_FromWeb {
public:
  TTestCrawlWindow(TDigTask* task, std::string path, bool details = true) : FTask(task), FPath(std::move(path)), FDetails(details) {
    InitViews();
    connect(act_Start, &QAction::triggered, this, [this] { RunGuarded([this] { FTask->Start(); }); });
  }
  TDigTask* GetCurrentTask() override { return FTask; }
  const TSourceDataType& GetSourceDataType() override { return TestInitOriginType(); }
  std::string GetTaskPath() override { return FPath; }
  void SaveTask() override { ++SaveTaskCalls; }

  void DropTask() { FTask = nullptr; }
  // Waits until every log line written so far is in its memo.
  void SettleLogs() {
    // The steps applied first may write lines of their own, which are then flushed in turn.
    for (int pass = 0; pass < 2; ++pass) {
      PumpUi([] { return TestMainThread()->PendingCount() == 0; });
      FOriginalURLLog->Flush();
      FURLLog->Flush();
      FPageLog->Flush();
      FNormalLog->Flush();
      PumpUi([] { return TestMainThread()->PendingCount() == 0; });
    }
  }
  template <class T> T* Child(const char* name) const { return findChild<T*>(name); }
  QString Memo(const char* name) const { return Child<QPlainTextEdit>(name)->toPlainText(); }
  QString Label(const char* name) const { return Child<QLabel>(name)->text(); }

  int SaveTaskCalls = 0;
  int FormCloseCalls = 0;

protected:
  bool ViewLogDetails() const override { return FDetails; }
  void FormClose() override { ++FormCloseCalls; }

private:
  TDigTask* FTask;
  std::string FPath;
  bool FDetails;
};

