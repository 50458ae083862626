// Pictures of every window and dialog of the program, for a person to look at: each is built as its user
// meets it and saved as a PNG. The crawl window shows a real crawl of a small local site, run to its end;
// the business-source dialog opens after its real notice box, as it does for the user.
//
//   xvfb-run -a -s "-screen 0 1600x1000x24" env QT_QPA_PLATFORM=xcb build/tests/ui_screens --out shots
//
// Without a display it runs on the off-screen platform (that is how the test suite runs it). A window
// smaller than its contents need is reported and makes the exit status non-zero.
//
// The site login's window and the proxy test's browser window are browser processes of their own beside
// a small companion window: the companion is saved, and under a display the whole screen with both.
#include <QApplication>
#include <cerrno>
#include <QCheckBox>
#include <QDir>
#include <QLabel>
#include <QStyle>
#include <QLineEdit>
#include <QMdiArea>
#include <QMdiSubWindow>
#include <QMessageBox>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QScreen>
#include <QTabWidget>
#include <QTimer>
#include <cstdio>
#include <curl/curl.h>
#include <filesystem>
#include <functional>
#include <libxml/parser.h>

#include "About.h"
#include "AppUpdater.Checker.h"
#include "AppUpdater.Form.h"
#include "Auth.Facebook.h"
#include "Auth_Frm_Browser_ChromeU.h"
#include "ChromiunBrowserClient.h"
#include "Config.Manager.h"
#include "Config.UI.h"
#include "CrawlWindow.TestSupport.h"
#include "DataModule.Output.h"
#include "FixtureServer.h"
#include "FrmCustomSearchEngineParam.h"
#include "frmFromURLCreator.h"
#include "FrmFromURLParam.h"
#include "FrmFromWeb.h"
#include "FrmMain.h"
#include "UI.ErrorTexts.h"
#include "UI.TaskWindow.h"
#include "Utils.IO.h"
#include "FrmSearchEngineParam.h"
#include "FromURL.Task.Manager.h"
#include "Project.Init.h"
#include "SearchEngine.Mock.h"
#include "SearchEngineTask.Manager.h"
#include "TaskDialogs.TestSupport.h"
#include "uEncapsulatedBrowser.h"
#include "uMiniBrowser.h"
#include "Utils.App.h"
#include "Utils.Chromium.h"
#include "Utils.Net.Form.h"
#include "Utils.OwnFile.h"
#include "UI.Texts.h"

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
  const QSize needed = window.minimumSizeHint();
  if (window.width() < needed.width() || window.height() < needed.height()) {
    std::fprintf(stderr, "%s: the window is %dx%d, its contents need %dx%d\n", qPrintable(name), window.width(), window.height(),
                 needed.width(), needed.height());
    ++Failures;
  }
}

// Shows the window, lets it settle and saves it.
void ShowAndSave(QWidget& window, const QString& name) {
  window.show();
  window.activateWindow();
  PumpUi([] { return false; }, 200);
  Save(window, name);
}

// Calls step(modal widget) every 20 ms from the next modal widget on, until it returns true.
void WhileModal(std::function<bool(QWidget&)> step) {
  auto* timer = new QTimer;
  QObject::connect(timer, &QTimer::timeout, [timer, step = std::move(step)] {
    QWidget* modal = QApplication::activeModalWidget();
    if (modal && modal->isVisible() && step(*modal)) {
      timer->stop();
      timer->deleteLater();
    }
  });
  timer->start(20);
}

