/*
 * Tests of the site-scan parameter dialog, driven as a user would drive it: a modal driver fills
 * the dialog's widgets and presses Start, and the run parameters that ShowFromURLParamDialog
 * returns are checked against the entries and the configuration fixture. Run answers the dialog's
 * first appearance with the entries and a Start click; any later call of the driver records
 * whether the dialog stayed open and rejects it, so a refused Start gives a null result. Errors
 * are compared as the recorded messages.
 */
#include <gtest/gtest.h>

#include <QCheckBox>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QSpinBox>
#include <QTabWidget>

#include "FrmFromURLParam.h"
#include "TaskDialogs.TestSupport.h"
#include "UI.Memo.h"
#include "frmFromURLCreator.h"

namespace {

using Dialog = Tfrm_FromURLParam;
using Strings = std::vector<std::string>;

class SiteScanParamDialogTest : public ::testing::Test, private TQtAppFirst {
protected:
  // Opens the dialog, lets enter act on it, presses Start, and closes the dialog when Start left it open.
  std::unique_ptr<TFromURLTaskRunParam> Run(const std::function<void(Dialog&)>& enter) {
    // The driver can be called again after the Start click; this flag makes only the first call
    // enter values and press Start.
    bool started = false;
    stayedOpen = false;
    TModalDriver<Dialog> driver([&](Dialog& dialog) {
      if (!started) {
        started = true;
        enter(dialog);
        dialog.findChild<QPushButton*>("btn_Start")->click();
        return false;
      }
      // This call comes only when the dialog is still up after Start, so stayedOpen marks a
      // refused Start and the reject makes Run return null.
      stayedOpen = dialog.isVisible();
      dialog.reject();
      return true;
    });
    return ShowFromURLParamDialog(nullptr, nullptr);
  }
  static QPlainTextEdit& URLs(Dialog& dialog) { return *dialog.findChild<QPlainTextEdit*>("mem_URLs"); }

