/*
 * Exercises the settings dialog and the about box through their widgets, found by object name.
 * Each settings test gets a fresh temporary folder holding a default exclude-keyword resource and
 * a config manager loaded from config.json there. Load re-reads that file, so a test can check
 * what the dialog wrote back. The scripted message-box scope records any box the dialog raises
 * instead of showing it. The about-box tests check the flags text, the version label filled in on
 * show, the homepage link routed through a replaceable URL launcher, and the crash-reporter flag.
 */
#include <gtest/gtest.h>

#include <QCheckBox>
#include <QLabel>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QSpinBox>
#include <QTabWidget>
#include <filesystem>

#include "About.h"
#include "Config.Manager.h"
#include "Config.UI.h"
#include "Project.Init.h"
#include "Pub.Func.h"
#include "UiTestSupport.h"
#include "Utils.App.h"
#include "Utils.CrashReport.h"

namespace {

class ConfigDialogTest : public ::testing::Test {
protected:
  // Writes the default exclude list that the URL filter falls back on when its stored list is
  // empty; the CRLF line ends are expected to come out of the memo as "login\n.jpg".
  void SetUp() override {
    TestQtApp();
    std::filesystem::create_directories(Dir.Path() / "res" / "config");
    WriteFileBytes(Dir.Path() / "res" / "config" / "DefaultExcludeKeywordsInURL.cfg", "\xEF\xBB\xBF" "login\r\n.jpg\r\n");
    Config = Load();
  }
  // Builds a new manager from the file on disk on each call, so tests compare what was saved
  // rather than the in-memory Config; each new manager needs the resource folder set again.
  std::unique_ptr<TConfigManager> Load() const {
    auto config = TConfigManager::CreateFromFile(FileName());
    config->URLFilter().SetResourceDir((Dir.Path() / "res").string());
    return config;
  }
  std::string FileName() const { return (Dir.Path() / "config.json").string(); }
  // Records a non-fatal failure that names the object when no child of type T has that object
  // name.
  template <class T> static T* Child(QWidget& dialog, const char* name) {
    T* child = dialog.findChild<T*>(name);
    EXPECT_NE(child, nullptr) << name;
    return child;
  }