// Saves the next modal box as it shows, then closes it.
void SaveNextModal(const QString& name) {
  WhileModal([name](QWidget& box) {
    Save(box, name);
    if (auto* message = qobject_cast<QMessageBox*>(&box))
      message->done(QMessageBox::No);
    else
      box.close();
    return true;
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
                                                           "</title></head><body>邮箱：sales" + std::to_string(i * 111) +
                                                           "@example-company.test 或 hr" + std::to_string(i) +
                                                           "@example-company.test " + links + "</body></html>");
  }
  const std::string folder = dataDir + "/Crawl/0001/";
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
  // The result columns under the "Windows" skin: fitted again, no cell or title cut.
  {
    const QString original = QApplication::style()->name();
    QApplication::setStyle("Windows");
    PumpUi([] { return false; }, 200);
    Save(window, "crawl_window_windows_style");
    QApplication::setStyle(original);
    PumpUi([] { return false; }, 200);
  }
  // The dialog of "导出": it opens in the documents folder.
  SaveNextModal("export_dialog");
  TaskWindow::ExportCSV(&window, task, "0001.csv");
  // The close guard's alert, over a window whose task still runs.
  window.TaskStatusChanged(ts_Running);
  window.close();
  PumpUi([] { return false; }, 300);
  for (QWidget* widget : QApplication::topLevelWidgets())
    if (widget->objectName() == "AlertWindow" && widget->isVisible())
      Save(*widget, "alert");
  // A task that is stopping: 开始 and 停止 are both off until it has stopped.
  window.TaskStatusChanged(ts_Stopping);
  Save(window, "crawl_window_stopping");
  window.TaskStatusChanged(ts_Stopped);
  // A saved queue file that a crash cut mid-record: the next 开始 says so in red, in the user's words.
  {
    std::FILE* queue = std::fopen((folder + TDataProcessTask::URLDataFileName).c_str(), "wb");
    std::fputs("\xEF\xBB\xBF{\"uRL\":\"http://127.0.0.1/p", queue);
    std::fclose(queue);
  }
  window.StartAction()->trigger();
  if (!PumpUi([&] { return window.AppliedTaskStatus() == ts_Stopped && !window.TaskCallRunning(); }, 60000)) {
    std::fprintf(stderr, "the crawl after the damaged queue did not end\n");
    ++Failures;
  }
  task.JoinFinisher();
  Save(window, "crawl_window_damaged_queue");
  // Two more starts: the links of the pages downloaded changed from outside (the queue goes on, the red
  // line names each copy kept aside), then every file of the crawl state deleted (the task crawls again
  // from its start, and says so).
  const auto startAndSave = [&](const char* name) {
    window.StartAction()->trigger();
    if (!PumpUi([&] { return window.AppliedTaskStatus() == ts_Stopped && !window.TaskCallRunning(); }, 60000)) {
      std::fprintf(stderr, "the crawl for %s did not end\n", name);
      ++Failures;
    }
    task.JoinFinisher();
    Save(window, name);
  };
  {
    std::FILE* length = std::fopen((folder + "PageLinksLength.cache").c_str(), "wb");
    std::fputs("\xEF\xBB\xBF" "17\r\n", length);
    std::fclose(length);
  }
  startAndSave("crawl_window_damaged_page_links");
  for (const auto& entry : std::filesystem::directory_iterator(folder)) {
    const std::string file = entry.path().filename().string();
    if (file.ends_with(".cache") || file == "CacheSet.manifest")
      std::filesystem::remove(entry.path());
  }
  startAndSave("crawl_window_state_gone");
}

// The main window with a search task and a site-scan task, each in its tab.
void MainWindow(const std::string& dataDir) {
  InitSearchEngineTaskManager(dataDir, [](TSearchEngineTypes types, const std::string& path) {
    std::vector<ISearchEngineGetURLsPtr> sources{std::make_shared<TSearchEngineGetURLsMock>()};
    return std::make_unique<TSearchEngineTask>(types, path, std::make_unique<TSearchEngine>(std::move(sources)),
                                               TDataProcessTask::MockWorkerFactory(0));
  });
  // A site-scan task of an earlier run of the program, with its results: its tab shows them at once.
  {
    const std::string folder = dataDir + "FromURL/0001/";
    std::filesystem::create_directories(folder);
    TFromURLTaskRunParam scan;
    scan.SetInitURLs({"http://www.example.com/"});
    scan.SaveToJsonFile(folder + "param.json");
    std::string lines = "\xEF\xBB\xBF";
    const char* pages[][2] = {{"sales@example.com", "首页 - 联系我们"}, {"info@example.com", "关于我们"}, {"hr@example.com", "招聘信息"}};
    for (const auto& [email, title] : pages)
      lines += TDataOutputCSVFile::BuildLine({email}, "http://www.example.com/", title, "www.example.com", 0) + "\r\n";
    WriteFileBytes(folder + "Output.Dat", lines);
  }
  InitFromURLTaskManager(dataDir);
  TSearchEngineTaskRunParam search;
  search.SearchParam().SetKeywords({"运动鞋", "shoes"});
  search.SearchParam().SetSearchEngineTypes(TFrm_Main::GeneralEngines());
  GetSearchEngineTaskManager().CreateSearchEngineTask(TFrm_Main::GeneralEngines(), search);
  {
    TFrm_Main window(false);
    window.Timer->stop(); // no update check
    window.resize(1100, 720);
    ShowAndSave(window, "main_window");
    // "更新软件" waiting for its answer: the status bar says so.
    if (auto* checking = window.findChild<QLabel*>("lbl_UpdateCheck")) {
      checking->show();
      Save(window, "main_window_update_checking");
      checking->hide();
    }
    if (auto* ribbon = window.findChild<QTabWidget*>("Ribbon")) {
      ribbon->setCurrentIndex(1);
      Save(window, "main_window_settings_ribbon");
      ribbon->setCurrentIndex(0);
    }
    QMdiArea* area = window.MdiArea();
    if (!area->subWindowList().empty()) {
      area->setActiveSubWindow(area->subWindowList().front());
      Save(window, "main_window_first_tab");
      // As small as it goes: the tab in front is still whole.
      window.resize(1, 1);
      PumpUi([] { return false; }, 200);
      Save(window, "main_window_smallest");
    }
  }
  PumpUi([] { return TestMainThread()->PendingCount() == 0; }, 2000);
  FreeFromURLTaskManager();
  FreeSearchEngineTaskManager();
}

