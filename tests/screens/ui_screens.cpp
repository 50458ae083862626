// Pictures of the windows, for a person to look at: each window is built as its user meets it and saved
// as a PNG. The crawl window shows a real crawl of a small local site, run to its end.
//
//   xvfb-run -a -s "-screen 0 1600x1000x24" env QT_QPA_PLATFORM=xcb build/tests/ui_screens --out shots
//
// Without a display it runs on the off-screen platform (that is how the test suite runs it).
#include <QApplication>
#include <QDir>
#include <QLabel>
#include <QPushButton>
#include <QMessageBox>
#include <QScreen>
#include <QTabWidget>
#include <QTimer>
#include <QTreeView>
#include <cstdio>
#include <filesystem>
#include <libxml/parser.h>

#include "About.h"
#include "AppUpdater.Checker.h"
#include "AppUpdater.Form.h"
#include "Config.Manager.h"
#include "Config.UI.h"
#include "CrawlWindow.TestSupport.h"
#include "FixtureServer.h"
#include "Utils.Net.Form.h"

namespace {

QString OutDir;
int Failures = 0;

void Save(QWidget& window, const QString& name) {
  QApplication::processEvents();
  const QString file = OutDir + "/" + name + ".png";
  if (!window.grab().save(file)) {
    std::fprintf(stderr, "cannot write %s\n", qPrintable(file));
    ++Failures;
    return;
  }
  std::printf("%s %dx%d\n", qPrintable(file), window.width(), window.height());
}

// Saves the next modal box as it shows, then closes it.
void SaveNextModal(const QString& name) {
  QTimer::singleShot(50, [name] {
    QWidget* box = QApplication::activeModalWidget();
    if (!box) {
      SaveNextModal(name);
      return;
    }
    Save(*box, name);
    if (auto* message = qobject_cast<QMessageBox*>(box))
      message->done(QMessageBox::No);
    else
      box->close();
  });
}

void Updater(const std::string& dataDir);

void CrawlWindow(const std::string& dataDir) {
  TFixtureServer site;
  const char* titles[] = {"首页 - 联系我们", "产品中心", "关于我们", "新闻动态", "招聘信息", "客户服务", "合作伙伴", "下载中心"};
  for (int i = 0; i < 8; ++i) {
    std::string links;
    for (int j = i + 1; j < 8 && j <= i + 3; ++j)
      links += "<a href=\"/p" + std::to_string(j) + ".html\">链接" + std::to_string(j) + "</a> ";
    site.ServeBody("/p" + std::to_string(i) + ".html", "<html><head><title>" + std::string(titles[i]) +
                                                           "</title></head><body>邮箱：sales" + std::to_string(i) +
                                                           "@example-company.test 或 hr" + std::to_string(i) +
                                                           "@example-company.test " + links + "</body></html>");
  }
  const std::string folder = dataDir + "/FromURL/0001/";
  TSeedListTask task(folder, TDataProcessTask::NetWorkerFactory(), {site.URL("/p0.html")});
  task.SetFinishPollMs(50);
  TURLFilterParam filter;
  TDownloadPageParam download;
  download.SetThreadCount(4);
  download.SetNetTimeOut(5000);
  TPageAnalyseParam analyse;
  analyse.SetScanMaxDepth(5);
  analyse.SetMaxLinkInPage(50);
  task.DataProcessTask().SetRunParam(filter, download, analyse);

  TTestCrawlWindow window(&task, folder);
  window.setWindowTitle(QString::fromUtf8("[0001] 网站扫描"));
  window.resize(1100, 720);
  window.show();
  window.LoadViews(folder);
  Save(window, "crawl_window_new");
  window.StartAction()->trigger();
  if (!PumpUi([&] { return window.AppliedTaskStatus() == ts_Stopped; }, 60000)) {
    std::fprintf(stderr, "the crawl did not end\n");
    ++Failures;
  }
  task.JoinFinisher();
  window.SettleLogs();
  window.Timer_GetStatusTimer();
  auto* tabs = window.findChild<QTabWidget*>("PageControl_Log");
  const char* names[] = {"crawl_window_taskinfo", "crawl_window_originalurls", "crawl_window_urls", "crawl_window_pages",
                         "crawl_window_advanced"};
  for (int i = 0; i < tabs->count(); ++i) {
    tabs->setCurrentIndex(i);
    Save(window, names[i]);
  }
  tabs->setCurrentIndex(0);
  // The close guard's alert, over a window whose task still runs.
  window.TaskStatusChanged(ts_Running);
  window.close();
  PumpUi([] { return false; }, 300);
  for (QWidget* widget : QApplication::topLevelWidgets())
    if (widget->objectName() == "AlertWindow" && widget->isVisible())
      Save(*widget, "alert");
  window.TaskStatusChanged(ts_Stopped);
}

void Dialogs(const std::string& dataDir) {
  std::filesystem::create_directories(dataDir + "/res/config");
  WriteFileBytes(dataDir + "/res/config/DefaultExcludeKeywordsInURL.cfg", "\xEF\xBB\xBF" "login\r\nlogout\r\n.jpg\r\n.png\r\nmailto:\r\n");
  auto config = TConfigManager::CreateFromFile(dataDir + "/config.json");
  config->URLFilter().SetResourceDir(dataDir + "/res");
  {
    Tfrm_Config dialog(*config, nullptr);
    dialog.show();
    Save(dialog, "settings_urlfilter");
    dialog.findChild<QTabWidget*>("PageControl")->setCurrentIndex(1);
    Save(dialog, "settings_normal");
    dialog.accept();
  }
  {
    TAboutForm about;
    about.show();
    Save(about, "about");
    about.accept();
  }
  TQtMessageBoxes boxes;
  SaveNextModal("box_info");
  boxes.Info("任务无法启动，请重新建立任务。");
  SaveNextModal("box_error");
  boxes.Error("无法启动任务，请重新建立任务。");
  SaveNextModal("box_warning");
  boxes.Warning("风险提示：抓取操作会频繁访问Facebook网站，可能会触发Facebook风控，有可能造成账户被封，可以使用小号登录。\r\n更换账户前，需要【清空网络缓存】");
  SaveNextModal("box_confirm");
  boxes.Confirm("采集已经运行，是否关闭之前的采集任务？");
  Updater(dataDir);
}

// The updater's messages: no update server, a check past its deadline, a download that left the update
// server's origin (the download window and the offer window as they say so).
void Updater(const std::string& dataDir) {
  TQtMessageBoxes boxes;
  SaveNextModal("box_update_noserver");
  boxes.Info(TAppCheckUpdator::NoServerText(dataDir));
  SaveNextModal("box_update_deadline");
  boxes.Error(TAppCheckUpdator::DeadlineText(30000));

  TFixtureServer updates;
  TFixtureServer elsewhere;
  updates.Redirect("/dl/autoUpdate.exe", elsewhere.URL("/dl/autoUpdate.exe"));
  TUpdaterSettings settings;
  settings.ServerURL = updates.BaseURL();
  settings.PublicKey = "AAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAA=";
  // The download window once it shows the refusal, then the offer window with the reason under it.
  QTimer watch;
  QObject::connect(&watch, &QTimer::timeout, [&] {
    auto* window = qobject_cast<THttpClientForm*>(QApplication::activeModalWidget());
    auto* speed = window ? window->findChild<QLabel*>("lbl_speed") : nullptr;
    if (speed && speed->text().startsWith("Download failed")) {
      Save(*window, "download_refused");
      window->reject();
    }
  });
  watch.start(20);
  TFrm_AppUpdater offer(settings);
  offer.SetVersions("1.0.0.0", "1.1.0.0");
  offer.SetInfo("<p>修复了若干问题，提高了抓取速度。</p><p><a href=\"https://example.com/notes\">更新说明</a></p>");
  offer.SetDataDir(dataDir);
  offer.SetDownloadURL(updates.URL("/dl/autoUpdate.exe"));
  offer.SetInstallerFunctions({}, [](const std::string&) {});
  offer.show();
  offer.btn_Update->click();
  watch.stop();
  Save(offer, "updater_refused");
  offer.reject();
}

} // namespace

int main(int argc, char** argv) {
  if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM") && qEnvironmentVariableIsEmpty("DISPLAY"))
    qputenv("QT_QPA_PLATFORM", "offscreen");
  QApplication app(argc, argv);
  QApplication::setApplicationDisplayName("QoroVentrisk");
  OutDir = "shots";
  const QStringList args = QApplication::arguments();
  const qsizetype out = args.indexOf("--out");
  if (out >= 0 && out + 1 < args.size())
    OutDir = args[out + 1];
  QDir().mkpath(OutDir);
  const std::string dataDir = (QDir(OutDir).absolutePath() + "/data").toStdString();
  std::filesystem::remove_all(dataDir);
  std::filesystem::create_directories(dataDir);
  xmlInitParser();
  InstallMainThread(TestMainThread());
  CrawlWindow(dataDir);
  Dialogs(dataDir);
  std::filesystem::remove_all(dataDir);
  return Failures == 0 ? 0 : 1;
}
