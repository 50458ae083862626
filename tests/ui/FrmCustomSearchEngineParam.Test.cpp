/*
 * Tests the dialog that gathers keywords and proxy settings for the social-network and marketplace
 * sources and turns them into a task run parameter. Fake browser and login objects append their
 * calls to a shared journal, so tests can check the order of calls. The fake login is installed
 * through the creator hook in the fixture constructor and removed in its destructor. Both sources'
 * hosts point at a local fixture server, which the dialog's network check reaches. Run drives the
 * modal dialog, applies one action, may press Start, and otherwise records whether the dialog
 * stayed open and its current tab before rejecting it.
 */
#include <gtest/gtest.h>

#include <QCheckBox>
#include <QLabel>
#include <QLineEdit>
#include <QMessageBox>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QTabWidget>

#include "Auth.h"
#include "FixtureServer.h"
#include "FrmCustomSearchEngineParam.h"
#include "TaskDialogs.TestSupport.h"
#include "UI.Memo.h"

namespace {

using Dialog = Tfrm_CustomSearchEngineParam;
using Strings = std::vector<std::string>;

// The order in which the browser side and the login were asked for things.
struct TJournal {
  std::vector<std::string> Steps;
};

// Stands in for the browser side, recording each request with its URL, agent and proxy as one
// journal line.
class TFakeBrowser final : public ICustomSourceBrowser {
public:
  explicit TFakeBrowser(TJournal& journal) : FJournal(journal) {}
  void ClearBrowserData() override { FJournal.Steps.push_back("clear"); }
  void DisableImageLoading() override { FJournal.Steps.push_back("images off"); }
  void ShowVisibleBrowser(const std::string& url, const std::string& userAgent, const TNetProxyItem& proxy) override {
    FJournal.Steps.push_back("browser " + url + " " + userAgent + " " + proxy.FHost + ":" + std::to_string(proxy.FPort));
  }

private:
  TJournal& FJournal;
};

// Stands in for the login: it records the agent and proxy it receives and returns the fixture's
// chosen result from GetAuth.
class TFakeAuth final : public IAuth {
public:
  TFakeAuth(TJournal& journal, TQoroAuthResult result) : FJournal(journal), FResult(result) {}
  void SetUserAgent(const std::string& m_UserAgent) override { FJournal.Steps.push_back("login agent " + m_UserAgent); }
  void SetProxy(const TNetProxyItem& m_Proxy) override {
    FJournal.Steps.push_back("login proxy " + m_Proxy.FHost + ":" + std::to_string(m_Proxy.FPort));
  }
  TQoroAuthResult GetAuth() override {
    FJournal.Steps.push_back("login");
    return FResult;
  }
  void SetLogProc(TAuthLogProc) override {}
  TAuthLogProc LogProc() const override { return {}; }

private:
  TJournal& FJournal;
  TQoroAuthResult FResult;
};

class BusinessSourceDialogTest : public ::testing::Test, private TQtAppFirst {
protected:
  BusinessSourceDialogTest() {
    // Both sources live on the local site; their network checks ask it.
    config.Config().ConfigDefault().SetValue("Host.Facebook", site.BaseURL());
    config.Config().ConfigDefault().SetValue("Host.BaiduB2B", site.BaseURL());
    site.ServeBody("/", "home");
    // The creator captures this, so each login created during a test uses the loginResult current
    // at that moment.
    SetFacebookAuthCreator([this] { return std::make_shared<TFakeAuth>(journal, loginResult); });
  }
  // Resetting the creator stops the hook from keeping a lambda that points at this fixture after
  // it is gone.
  ~BusinessSourceDialogTest() override { SetFacebookAuthCreator({}); }