void TaskDialogs() {
  {
    Tfrm_FromURLCreator creator;
    creator.findChild<QPlainTextEdit*>("cxm_Sample")->setPlainText("http://www.example.com/list?page=9\nhttp://www.example.com/list?page=10");
    creator.findChild<QLineEdit*>("edt_URL")->setText("http://www.example.com/list?page=%d");
    ShowAndSave(creator, "url_list_generator");
  }
  {
    Tfrm_SearchEngineParam search(nullptr, false);
    search.findChild<QPlainTextEdit*>("mem_Keywords")->setPlainText("运动鞋\nshoes 2024");
    const char* names[] = {"search_param_keywords", "search_param_engines", "search_param_options", "search_param_filter"};
    for (int i = 0; i < 4; ++i) {
      search.findChild<QTabWidget*>("PageControl")->setCurrentIndex(i);
      ShowAndSave(search, names[i]);
    }
  }
  {
    // The social network's dialog as its user meets it: the notice box first, then the dialog.
    struct TNoBrowser final : ICustomSourceBrowser {
      void ClearBrowserData() override {}
      void DisableImageLoading() override {}
      void ShowVisibleBrowser(const std::string&, const std::string&, const TNetProxyItem&) override {}
    };
    for (const TSearchEngineType type : {set_Facebook, set_BaiduB2B}) {
      const QString prefix = type == set_Facebook ? "business_source_facebook" : "business_source_baidub2b";
      Tfrm_CustomSearchEngineParam business(nullptr, false, std::make_shared<TNoBrowser>());
      WhileModal([&](QWidget& modal) {
        if (auto* box = qobject_cast<QMessageBox*>(&modal)) {
          Save(*box, prefix + "_notice");
          box->button(QMessageBox::Ok)->click();
          return false;
        }
        auto* dialog = qobject_cast<Tfrm_CustomSearchEngineParam*>(&modal);
        if (!dialog)
          return false;
        Save(*dialog, prefix + "_keywords");
        dialog->findChild<QTabWidget*>("PageControl")->setCurrentWidget(dialog->findChild<QWidget*>("ts_Net"));
        Save(*dialog, prefix + "_net");
        dialog->findChild<QCheckBox*>("chk_Enabled")->setChecked(true);
        Save(*dialog, prefix + "_net_proxy");
        dialog->reject();
        return true;
      });
      business.GetTaskRunParam(type, nullptr);
    }
  }
  {
    Tfrm_FromURLParam scan;
    scan.findChild<QPlainTextEdit*>("mem_URLs")->setPlainText("http://www.example.com/\nhttp://www.example.org/contact.html");
    const char* names[] = {"site_scan_param_urls", "site_scan_param_options", "site_scan_param_filter"};
    for (int i = 0; i < 3; ++i) {
      scan.findChild<QTabWidget*>("PageControl")->setCurrentIndex(i);
      ShowAndSave(scan, names[i]);
    }
  }
}