  TConfigFixture config;
  TMessageRecorder messages;
  bool stayedOpen = false;
};

// Worked example: the URL text "a\n\n b \n" gives {"a", "", " b "}, with the inner blank line and
// spaces kept and the final newline dropped, while include keywords "x\n\n y " give {"x", "y"},
// trimmed and without blanks. The configured timeout of 15 is stored as 15000, and a depth spin of
// 1 is stored as ScanMaxDepth 0.
TEST_F(SiteScanParamDialogTest, StartBuildsTheRunParameters) {
  config.Config().ConfigNormal().SetNetTimeOut(15);
  config.Config().ConfigNormal().SetExtractMore(true);
  config.Config().URLFilter().SetExcludeKeywords({"logout"});
  auto param = Run([](Dialog& dialog) {
    URLs(dialog).setPlainText("a\n\n b \n");
    dialog.findChild<QCheckBox*>("chk_IncludeKeywords")->setChecked(true);
    dialog.findChild<QPlainTextEdit*>("mem_URLIncludeFilter")->setPlainText("x\n\n y ");
    dialog.findChild<QSpinBox*>("Spin_Depth")->setValue(1);
    dialog.findChild<QSpinBox*>("Spin_Delay")->setValue(7);
    dialog.findChild<QSpinBox*>("Spin_Threads")->setValue(2);
  });
  ASSERT_NE(param, nullptr);
  EXPECT_EQ(param->InitURLs(), (Strings{"a", "", " b "}));
  EXPECT_EQ(param->CurrentLine(), 0);
  EXPECT_EQ(param->URLFilterParam().ExcludeKeywords(), Strings{"logout"});
  EXPECT_TRUE(param->URLFilterParam().EnabledIncludeKeywords());
  EXPECT_EQ(param->URLFilterParam().IncludeKeywords(), (Strings{"x", "y"}));
  EXPECT_EQ(param->DownloadPageParam().Delay(), 7);
  EXPECT_EQ(param->DownloadPageParam().ThreadCount(), 2);
  EXPECT_FALSE(param->DownloadPageParam().SimulateBrowserDig());
  EXPECT_EQ(param->DownloadPageParam().NetTimeOut(), 15000);
  EXPECT_EQ(param->PageAnalyseParam().ExcludeHrefs(), Strings{"\\.pdf$"});
  EXPECT_EQ(param->PageAnalyseParam().ScanMaxDepth(), 0);
  EXPECT_TRUE(param->PageAnalyseParam().ExtractMore());
  EXPECT_EQ(param->PageAnalyseParam().MaxLinkInPage(), 20000);
  EXPECT_TRUE(messages.Messages().empty());
}

// A single newline still counts as one empty start URL; an untouched memo is refused with a
// message and the dialog stays open.
TEST_F(SiteScanParamDialogTest, OneEmptyLinePassesButNoLineIsRefused) {
  auto param = Run([](Dialog& dialog) { URLs(dialog).setPlainText("\n"); });
  ASSERT_NE(param, nullptr);
  EXPECT_EQ(param->InitURLs(), Strings{""});

  EXPECT_EQ(Run([](Dialog&) {}), nullptr);
  EXPECT_TRUE(stayedOpen);
  EXPECT_EQ(messages.Messages(), (TMessageRecorder::TMessages{{"error", "需要录入网址."}}));
}

// Rejecting without Start returns null and writes no configuration file, even with a URL entered.
TEST_F(SiteScanParamDialogTest, ClosingTheDialogGivesNothingAndSavesNothing) {
  TModalDriver<Dialog> driver([](Dialog& dialog) {
    URLs(dialog).setPlainText("http://a.com");
    dialog.reject();
    return true;
  });
  EXPECT_EQ(ShowFromURLParamDialog(nullptr, nullptr), nullptr);
  EXPECT_FALSE(std::filesystem::exists(config.ConfigFile()));
}

// A fresh dialog shows depth 10, delay 3 and 4 workers. After a run with 9999, 0 and 1 and a
// reload, depth and delay come back as entered, but the worker count is back at 4.
TEST_F(SiteScanParamDialogTest, DepthAndDelayPersistAcrossRestartsWorkersStartAtFour) {
  {
    Dialog first;
    EXPECT_EQ(first.findChild<QSpinBox*>("Spin_Depth")->value(), 10);
    EXPECT_EQ(first.findChild<QSpinBox*>("Spin_Delay")->value(), 3);
    EXPECT_EQ(first.findChild<QSpinBox*>("Spin_Threads")->value(), 4);
    EXPECT_EQ(first.findChild<QTabWidget*>("PageControl")->currentIndex(), 0);
  }
  ASSERT_NE(Run([](Dialog& dialog) {
              URLs(dialog).setPlainText("http://a.com");
              dialog.findChild<QSpinBox*>("Spin_Depth")->setValue(9999);
              dialog.findChild<QSpinBox*>("Spin_Delay")->setValue(0);
              dialog.findChild<QSpinBox*>("Spin_Threads")->setValue(1);
            }),
            nullptr);
  config.Reload();
  Dialog next;
  EXPECT_EQ(next.findChild<QSpinBox*>("Spin_Depth")->value(), 9999);
  EXPECT_EQ(next.findChild<QSpinBox*>("Spin_Delay")->value(), 0);
  EXPECT_EQ(next.findChild<QSpinBox*>("Spin_Threads")->value(), 4);
}

// Without the exclude-hrefs pattern file, Start reports one error, keeps the dialog open and saves
// no configuration.
TEST_F(SiteScanParamDialogTest, MissingHrefPatternFileIsAnErrorAndNothingIsSaved) {
  std::filesystem::remove(config.ExcludeHrefsFile());
  EXPECT_EQ(Run([](Dialog& dialog) { URLs(dialog).setPlainText("http://a.com"); }), nullptr);
  EXPECT_TRUE(stayedOpen);
  ASSERT_EQ(messages.Messages().size(), 1u);
  EXPECT_EQ(messages.Messages()[0].Kind, "error");
  EXPECT_FALSE(std::filesystem::exists(config.ConfigFile()));
}

// Each generator click appends the pattern's expansion, p1 and p2 for an end of 2, after the lines
// already there, so two clicks give the first URL plus p1, p2, p1, p2.
TEST_F(SiteScanParamDialogTest, GeneratedURLsAreAppendedEachTime) {
  int generated = 0;
  // Answers the generator whenever the parameter dialog opens it.
  TModalDriver<Tfrm_FromURLCreator> generator([&](Tfrm_FromURLCreator& creator) {
    creator.findChild<QLineEdit*>("edt_URL")->setText("http://a.com/p%d");
    creator.findChild<QSpinBox*>("spn_End")->setValue(2);
    creator.findChild<QPushButton*>("btn_Creator")->click();
    ++generated;
    return false;
  });
  auto param = Run([&](Dialog& dialog) {
    URLs(dialog).setPlainText("http://first.com");
    dialog.findChild<QPushButton*>("btn_Creator")->click();
    dialog.findChild<QPushButton*>("btn_Creator")->click();
  });
  EXPECT_EQ(generated, 2);
  ASSERT_NE(param, nullptr);
  EXPECT_EQ(param->InitURLs(), (Strings{"http://first.com", "http://a.com/p1", "http://a.com/p2", "http://a.com/p1", "http://a.com/p2"}));
}

// A stored ScanMaxDepth of 2 shows as 3 in the depth spin, the reverse of the one-step shift in
// StartBuildsTheRunParameters. An enabled include filter makes its memo editable.
TEST_F(SiteScanParamDialogTest, ExistingParametersAreShown) {
  TFromURLTaskRunParam shown;
  shown.SetInitURLs({"a", ""});
  shown.URLFilterParam().SetEnabledIncludeKeywords(true);
  shown.URLFilterParam().SetIncludeKeywords({"k"});
  shown.PageAnalyseParam().SetScanMaxDepth(2);
  shown.DownloadPageParam().SetDelay(5);
  shown.DownloadPageParam().SetThreadCount(3);
  TModalDriver<Dialog> driver([&](Dialog& dialog) {
    EXPECT_EQ(UIMemo::GetMemoLines(URLs(dialog)), (Strings{"a", ""}));
    EXPECT_TRUE(dialog.findChild<QPlainTextEdit*>("mem_URLIncludeFilter")->isEnabled());
    EXPECT_EQ(dialog.findChild<QSpinBox*>("Spin_Depth")->value(), 3);
    EXPECT_EQ(dialog.findChild<QSpinBox*>("Spin_Delay")->value(), 5);
    EXPECT_EQ(dialog.findChild<QSpinBox*>("Spin_Threads")->value(), 3);
    dialog.reject();
    return true;
  });
  EXPECT_EQ(ShowFromURLParamDialog(nullptr, &shown), nullptr);
}

} // namespace