  // Opens the dialog for type, lets act work on it (returning true to press Start), and closes it when it
  // is still open afterwards.
  std::unique_ptr<TSearchEngineTaskRunParam> Run(TSearchEngineType type, const std::function<bool(Dialog&)>& act, bool debugMode = false) {
    bool acted = false;
    stayedOpen = false;
    // The callback may run more than once. The first call applies act once; if act asks for Start,
    // it clicks Start and returns false. Any later call, or the first call when act declined,
    // records visibility and tab, then rejects and returns true.
    TModalDriver<Dialog> driver([&](Dialog& dialog) {
      if (!acted) {
        acted = true;
        if (act(dialog)) {
          dialog.findChild<QPushButton*>("btn_Start")->click();
          return false;
        }
      }
      // Recorded before reject, so stayedOpen shows whether Start left the dialog open, as it does
      // after a refused input.
      stayedOpen = dialog.isVisible();
      currentTab = dialog.findChild<QTabWidget*>("PageControl")->currentWidget()->objectName();
      dialog.reject();
      return true;
    });
    Dialog dialog(nullptr, debugMode, std::make_shared<TFakeBrowser>(journal));
    // The refused-start and failed-login tests expect null here when no task was started.
    return dialog.GetTaskRunParam(type, nullptr);
  }
  static void EnterKeywords(Dialog& dialog, const QString& text) { dialog.findChild<QPlainTextEdit*>("mem_Keywords")->setPlainText(text); }
  static void EnterProxy(Dialog& dialog, bool enabled, const QString& host, const QString& port) {
    dialog.findChild<QCheckBox*>("chk_Enabled")->setChecked(enabled);
    dialog.findChild<QLineEdit*>("edt_Host")->setText(host);
    dialog.findChild<QLineEdit*>("edt_Port")->setText(port);
  }