void SmallWindows(TConfigFixture& config, const std::string& dataDir) {
  WriteFileBytes(config.Resources() / "config" / "DefaultExcludeKeywordsInURL.cfg",
                 "\xEF\xBB\xBF" "login\r\nlogout\r\n.jpg\r\n.png\r\nmailto:\r\n");
  {
    Tfrm_Config dialog(config.Config(), nullptr);
    ShowAndSave(dialog, "settings_urlfilter");
    dialog.findChild<QTabWidget*>("PageControl")->setCurrentIndex(1);
    Save(dialog, "settings_normal");
    dialog.accept();
  }
  {
    TAboutForm about;
    ShowAndSave(about, "about");
    about.accept();
  }
  {
    TFrm_AppUpdater updater(TUpdaterSettings{});
    updater.SetVersions(TQoroApp::GetVersion(), "2.0.0.1");
    updater.SetInfo("<p>修复了导出CSV时的乱码问题；搜索更快。</p><a href=\"https://example.com/notes\">更新说明</a>");
    ShowAndSave(updater, "updater");
    updater.reject();
  }
  {
    // The download window while a file arrives.
    TFixtureServer server;
    WhileModal([](QWidget& modal) {
      if (!qobject_cast<THttpClientForm*>(&modal))
        return false;
      PumpUi([] { return false; }, 1000);
      Save(modal, "download");
      modal.close();
      return true;
    });
    DownloadFileWithForm(server.URL("/slow?n=200000&chunk=2000&delay=20"), dataDir + "/ChromiumSetup.bin",
                         "Downloading Chromium......");
  }
  TQtMessageBoxes boxes;
  SaveNextModal("box_info");
  boxes.Info("任务无法启动，请重新建立任务。");
  SaveNextModal("box_error");
  boxes.Error("无法启动任务，请重新建立任务。");
  SaveNextModal("box_warning");
  boxes.Warning("风险提示：抓取操作会频繁访问Facebook网站，可能会触发Facebook风控，有可能造成账户被封，可以使用小号登录。\r\n更换账户前，需要【清空网络缓存】");
  SaveNextModal("box_confirm");
  boxes.Confirm("采集已经运行，是否关闭之前的采集任务？", mrYes);
  SaveNextModal("box_confirm_delete_task");
  boxes.Confirm(Tfrm_FromWeb::DeleteTaskQuestion("http://www.example.com/contact.html", 66), mrNo);
  Updater(dataDir);
}