  TTempDir Dir;
  std::unique_ptr<TConfigManager> Config;
  // Collects the message boxes raised while the fixture lives; tests read Boxes->Calls() to see
  // which were shown.
  TScriptedBoxesScope Boxes;
};

// Preset values (ExtractMore on, time-out 45) must already be in the controls once the dialog is
// constructed, with no show needed.
TEST_F(ConfigDialogTest, ShowsTheSettingsOnTwoPagesTheFilterPageFirst) {
  Config->ConfigNormal().SetExtractMore(true);
  Config->ConfigNormal().SetNetTimeOut(45);
  Tfrm_Config dialog(*Config, nullptr);
  EXPECT_EQ(dialog.windowTitle(), "设置");
  auto* pages = Child<QTabWidget>(dialog, "PageControl");
  ASSERT_EQ(pages->count(), 2);
  EXPECT_EQ(pages->currentIndex(), 0);
  EXPECT_EQ(pages->tabText(0), "网址过滤");
  EXPECT_EQ(pages->tabText(1), "通用");
  EXPECT_EQ(Child<QCheckBox>(dialog, "chk_SimulateBrowserDig")->text(), "模拟浏览器抓取（抓取成功率高，速度慢）");
  EXPECT_EQ(Child<QCheckBox>(dialog, "chk_ExtractMore")->text(), "获取更多邮件地址（将HTML标签合并后获取，可能会获得错误的网址）");
  EXPECT_EQ(Child<QCheckBox>(dialog, "chk_ViewLogDetails")->text(), "显示日志详情（数据量大容易造成界面卡顿）");
  EXPECT_EQ(Child<QLabel>(dialog, "lbl_NetTimeOut")->text(), "网络超时，单位：秒。");
  EXPECT_EQ(Child<QPushButton>(dialog, "btn_OK")->text(), "确定");
  EXPECT_FALSE(Child<QCheckBox>(dialog, "chk_SimulateBrowserDig")->isChecked());
  EXPECT_TRUE(Child<QCheckBox>(dialog, "chk_ExtractMore")->isChecked());
  EXPECT_EQ(Child<QSpinBox>(dialog, "se_NetTimeOut")->value(), 45);
  // An empty exclude list shows the default list.
  EXPECT_EQ(Child<QPlainTextEdit>(dialog, "mem_URLFilter")->toPlainText(), "login\n.jpg");
}

// The file is removed after saving, so its reappearance shows that closing by the title bar writes
// the config; identical bytes and the stored list {"a","","b"}, empty middle entry included, show
// that nothing changed.
TEST_F(ConfigDialogTest, ClosingWithoutChangesWritesTheSameFileAgain) {
  Config->URLFilter().SetExcludeKeywords({"a", "", "b"});
  Config->ConfigNormal().SetViewLogDetails(true);
  Config->Save();
  const std::string before = ReadFileBytes(FileName());
  std::filesystem::remove(FileName());
  {
    Tfrm_Config dialog(*Config, nullptr);
    dialog.show();
    dialog.close(); // the title-bar button
  }
  EXPECT_EQ(ReadFileBytes(FileName()), before);
  EXPECT_EQ(Load()->URLFilter().StoredExcludeKeywords(), (std::vector<std::string>{"a", "", "b"}));
}

// The spin box keeps values within 5..300: 4 becomes 5, 301 becomes 300, and in-range values stay.
// The last value set, 120, is what OK saves. The memo text "x\n\ny\n" is stored as {"x","","y"}:
// the inner blank line survives and the trailing newline adds no entry. ExtractMore is never
// touched and stays false.
TEST_F(ConfigDialogTest, OkStoresEveryValueAndTheTimeOutStaysWithinItsRange) {
  {
    Tfrm_Config dialog(*Config, nullptr);
    auto* spin = Child<QSpinBox>(dialog, "se_NetTimeOut");
    const struct {
      int typed, kept;
    } cases[] = {{4, 5}, {301, 300}, {5, 5}, {300, 300}, {120, 120}};
    for (const auto& c : cases) {
      spin->setValue(c.typed);
      EXPECT_EQ(spin->value(), c.kept) << c.typed;
    }
    Child<QCheckBox>(dialog, "chk_SimulateBrowserDig")->setChecked(true);
    Child<QCheckBox>(dialog, "chk_ViewLogDetails")->setChecked(true);
    Child<QPlainTextEdit>(dialog, "mem_URLFilter")->setPlainText("x\n\ny\n");
    Child<QPushButton>(dialog, "btn_OK")->click();
    EXPECT_EQ(dialog.result(), QDialog::Accepted);
  }
  const auto saved = Load();
  EXPECT_TRUE(saved->ConfigNormal().SimulateBrowserDig());
  EXPECT_FALSE(saved->ConfigNormal().ExtractMore());
  EXPECT_TRUE(saved->ConfigNormal().ViewLogDetails());
  EXPECT_EQ(saved->ConfigNormal().NetTimeOut(), 120);
  EXPECT_EQ(saved->URLFilter().StoredExcludeKeywords(), (std::vector<std::string>{"x", "", "y"}));
  // A successful save raises no message box.
  EXPECT_TRUE(Boxes->Calls().empty());
}

// Clearing the memo and rejecting still writes the config. The stored list is then empty, and a
// new dialog on the same manager shows the default list from the resource file again.
TEST_F(ConfigDialogTest, AnEmptyListIsStoredEmptyAndTheDefaultsComeBackNextTime) {
  Config->URLFilter().SetExcludeKeywords({"old"});
  {
    Tfrm_Config dialog(*Config, nullptr);
    Child<QPlainTextEdit>(dialog, "mem_URLFilter")->clear();
    dialog.reject();
  }
  EXPECT_TRUE(Load()->URLFilter().StoredExcludeKeywords().empty());
  Tfrm_Config again(*Config, nullptr);
  EXPECT_EQ(Child<QPlainTextEdit>(again, "mem_URLFilter")->toPlainText(), "login\n.jpg");
}

// The config path lies in a folder that does not exist, so the save on accept fails; exactly one
// error box is expected, and the dialog hides anyway.
TEST_F(ConfigDialogTest, AFailedSaveIsReportedAndTheDialogStillCloses) {
  auto config = TConfigManager::CreateFromFile((Dir.Path() / "missing" / "config.json").string());
  Tfrm_Config dialog(*config, nullptr);
  dialog.show();
  dialog.accept();
  EXPECT_FALSE(dialog.isVisible());
  const auto calls = Boxes->Calls();
  ASSERT_EQ(calls.size(), 1u);
  EXPECT_EQ(calls[0].Kind, TScriptedMessageBoxes::mkError);
}

class AboutBoxTest : public ::testing::Test {
protected:
  void SetUp() override { TestQtApp(); }
};

// FlagsText adds one word per set switch, each led by a space, always in the order Debug, Log, El;
// all switches off give an empty string.
TEST_F(AboutBoxTest, FlagsFollowTheSwitchesInTheirOrder) {
  const struct {
    TAboutForm::TSwitches switches;
    const char* flags;
  } cases[] = {
      {{false, false, false}, ""},
      {{false, true, false}, " Log"},
      {{true, true, false}, " Debug Log"},
      {{true, false, true}, " Debug El"},
      {{true, true, true}, " Debug Log El"},
  };
  for (const auto& c : cases)
    EXPECT_EQ(TAboutForm::FlagsText(c.switches), c.flags);
}

// Before show, the version label holds its placeholder text; showing fills in the build version
// and the flags of the running program. The launcher is replaced so that activating the homepage
// link records the URL instead of opening it, then reset to empty. The URL reaching it is
// DefaultHomepage.
TEST_F(AboutBoxTest, ShowsTheVersionAndOpensTheHomepage) {
  TAboutForm about;
  EXPECT_EQ(about.windowTitle(), "关于varaze软件");
  EXPECT_EQ(about.findChild<QLabel*>("labTitle")->text(), "varaze");
  EXPECT_EQ(about.findChild<QLabel*>("labTitle")->font().pixelSize(), 20);
  EXPECT_TRUE(about.findChild<QLabel*>("labTitle")->font().bold());
  EXPECT_EQ(about.findChild<QLabel*>("labVer")->text(), "Version Beta.");
  EXPECT_EQ(about.findChild<QPushButton*>("OKButton")->text(), "关闭");
  about.show();
  EXPECT_EQ(about.findChild<QLabel*>("labVer")->text(), QString::fromUtf8("版本：Build ") + QString::fromStdString(TQoroApp::GetVersion()));
  EXPECT_EQ(about.findChild<QLabel*>("lab_more")->text(), TAboutForm::FlagsText(TAboutForm::CurrentSwitches()));

  std::vector<std::string> opened;
  PubFunc::SetURLLauncher([&](const std::string& url) {
    opened.push_back(url);
    return true;
  });
  emit about.findChild<QLabel*>("labHomepage")->linkActivated(QString::fromStdString(TAboutForm::Homepage()));
  PubFunc::SetURLLauncher({});
  EXPECT_EQ(opened, std::vector<std::string>{TAboutForm::DefaultHomepage});
  about.findChild<QPushButton*>("OKButton")->click();
  EXPECT_FALSE(about.isVisible());
}

// The start-up installs the crash reporter; from then on the about box says so. (The reporter stays for
// the rest of this test program, its reports in the build folder.)
TEST_F(AboutBoxTest, ShowsTheCrashReporterOnceTheStartUpInstalledIt) {
  // ReportFileName is expected to be the given folder joined with the program name and
  // ".crash.log".
  const std::string folder = std::string(QORO_TEST_BINARY_DIR) + "/tests_ui-crash-reports";
  InstallCrashReporter(folder, "tests_ui");
  EXPECT_EQ(TCrashReport::ReportFileName(), folder + "/tests_ui.crash.log");
  TAboutForm about;
  about.show();
  // Only the trailing " El" is checked, so the other switches' words may vary.
  EXPECT_TRUE(about.findChild<QLabel*>("lab_more")->text().endsWith(" El")) << about.findChild<QLabel*>("lab_more")->text().toStdString();
  about.close();
}

} // namespace
