#include <gtest/gtest.h>

#include <QCheckBox>
#include <QListWidget>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QSpinBox>
#include <QTabWidget>

#include "FrmSearchEngineParam.h"
#include "UI.Memo.h"
#include "TaskDialogs.TestSupport.h"

namespace {

using Dialog = Tfrm_SearchEngineParam;
using Strings = std::vector<std::string>;

// What the user enters; an empty optional leaves the control as the dialog shows it.
struct TInput {
  std::optional<QString> Keywords = {};
  std::optional<QStringList> Engines = {}; // captions to check (every other one unchecked)
  std::optional<int> Depth = {};
  std::optional<int> Threads = {};
  std::optional<int> MaxLinks = {};
  std::optional<bool> LinkKeywordsOn = {};
  std::optional<QString> LinkKeywords = {};
};

void Enter(Dialog& dialog, const TInput& input) {
  if (input.Keywords)
    dialog.findChild<QPlainTextEdit*>("mem_Keywords")->setPlainText(*input.Keywords);
  if (input.Engines) {
    auto* list = dialog.findChild<QListWidget*>("lst_SearchEngine");
    for (int i = 0; i < list->count(); ++i)
      list->item(i)->setCheckState(input.Engines->contains(list->item(i)->text()) ? Qt::Checked : Qt::Unchecked);
  }
  if (input.Depth)
    dialog.findChild<QSpinBox*>("Spin_Depth")->setValue(*input.Depth);
  if (input.Threads)
    dialog.findChild<QSpinBox*>("Spin_Threads")->setValue(*input.Threads);
  if (input.MaxLinks)
    dialog.findChild<QSpinBox*>("Spin_MaxLinksInPage")->setValue(*input.MaxLinks);
  if (input.LinkKeywordsOn)
    dialog.findChild<QCheckBox*>("chk_LinkIncludeKeywords")->setChecked(*input.LinkKeywordsOn);
  if (input.LinkKeywords)
    dialog.findChild<QPlainTextEdit*>("mem_LinkIncludeKeywords")->setPlainText(*input.LinkKeywords);
}

QStringList CheckedCaptions(Dialog& dialog) {
  QStringList captions;
  auto* list = dialog.findChild<QListWidget*>("lst_SearchEngine");
  for (int i = 0; i < list->count(); ++i)
    if (list->item(i)->checkState() == Qt::Checked)
      captions << list->item(i)->text();
  return captions;
}

class SearchParamDialogTest : public ::testing::Test, private TQtAppFirst {
protected:
  // Opens a dialog, enters input, presses Start (and closes the dialog when Start left it open).
  std::unique_ptr<TSearchEngineTaskRunParam> Run(const TInput& input, bool debugMode = false) {
    bool started = false;
    TModalDriver<Dialog> driver([&](Dialog& dialog) {
      if (!started) {
        Enter(dialog, input);
        started = true;
        dialog.findChild<QPushButton*>("btn_Start")->click();
        return false;
      }
      stayedOpen = dialog.isVisible();
      dialog.reject();
      return true;
    });
    stayedOpen = false;
    return NewSearchEngineRunParam(nullptr, debugMode);
  }