// The updater's messages: no update server, a check past its deadline, a failed check, the offer that
// comes unasked (no default button, its description cut), a download that left the update
// server's origin (the download window and the offer window as they say so).
void Updater(const std::string& dataDir) {
  TQtMessageBoxes boxes;
  SaveNextModal("box_update_noserver");
  boxes.Info(TAppCheckUpdator::NoServerText(dataDir));
  SaveNextModal("box_update_deadline");
  boxes.Error(TAppCheckUpdator::FailureText(TAppCheckUpdator::DeadlineText(30000)));
  SaveNextModal("box_update_unreachable");
  boxes.Error(TAppCheckUpdator::FailureText(TAppCheckUpdator::CauseText(
      ENetError("Failed to connect to 127.0.0.1 port 18290 after 0 ms: Couldn't connect to server", ENetError::nkCurl, CURLE_COULDNT_CONNECT))));
  SaveNextModal("box_config_reset");
  boxes.Warning(std::string(UITexts::ConfigReset) + "\r\n" + UITexts::ConfigResetKeptAs + dataDir + "/config.json.damaged\r\n" +
                UITexts::ConfigResetReason +
                UIErrorTexts::FailureText(TJsonConversionError(TJsonConversionError::jfEmptyObject, "it holds an empty object")) + "。");
  SaveNextModal("box_update_failed");
  boxes.Error(TAppCheckUpdator::FailureText(TAppCheckUpdator::CauseText(std::invalid_argument("The update reply is not JSON (byte 1 of 9)"))));
  SaveNextModal("box_save_failed");
  boxes.Error(UIErrorTexts::SaveFailureText(
      TFileSaveError("Can not save \"" + dataDir + "/FromURL/0001/lst_Result\": write: No space left on device", dataDir + "/FromURL/0001/lst_Result", ENOSPC)));
  SaveNextModal("box_update_status");
  boxes.Error(TAppCheckUpdator::FailureText(TAppCheckUpdator::StatusCauseText("")));
  {
    // The offer nobody asked for, with a description longer than the window shows.
    TFrm_AppUpdater unasked(TUpdaterSettings{});
    unasked.SetUnasked();
    unasked.SetVersions("1.0.0.0", "1.1.0.0");
    std::string description = "<p>";
    while (description.size() < 3 * TFrm_AppUpdater::MaxInfoChars)
      description += "修复了若干问题，提高了抓取速度。";
    unasked.SetInfo(description + "</p>");
    ShowAndSave(unasked, "updater_unasked");
    unasked.reject();
  }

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
    if (speed && speed->text().startsWith("下载失败：")) {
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

// The whole screen, where the browser windows show beside their companions (only under a display).
void SaveScreen(const QString& name) {
  if (QGuiApplication::platformName() != "xcb" || !QGuiApplication::primaryScreen())
    return;
  const QString file = OutDir + "/" + name + ".png";
  if (!QGuiApplication::primaryScreen()->grabWindow(0).save(file)) {
    std::fprintf(stderr, "cannot write %s\n", qPrintable(file));
    ++Failures;
    return;
  }
  std::printf("%s (screen)\n", qPrintable(file));
}

// Once the page at path was asked for, gives the browser a moment to paint, saves the companion and the
// screen, and clicks the companion's button that closes both.
bool SaveBrowserPair(QWidget& companion, const TFixtureServer& site, const std::string& path, const QString& name,
                     const char* closeButton) {
  bool asked = false;
  for (const auto& request : site.Requests())
    asked = asked || request.Path == path;
  if (!asked)
    return false;
  PumpUi([] { return false; }, 1500);
  Save(companion, name);
  SaveScreen(name + "_screen");
  companion.findChild<QPushButton*>(closeButton)->click();
  return true;
}

void BrowserWindows(const std::string& dataDir) {
  TChromiumUtils chromium;
  if (!chromium.CEFInstalled()) {
    std::printf("no browser installed: its windows are left out\n");
    return;
  }
  const bool started = chromium.InitCEF([&](TBrowserEngineSettings& settings) {
    InitCEFApp(settings);
    settings.Cache = dataDir + "/browser";
  });
  if (!started) {
    std::fprintf(stderr, "the browser did not start: %s\n", chromium.LastErrorMessage().c_str());
    ++Failures;
    chromium.UnInitCEF();
    return;
  }
  THeadedSessionSettings headed;
  headed.Headless = QGuiApplication::platformName() != "xcb";
  SetHeadedSessionSettings(headed);
  TFixtureServer site;
  site.ServeBody("/login", "<html><head><meta charset=\"utf-8\"><title>Log in</title></head><body style=\"font-family:sans-serif\"><h2>登录</h2>"
                           "<form><p><input name=\"email\" placeholder=\"Email\"></p><p><input name=\"pass\" type=\"password\" "
                           "placeholder=\"Password\"></p><button>Log in</button></form></body></html>");
  site.ServeBody("/ip", "<html><head><meta charset=\"utf-8\"></head><body style=\"font-family:sans-serif\"><h2>当前IP：127.0.0.1</h2></body></html>");
  {
    TQoroAuthBuildHTTP rules({TGetValueRule("c_user", R"(c_user=(\d+))", "", gvf_Cookie)}, {}, {});
    TAuth_Frm_Browser_Chrome login(TAuthBrowserInitParam(site.URL("/login")), rules);
    login.SetInfoParam(TInfoParam(TAuthFacebook::InfoText, TAuthFacebook::InfoHeight));
    WhileModal([&](QWidget& modal) {
      return &modal == &login && SaveBrowserPair(login, site, "/login", "login_window", "btn_Cancel");
    });
    login.Auth();
  }
  {
    TChromiunBrowser browser(site.URL("/ip"));
    WhileModal([&](QWidget& modal) {
      auto* window = qobject_cast<TMiniBrowserFrm*>(&modal);
      return window && SaveBrowserPair(*window, site, "/ip", "proxy_test_browser", "btn_Close");
    });
    browser.ShowWindow();
  }
  SetHeadedSessionSettings({});
  chromium.UnInitCEF();
}

} // namespace

int main(int argc, char** argv) {
  // The browser's profile, the logs and the data folder are the test's own, whatever the shell holds.
  const std::vector<std::filesystem::path> ownFolders = UseTheTestsOwnFolders();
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
  xmlInitParser();
  InstallMainThread(TestMainThread());
  InitQoroApp(TProgramInit::AppIdent, TProgramInit::AppNameAutoRun, {"ui_screens", "/log"});
  // The about box shows the switches of this run: the log switch, and the crash reporter as the
  // program's start-up installs it.
  TAboutForm::SetCrashReporterActive(true);
  {
    TConfigFixture config;
    const std::string dataDir = config.DataDir().string();
    CrawlWindow(dataDir);
    MainWindow(dataDir + "/");
    TaskDialogs();
    SmallWindows(config, dataDir);
    BrowserWindows(dataDir);
  }
  std::error_code ec;
  for (const std::filesystem::path& folder : ownFolders)
    std::filesystem::remove_all(folder, ec);
  return Failures == 0 ? 0 : 1;
}