  TFixtureServer site;
  TConfigFixture config;
  TMessageRecorder messages;
  TJournal journal;
  // Read when each fake login is created, so a test can change it before calling Run.
  TQoroAuthResult loginResult = ar_Success;
  bool stayedOpen = false;
  QString currentTab;
};

// The first run finds nothing remembered: keywords are empty, and the proxy is off with the local
// defaults. Start shows one risk notice, and the login then receives the proxy, the agent, images
// off and the login call, in that order. The disabled proxy reaches it as an empty host on port
// 80. Keywords are trimmed and blank lines dropped, so " shoes \n\nbags\n" gives {"shoes","bags"},
// stored joined by CRLF. The proxy controls are stored as shown even though the proxy is disabled.
TEST_F(BusinessSourceDialogTest, FirstUseOfTheSocialNetworkThenItsRememberedInput) {
  const std::string userAgent = config.Config().ConfigDefault().UserAgent();
  auto param = Run(set_Facebook, [&](Dialog& dialog) {
    EXPECT_EQ(dialog.windowTitle(), "Facebook");
    auto* tabs = dialog.findChild<QTabWidget*>("PageControl");
    EXPECT_EQ(tabs->currentWidget()->objectName(), "ts_Keywords");
    QStringList visible;
    for (int i = 0; i < tabs->count(); ++i)
      if (tabs->isTabVisible(i))
        visible << tabs->tabText(i);
    EXPECT_EQ(visible, (QStringList{"搜索关键词", "网络"}));
    EXPECT_EQ(dialog.findChild<QPlainTextEdit*>("mem_Keywords")->toPlainText(), "");
    EXPECT_FALSE(dialog.findChild<QCheckBox*>("chk_Enabled")->isChecked());
    EXPECT_EQ(dialog.findChild<QLineEdit*>("edt_Host")->text(), "127.0.0.1");
    EXPECT_EQ(dialog.findChild<QLineEdit*>("edt_Port")->text(), "10809");
    EXPECT_FALSE(dialog.findChild<QLineEdit*>("edt_Host")->isEnabled());
    EnterKeywords(dialog, " shoes \n\nbags\n");
    return true;
  });
  ASSERT_NE(param, nullptr);
  ASSERT_FALSE(messages.Messages().empty());
  EXPECT_EQ(messages.Messages()[0], (TMessageRecorder::TMessage{"info", TFacebookParam::RiskHint}));
  EXPECT_EQ(messages.Messages().size(), 1u);
  EXPECT_EQ(journal.Steps, (Strings{"login proxy :80", "login agent " + userAgent, "images off", "login"}));

  EXPECT_EQ(param->SearchParam().Keywords(), (Strings{"shoes", "bags"}));
  EXPECT_EQ(param->SearchParam().SearchEngineTypes(), TSearchEngineTypes{set_Facebook});
  EXPECT_EQ(param->SearchParam().NetProxy(), TNetProxyItem("", 80, "", "", pt_HTTPS));
  EXPECT_EQ(param->PageAnalyseParam().ScanMaxDepth(), 0);
  EXPECT_EQ(param->PageAnalyseParam().PageAnalyseWhat(), paw_MultiFields);
  EXPECT_FALSE(param->PageAnalyseParam().MultiFieldsConfig().Count() == 0);
  EXPECT_TRUE(param->PageAnalyseParam().ResultToCloud());

  const TConfigDefault& stored = config.Config().ConfigDefault();
  EXPECT_EQ(stored.GetValue("searchkeywordfacebook"), "shoes\r\nbags");
  EXPECT_EQ(stored.GetValue("ProxyEnabledFacebook"), "0");
  EXPECT_EQ(stored.GetValue("ProxyHostFacebook"), "127.0.0.1");
  EXPECT_EQ(stored.GetValue("ProxyPortFacebook"), "10809");
  EXPECT_TRUE(std::filesystem::exists(config.ConfigFile()));

  // Reload reads the saved file back, so the second opening shows the remembered keywords and
  // port.
  config.Reload();
  Run(set_Facebook, [](Dialog& dialog) {
    EXPECT_EQ(UIMemo::GetMemoLines(*dialog.findChild<QPlainTextEdit*>("mem_Keywords")), (Strings{"shoes", "bags"}));
    EXPECT_EQ(dialog.findChild<QLineEdit*>("edt_Port")->text(), "10809");
    return false;
  });
}

// Controls the user cannot fully see: hidden, outside the window, or smaller than they need.
QStringList CutOffControls(QWidget& window) {
  QStringList cut;
  for (QWidget* control : window.findChildren<QWidget*>()) {
    // Only labels, buttons, memos and tab widgets are checked, and controls not visible to the
    // window are skipped.
    const bool checked = qobject_cast<QLabel*>(control) || qobject_cast<QPushButton*>(control) ||
                         qobject_cast<QPlainTextEdit*>(control) || qobject_cast<QTabWidget*>(control);
    if (!checked || !control->isVisibleTo(&window))
      continue;
    const QRect area(control->mapTo(&window, QPoint(0, 0)), control->size());
    const QSize needed = control->minimumSizeHint();
    // A control counts as cut off when it is not shown, sticks out of the window's rectangle, or
    // is narrower or lower than its minimum size hint; it is listed by class and object name.
    if (!control->isVisible() || !window.rect().contains(area) || control->width() < needed.width() ||
        control->height() < needed.height())
      cut << control->metaObject()->className() + QStringLiteral(" ") + control->objectName();
  }
  return cut;
}

// As the user meets it, over the main window: the real notice box answered with its button, then the
// dialog, twice in a row, and the marketplace's dialog, which has no notice. A notice shown from inside
// the dialog's show lets the window system shrink the dialog to its default 100 x 30 (seen on X11; the
// off-screen platform shows only the order).
TEST_F(BusinessSourceDialogTest, OpensAtTheSizeOfItsContentsAfterTheNotice) {
  // Puts the real message boxes in place so the notice is a genuine modal box, keeping the
  // scripted ones to restore at the end.
  const std::shared_ptr<IMessageBoxes> scripted = SetMessageBoxes(std::make_shared<TQtMessageBoxes>());
  QWidget mainWindow; // the dialog opens over the main window
  mainWindow.resize(800, 600);
  mainWindow.show();
  // Opening the social-network dialog twice also checks the second opening; the marketplace type
  // shows no notice.
  for (const TSearchEngineType type : {set_Facebook, set_Facebook, set_BaiduB2B}) {
    SCOPED_TRACE(TSearchEngineMisc::GetTaskTagByType(type));
    int notices = 0;
    bool measured = false;
    Dialog* current = nullptr;
    QTimer user;
    // Every 10 ms the timer acts as the user on whatever modal widget is active: it clicks OK on a
    // notice, or measures and then rejects a visible dialog.
    QObject::connect(&user, &QTimer::timeout, [&] {
      QWidget* modal = QApplication::activeModalWidget();
      if (auto* box = qobject_cast<QMessageBox*>(modal)) {
        ++notices;
        // The notice comes before the dialog is shown, not from inside its show.
        EXPECT_FALSE(current && current->isVisible());
        box->button(QMessageBox::Ok)->click();
      } else if (auto* dialog = qobject_cast<Dialog*>(modal); dialog && dialog->isVisible()) {
        measured = true;
        // The dialog must be at least as large as both its size hint and its minimum size hint,
        // with no control cut off.
        const QSize needed = dialog->sizeHint().expandedTo(dialog->minimumSizeHint());
        EXPECT_GE(dialog->width(), needed.width());
        EXPECT_GE(dialog->height(), needed.height());
        EXPECT_EQ(CutOffControls(*dialog), QStringList());
        dialog->reject();
      }
    });
    user.start(10);
    Dialog dialog(&mainWindow, false, std::make_shared<TFakeBrowser>(journal));
    current = &dialog;
    dialog.GetTaskRunParam(type, nullptr);
    EXPECT_TRUE(measured);
    // Exactly one notice for set_Facebook and none for set_BaiduB2B.
    EXPECT_EQ(notices, type == set_Facebook ? 1 : 0);
  }
  SetMessageBoxes(scripted);
}

TEST_F(BusinessSourceDialogTest, StartsWithAProxyAndALogin) {
  // The fallback answers any request, so the dialog's network check through this proxy succeeds
  // and is recorded.
  TFixtureServer proxy; // answers whatever it is asked as a proxy
  proxy.Fallback([](const httplib::Request&, httplib::Response& response) { response.set_content("via proxy", "text/html"); });
  const QString port = QString::number(proxy.Port());
  auto param = Run(set_Facebook, [&](Dialog& dialog) {
    EnterKeywords(dialog, "shoes");
    EnterProxy(dialog, true, "127.0.0.1", port);
    return true;
  });
  ASSERT_NE(param, nullptr);
  // An entered proxy comes out as pt_HTTP, whereas the disabled proxy in the first test came out
  // as pt_HTTPS on port 80.
  const TNetProxyItem expected("127.0.0.1", proxy.Port(), "", "", pt_HTTP);
  EXPECT_EQ(param->SearchParam().NetProxy(), expected);
  EXPECT_EQ(param->DownloadPageParam().NetProxy(), expected);
  // Checks that the first request the proxy saw is a HEAD for the site root given as an absolute
  // URL, which is the form HTTP requests take through a proxy.
  ASSERT_GE(proxy.RequestCount(), 1u); // the network check went through the proxy
  EXPECT_EQ(proxy.Requests()[0].Method, "HEAD");
  EXPECT_EQ(proxy.Requests()[0].Target, site.BaseURL() + "/");
  EXPECT_EQ(journal.Steps.front(), "login proxy 127.0.0.1:" + port.toStdString());
  // The enabled flag is stored as "-1", whereas a disabled one is stored as "0".
  EXPECT_EQ(config.Config().ConfigDefault().GetValue("ProxyEnabledFacebook"), "-1");
  EXPECT_EQ(config.Config().ConfigDefault().GetValue("ProxyPortFacebook"), port.toStdString());

  // A second opening restores the enabled proxy and enables the edits, and DialogProxy equals what
  // Start used.
  Run(set_Facebook, [&](Dialog& dialog) {
    EXPECT_TRUE(dialog.findChild<QCheckBox*>("chk_Enabled")->isChecked());
    EXPECT_TRUE(dialog.findChild<QLineEdit*>("edt_Host")->isEnabled());
    EXPECT_EQ(dialog.findChild<QLineEdit*>("edt_Port")->text(), port);
    EXPECT_EQ(dialog.DialogProxy(), expected);
    return false;
  });
}

// The marketplace preset fixes the task: one thread, browser digging, depth 1, a 30000 ms time-out
// and an include filter of the site's host and port. The exclude list comes from the URL filter
// config. There is no notice and no login.
TEST_F(BusinessSourceDialogTest, TheMarketplaceTaskIsFixedByItsPreset) {
  config.Config().URLFilter().SetExcludeKeywords({"logout"});
  auto param = Run(set_BaiduB2B, [](Dialog& dialog) {
    EXPECT_EQ(dialog.windowTitle(), "百度爱采购");
    EnterKeywords(dialog, "pumps");
    return true;
  });
  ASSERT_NE(param, nullptr);
  EXPECT_TRUE(messages.Messages().empty()); // no warning, no login
  EXPECT_TRUE(journal.Steps.empty());
  EXPECT_EQ(param->SearchParam().SearchEngineTypes(), TSearchEngineTypes{set_BaiduB2B});
  EXPECT_EQ(param->SearchParam().NetTimeout(), 30000);
  EXPECT_EQ(param->URLFilterParam().ExcludeKeywords(), Strings{"logout"});
  EXPECT_TRUE(param->URLFilterParam().EnabledIncludeKeywords());
  EXPECT_EQ(param->URLFilterParam().IncludeKeywords(), Strings{"127.0.0.1:" + std::to_string(site.Port())});
  EXPECT_EQ(param->DownloadPageParam().ThreadCount(), 1);
  EXPECT_TRUE(param->DownloadPageParam().SimulateBrowserDig());
  EXPECT_TRUE(param->PageAnalyseParam().ExcludeHrefs().empty());
  EXPECT_FALSE(param->PageAnalyseParam().ExtractMore());
  EXPECT_EQ(param->PageAnalyseParam().MaxLinkInPage(), 999999);
  EXPECT_EQ(param->PageAnalyseParam().ScanMaxDepth(), 1);
  EXPECT_EQ(param->PageAnalyseParam().PageAnalyseWhat(), paw_MultiFields);
  EXPECT_TRUE(param->PageAnalyseParam().ResultToCloud());
  EXPECT_EQ(config.Config().ConfigDefault().GetValue("SearchKeywordBaiduB2B"), "pumps");
}

// With debugMode the task searches set_Mock instead of the marketplace, and ResultToCloud is off.
TEST_F(BusinessSourceDialogTest, DebugModeSearchesTheMockAndUploadsNothing) {
  auto param = Run(set_BaiduB2B, [](Dialog& dialog) {
    EnterKeywords(dialog, "pumps");
    return true;
  }, true);
  ASSERT_NE(param, nullptr);
  EXPECT_EQ(param->SearchParam().SearchEngineTypes(), TSearchEngineTypes{set_Mock});
  EXPECT_FALSE(param->PageAnalyseParam().ResultToCloud());
}

// The stopped server leaves a port that nothing listens on; using it as the proxy makes the
// network check fail. Checks run in order: keywords, then proxy input (the frame's info message
// followed by an error), then the network. Each refusal keeps the dialog open on the named tab,
// attempts no login and writes no config file.
TEST_F(BusinessSourceDialogTest, RefusedStartsInTheirOrder) {
  TFixtureServer closed;
  const std::string closedOrigin = closed.BaseURL();
  closed.Stop();
  struct TCase {
    const char* what;
    std::function<void(Dialog&)> enter;
    TMessageRecorder::TMessages messages;
    Strings steps;
    const char* tab;
  };
  const std::vector<TCase> cases = {
      {"blank keywords", [](Dialog& d) { EnterKeywords(d, " \n "); }, {{"error", "搜索关键词不能为空."}}, {}, "ts_Keywords"},
      {"host name as proxy",
       [](Dialog& d) {
         EnterKeywords(d, "pumps");
         EnterProxy(d, true, "proxy.example.com", "8080");
       },
       {{"info", "IP地址录入错误：proxy.example.com"}, {"error", "代理服务器录入错误"}},
       {},
       "ts_Net"},
      {"port out of range",
       [](Dialog& d) {
         EnterKeywords(d, "pumps");
         EnterProxy(d, true, "127.0.0.1", "70000");
       },
       {{"info", "端口录入错误：70000"}, {"error", "代理服务器录入错误"}},
       {},
       "ts_Net"},
      {"network down",
       [&](Dialog& d) {
         EnterKeywords(d, "pumps");
         // The port is the part of the stopped server's base URL after its last colon.
         EnterProxy(d, true, "127.0.0.1", QString::fromStdString(closedOrigin.substr(closedOrigin.rfind(':') + 1)));
       },
       {{"info", "无法访问 " + site.BaseURL() + "/，请检查网络是否正常，是否需要设置代理服务器。"}},
       {},
       "ts_Keywords"},
  };
  for (const TCase& c : cases) {
    messages.Clear();
    journal.Steps.clear();
    EXPECT_EQ(Run(set_Facebook, [&](Dialog& d) {
                // Clearing here drops the risk notice from opening, so only the refusal's messages
                // are compared.
                messages.Clear(); // the warning shown on opening
                c.enter(d);
                return true;
              }),
              nullptr)
        << c.what;
    EXPECT_TRUE(stayedOpen) << c.what;
    EXPECT_EQ(currentTab, c.tab) << c.what;
    EXPECT_EQ(messages.Messages(), c.messages) << c.what;
    EXPECT_EQ(journal.Steps, c.steps) << c.what; // no login attempted
    EXPECT_FALSE(std::filesystem::exists(config.ConfigFile())) << c.what;
  }
}

// A cancelled login gives null, leaves the dialog open and ends with an info message. The
// journal's third step is still "images off", and no config file is written.
TEST_F(BusinessSourceDialogTest, FailedLoginCreatesNothingButImagesStayOff) {
  loginResult = ar_Cancel;
  EXPECT_EQ(Run(set_Facebook, [](Dialog& dialog) {
              EnterKeywords(dialog, "shoes");
              return true;
            }),
            nullptr);
  EXPECT_TRUE(stayedOpen);
  EXPECT_EQ(messages.Messages().back(), (TMessageRecorder::TMessage{"info", "登录失败，无法完成抓取。"}));
  EXPECT_EQ(journal.Steps.at(2), "images off");
  EXPECT_FALSE(std::filesystem::exists(config.ConfigFile()));
}

// Clearing the browser cache clears browser data and changes the user agent in memory; the saved
// file's bytes stay as they were.
TEST_F(BusinessSourceDialogTest, ClearingTheCacheDrawsANewUserAgentWithoutSaving) {
  config.Config().Save();
  const std::string before = ReadFileBytes(config.ConfigFile());
  const std::string agent = config.Config().ConfigDefault().UserAgent();
  Run(set_Facebook, [](Dialog& dialog) {
    dialog.findChild<QPushButton*>("btn_ClearBrowserCache")->click();
    return false;
  });
  EXPECT_EQ(journal.Steps, Strings{"clear"});
  EXPECT_NE(config.Config().ConfigDefault().UserAgent(), agent);
  EXPECT_EQ(ReadFileBytes(config.ConfigFile()), before);
}

// Testing the proxy opens the visible browser on the site root with the current agent and the
// typed proxy, without pressing Start.
TEST_F(BusinessSourceDialogTest, TestProxyOpensTheBrowserOnTheCheckAddress) {
  const std::string agent = config.Config().ConfigDefault().UserAgent();
  Run(set_BaiduB2B, [](Dialog& dialog) {
    EnterProxy(dialog, true, "10.1.2.3", "3128");
    dialog.findChild<QPushButton*>("btn_TestProxy")->click();
    return false;
  });
  EXPECT_EQ(journal.Steps, Strings{"browser " + site.BaseURL() + "/ " + agent + " 10.1.2.3:3128"});
}

// An empty remembered enabled flag makes the dialog ignore the remembered proxy: the box stays
// unchecked and the host falls back to 127.0.0.1. The keywords, stored with CRLF, still load.
TEST_F(BusinessSourceDialogTest, MalformedRememberedProxyIsIgnored) {
  TConfigDefault& stored = config.Config().ConfigDefault();
  stored.SetValue("SearchKeywordBaiduB2B", "a\r\nb");
  stored.SetValue("ProxyEnabledBaiduB2B", "");
  stored.SetValue("ProxyHostBaiduB2B", "10.0.0.1");
  stored.SetValue("ProxyPortBaiduB2B", "81");
  Run(set_BaiduB2B, [](Dialog& dialog) {
    EXPECT_EQ(UIMemo::GetMemoLines(*dialog.findChild<QPlainTextEdit*>("mem_Keywords")), (Strings{"a", "b"}));
    EXPECT_FALSE(dialog.findChild<QCheckBox*>("chk_Enabled")->isChecked());
    EXPECT_EQ(dialog.findChild<QLineEdit*>("edt_Host")->text(), "127.0.0.1");
    return false;
  });
}

} // namespace
