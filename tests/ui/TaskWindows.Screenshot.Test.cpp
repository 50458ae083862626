// Pictures of the task windows and dialogs as their user sees them, for a person to look at. They are
// taken only when QORO_SCREENSHOT_DIR names a folder (run under a real display, e.g. Xvfb with the xcb
// platform); otherwise the test is skipped.
#include <gtest/gtest.h>

#include <QCheckBox>
#include <QLineEdit>
#include <QListWidget>
#include <QMdiArea>
#include <QMdiSubWindow>
#include <QPlainTextEdit>
#include <QSpinBox>
#include <QTabWidget>

#include "FrmCustomSearchEngineParam.h"
#include "FrmFromURL.h"
#include "FrmFromURLParam.h"
#include "FrmSearchEngine.h"
#include "FrmSearchEngineParam.h"
#include "FromURL.Task.Manager.h"
#include "SearchEngine.Mock.h"
#include "SearchEngineTask.Manager.h"
#include "TaskDialogs.TestSupport.h"
#include "UI.TaskWindow.h"
#include "frmFromURLCreator.h"

namespace {

class TaskWindowScreenshots : public ::testing::Test, private TQtAppFirst {
protected:
  void SetUp() override {
    const QByteArray dir = qgetenv("QORO_SCREENSHOT_DIR");
    if (dir.isEmpty())
      GTEST_SKIP() << "QORO_SCREENSHOT_DIR is not set";
    FDir = QString::fromLocal8Bit(dir);
  }
  void Save(QWidget& widget, const QString& name) {
    widget.show();
    widget.activateWindow();
    PumpUi([] { return false; }, 300);
    EXPECT_TRUE(widget.grab().save(FDir + "/" + name + ".png")) << name.toStdString();
  }

  QString FDir;
  TConfigFixture config;
  TMessageRecorder messages;
};

TEST_F(TaskWindowScreenshots, Dialogs) {
  {
    Tfrm_FromURLCreator creator;
    creator.findChild<QPlainTextEdit*>("cxm_Sample")->setPlainText("http://www.example.com/list?page=9\nhttp://www.example.com/list?page=10");
    creator.findChild<QLineEdit*>("edt_URL")->setText("http://www.example.com/list?page=%d");
    Save(creator, "url_list_generator");
  }
  {
    Tfrm_SearchEngineParam search(nullptr, false);
    search.findChild<QPlainTextEdit*>("mem_Keywords")->setPlainText("运动鞋\nshoes 2024");
    Save(search, "search_param_keywords");
    search.findChild<QTabWidget*>("PageControl")->setCurrentIndex(1);
    Save(search, "search_param_engines");
    search.findChild<QTabWidget*>("PageControl")->setCurrentIndex(2);
    Save(search, "search_param_options");
    search.findChild<QTabWidget*>("PageControl")->setCurrentIndex(3);
    Save(search, "search_param_filter");
  }
  {
    struct TNoBrowser final : ICustomSourceBrowser {
      void ClearBrowserData() override {}
      void DisableImageLoading() override {}
      void ShowVisibleBrowser(const std::string&, const std::string&, const TNetProxyItem&) override {}
    };
    Tfrm_CustomSearchEngineParam business(nullptr, false, std::make_shared<TNoBrowser>());
    TModalDriver<Tfrm_CustomSearchEngineParam> driver([&](Tfrm_CustomSearchEngineParam& dialog) {
      Save(dialog, "business_source_keywords");
      dialog.findChild<QTabWidget*>("PageControl")->setCurrentWidget(dialog.findChild<QWidget*>("ts_Net"));
      Save(dialog, "business_source_net_unchecked");
      dialog.findChild<QCheckBox*>("chk_Enabled")->setChecked(true);
      Save(dialog, "business_source_net_checked");
      dialog.reject();
      return true;
    });
    business.GetTaskRunParam(set_Facebook, nullptr);
  }
  {
    Tfrm_FromURLParam scan;
    scan.findChild<QPlainTextEdit*>("mem_URLs")->setPlainText("http://www.example.com/\nhttp://www.example.org/contact.html");
    Save(scan, "site_scan_param_urls");
    scan.findChild<QTabWidget*>("PageControl")->setCurrentIndex(1);
    Save(scan, "site_scan_param_options");
    scan.findChild<QTabWidget*>("PageControl")->setCurrentIndex(2);
    Save(scan, "site_scan_param_filter");
  }
}

TEST_F(TaskWindowScreenshots, Windows) {
  TTempDir data;
  InitSearchEngineTaskManager(data.Str() + "/", [](TSearchEngineTypes types, const std::string& path) {
    std::vector<ISearchEngineGetURLsPtr> sources{std::make_shared<TSearchEngineGetURLsMock>()};
    return std::make_unique<TSearchEngineTask>(types, path, std::make_unique<TSearchEngine>(std::move(sources)), TDataProcessTask::MockWorkerFactory(0));
  });
  InitFromURLTaskManager(data.Str() + "/");
  {
    QMdiArea area;
    area.setViewMode(QMdiArea::TabbedView);
    area.setDocumentMode(true);
    area.setTabsClosable(true);
    area.resize(1000, 700);
    SetCrawlWindowHost([&](Tfrm_FromWeb& window) { area.addSubWindow(&window)->showMaximized(); });
    TSearchEngineTaskRunParam param;
    param.SearchParam().SetKeywords({"shoes"});
    auto* search = new Tfrm_SearchEngine(nullptr, param, {set_Bing, set_Baidu});
    search->Show();
    TFromURLTaskRunParam scanParam;
    scanParam.SetInitURLs({"http://www.example.com/"});
    auto* scan = new Tfrm_FromURL(nullptr, GetFromURLTaskManager().CreateNewTask(scanParam, false));
    scan->Show();
    Save(area, "site_scan_window");
    area.setActiveSubWindow(area.subWindowList().front());
    Save(area, "search_window");
    SetCrawlWindowHost({});
    area.closeAllSubWindows();
    PumpUi([] { return false; }, 200);
  }
  FreeFromURLTaskManager();
  FreeSearchEngineTaskManager();
}

} // namespace