  TConfigFixture config;
  TMessageRecorder messages;
  bool stayedOpen = false;
};

TEST_F(SearchParamDialogTest, ShowsTheFiveGeneralEnginesAndTheConfiguredDefaults) {
  config.Config().ConfigDefault().SetSearchEngineTypes("Baidu Sogou Mock");
  config.Config().ConfigDefault().SetSearchEngineDepth(3);
  config.Config().ConfigDefault().SetSearchEngineThreadCount(7);
  config.Config().ConfigDefault().SetSearchEngineMaxLinkInPage(5000);
  Dialog dialog(nullptr, false);
  auto* list = dialog.findChild<QListWidget*>("lst_SearchEngine");
  ASSERT_EQ(list->count(), 5);
  EXPECT_EQ(list->item(0)->text(), "必应国际");
  EXPECT_EQ(list->item(1)->text(), "必应国内");
  EXPECT_EQ(list->item(2)->text(), "百度");
  EXPECT_EQ(list->item(3)->text(), "搜狗");
  EXPECT_EQ(list->item(4)->text(), "360搜索");
  EXPECT_EQ(CheckedCaptions(dialog), (QStringList{"百度", "搜狗"}));
  EXPECT_EQ(dialog.findChild<QSpinBox*>("Spin_Depth")->value(), 3);
  EXPECT_EQ(dialog.findChild<QSpinBox*>("Spin_Threads")->value(), 7);
  EXPECT_EQ(dialog.findChild<QSpinBox*>("Spin_MaxLinksInPage")->value(), 5000);
  EXPECT_FALSE(dialog.findChild<QPlainTextEdit*>("mem_LinkIncludeKeywords")->isEnabled());
  EXPECT_EQ(dialog.windowTitle(), "搜索引擎参数");
  auto* tabs = dialog.findChild<QTabWidget*>("PageControl");
  EXPECT_EQ(tabs->currentIndex(), 0);
  EXPECT_EQ(tabs->tabText(0), "搜索关键词");
  EXPECT_EQ(tabs->tabText(3), "过滤器");
}

TEST_F(SearchParamDialogTest, StartBuildsTheRunParameters) {
  config.Config().ConfigNormal().SetNetTimeOut(30);
  config.Config().ConfigNormal().SetSimulateBrowserDig(true);
  config.Config().ConfigNormal().SetExtractMore(true);
  config.Config().URLFilter().SetExcludeKeywords({"facebook", "twitter"});
  struct TCase {
    int depth;
    int scanDepth;
  };
  for (const TCase c : {TCase{1, 0}, TCase{10, 9}}) {
    auto param = Run({.Keywords = "word\n\n  second  \nword\n", .Engines = QStringList{"必应国际", "百度"}, .Depth = c.depth,
                      .Threads = 6, .MaxLinks = 20000, .LinkKeywordsOn = true, .LinkKeywords = " contact \n\nabout"});
    ASSERT_NE(param, nullptr) << c.depth;
    EXPECT_EQ(param->SearchParam().Keywords(), (Strings{"word", "second", "word"}));
    EXPECT_EQ(param->SearchParam().SearchEngineTypes(), (TSearchEngineTypes{set_Bing, set_Baidu}));
    EXPECT_EQ(param->SearchParam().NetTimeout(), 30000);
    EXPECT_EQ(param->SearchParam().UserAgent(), TConfigDefault::DefaultUserAgent);
    EXPECT_EQ(param->SearchParam().NetProxy(), TNetProxyItem());
    EXPECT_EQ(param->URLFilterParam().ExcludeKeywords(), (Strings{"facebook", "twitter"}));
    EXPECT_TRUE(param->URLFilterParam().EnabledIncludeKeywords());
    EXPECT_EQ(param->URLFilterParam().IncludeKeywords(), (Strings{"contact", "about"}));
    EXPECT_EQ(param->DownloadPageParam().ThreadCount(), 6);
    EXPECT_TRUE(param->DownloadPageParam().SimulateBrowserDig());
    EXPECT_EQ(param->DownloadPageParam().NetTimeOut(), 30000);
    EXPECT_EQ(param->DownloadPageParam().UserAgent(), TConfigDefault::DefaultUserAgent);
    EXPECT_EQ(param->PageAnalyseParam().ExcludeHrefs(), Strings{"\\.pdf$"});
    EXPECT_EQ(param->PageAnalyseParam().ScanMaxDepth(), c.scanDepth);
    EXPECT_TRUE(param->PageAnalyseParam().ExtractMore());
    EXPECT_EQ(param->PageAnalyseParam().MaxLinkInPage(), 20000);
    EXPECT_EQ(param->PageAnalyseParam().PageAnalyseWhat(), paw_OnlyEmails);
    EXPECT_FALSE(param->PageAnalyseParam().ResultToCloud());
  }
  EXPECT_TRUE(messages.Messages().empty());
}

TEST_F(SearchParamDialogTest, DebugModeSearchesWithTheMockWhileRememberingTheChoice) {
  auto param = Run({.Keywords = "shoes", .Engines = QStringList{"必应国际"}}, true);
  ASSERT_NE(param, nullptr);
  EXPECT_EQ(param->SearchParam().SearchEngineTypes(), TSearchEngineTypes{set_Mock});
  EXPECT_EQ(config.Config().ConfigDefault().SearchEngineTypes(), "Bing");
}

TEST_F(SearchParamDialogTest, RefusedStartsKeepTheDialogOpenAndReturnNothing) {
  struct TCase {
    const char* what;
    TInput input;
    TMessageRecorder::TMessage message;
  };
  const TCase cases[] = {
      {"blank keywords", {.Keywords = "  \n\n \t\n", .Engines = QStringList{"百度"}}, {"info", "搜索关键词不能为空."}},
      {"no engine", {.Keywords = "shoes", .Engines = QStringList{}}, {"info", "没有选择搜索引擎."}},
  };
  for (const TCase& c : cases) {
    messages.Clear();
    EXPECT_EQ(Run(c.input), nullptr) << c.what;
    EXPECT_TRUE(stayedOpen) << c.what;
    EXPECT_EQ(messages.Messages(), TMessageRecorder::TMessages{c.message}) << c.what;
  }
}

TEST_F(SearchParamDialogTest, MissingHrefPatternFileLeavesNoHalfBuiltResult) {
  std::filesystem::remove(config.ExcludeHrefsFile());
  EXPECT_EQ(Run({.Keywords = "shoes", .Engines = QStringList{"百度"}}), nullptr);
  EXPECT_TRUE(stayedOpen);
  ASSERT_EQ(messages.Messages().size(), 1u);
  EXPECT_EQ(messages.Messages()[0].Kind, "error");
  EXPECT_NE(messages.Messages()[0].Text.find("Can not found file config\\ExcludeHrefs.cfg"), std::string::npos)
      << messages.Messages()[0].Text;
  EXPECT_FALSE(std::filesystem::exists(config.ConfigFile())); // nothing saved
}

TEST_F(SearchParamDialogTest, StartRemembersTheChoicesForTheNextDialog) {
  const QString linkKeywords = " contact \n\n about us\n";
  ASSERT_NE(Run({.Keywords = "shoes", .Engines = QStringList{"必应国内", "360搜索"}, .Depth = 4, .Threads = 2, .MaxLinks = 800,
                 .LinkKeywordsOn = true, .LinkKeywords = linkKeywords}),
            nullptr);
  EXPECT_EQ(config.Config().URLFilter().StoredLinkIncludeKeywords(), (Strings{" contact ", "", " about us"}));
  EXPECT_EQ(config.Config().ConfigDefault().SearchEngineTypes(), "BingCN So");
  config.Reload(); // as after a restart
  Dialog next(nullptr, false);
  EXPECT_EQ(CheckedCaptions(next), (QStringList{"必应国内", "360搜索"}));
  EXPECT_EQ(next.findChild<QSpinBox*>("Spin_Depth")->value(), 4);
  EXPECT_EQ(next.findChild<QSpinBox*>("Spin_Threads")->value(), 2);
  EXPECT_EQ(next.findChild<QSpinBox*>("Spin_MaxLinksInPage")->value(), 800);
  EXPECT_TRUE(next.findChild<QCheckBox*>("chk_LinkIncludeKeywords")->isChecked());
  EXPECT_TRUE(next.findChild<QPlainTextEdit*>("mem_LinkIncludeKeywords")->isEnabled());
  EXPECT_EQ(UIMemo::GetMemoLines(*next.findChild<QPlainTextEdit*>("mem_LinkIncludeKeywords")), (Strings{" contact ", "", " about us"}));
}

TEST_F(SearchParamDialogTest, ExistingParametersAreShown) {
  TSearchEngineTaskRunParam shown;
  shown.SearchParam().SetKeywords({"a", "b"});
  shown.PageAnalyseParam().SetScanMaxDepth(4);
  shown.PageAnalyseParam().SetMaxLinkInPage(1234);
  shown.DownloadPageParam().SetThreadCount(9);
  TModalDriver<Dialog> driver([&](Dialog& dialog) {
    EXPECT_EQ(dialog.findChild<QPlainTextEdit*>("mem_Keywords")->toPlainText(), "a\nb");
    EXPECT_EQ(dialog.findChild<QSpinBox*>("Spin_Depth")->value(), 5);
    EXPECT_EQ(dialog.findChild<QSpinBox*>("Spin_Threads")->value(), 9);
    EXPECT_EQ(dialog.findChild<QSpinBox*>("Spin_MaxLinksInPage")->value(), 1234);
    dialog.reject();
    return true;
  });
  Dialog dialog(nullptr, false);
  EXPECT_EQ(dialog.GetTaskRunParam(&shown), nullptr);
}

} // namespace
