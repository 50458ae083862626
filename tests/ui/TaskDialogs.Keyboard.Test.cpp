// The task dialogs (site scan, search, business source) and the URL-list generator at the keyboard, as on any Qt desktop: Enter confirms
// (except inside a multi-line box, where it starts a new line), Tab and Shift+Tab move in and out of the
// start-URL and keyword boxes, Esc closes without a task. Keys go to the widget that has the focus, as a
// user's keys do.
#include <gtest/gtest.h>

#include <QLineEdit>
#include <QListWidget>
#include <QPlainTextEdit>
#include <QSpinBox>
#include <QTest>
#include <chrono>

#include "FixtureServer.h"
#include "FrmCustomSearchEngineParam.h"
#include "FrmFromURLParam.h"
#include "FrmSearchEngineParam.h"
#include "TaskDialogs.TestSupport.h"
#include "frmFromURLCreator.h"

namespace {

struct TDialogCase {
  const char* Name;
  const char* Box;              // the multi-line box the user types into
  bool BoxHasFocusAtOpen;       // typing may start at once
  bool TabLeavesBox;            // Tab and Shift+Tab move out and back in
  const char* Enter;            // the one-line widget Enter is pressed in; nullptr: whatever Tab reached
  std::function<void(QDialog&)> Prepare;
  // Runs the dialog; true when it gave a task (or URLs) made of the two typed lines.
  std::function<bool(const QString& first, const QString& second)> Run;
};

QWidget* Focus() { return QApplication::focusWidget(); }

// The business-source dialog's browser side; the marketplace asks nothing of it.
class TNoBrowser final : public ICustomSourceBrowser {
public:
  void ClearBrowserData() override {}
  void DisableImageLoading() override {}
  void ShowVisibleBrowser(const std::string&, const std::string&, const TNetProxyItem&) override {}
};

class TaskDialogKeyboardTest : public ::testing::TestWithParam<int>, private TQtAppFirst {
protected:
  TaskDialogKeyboardTest() {
    // The marketplace's start checks that its site answers: the local one.
    site.ServeBody("/", "home");
    config.Config().ConfigDefault().SetValue("Host.BaiduB2B", site.BaseURL());
  }

  std::vector<TDialogCase> Cases() {
    return {
        {"site scan", "mem_URLs", true, true, nullptr, [](QDialog&) {},
         [](const QString& first, const QString& second) {
           const auto param = ShowFromURLParamDialog(nullptr, nullptr);
           return param && param->InitURLs() == std::vector<std::string>{first.toStdString(), second.toStdString()};
         }},
        {"search", "mem_Keywords", true, true, nullptr,
         [](QDialog& dialog) { dialog.findChild<QListWidget*>("lst_SearchEngine")->item(0)->setCheckState(Qt::Checked); },
         [](const QString& first, const QString& second) {
           const auto param = NewSearchEngineRunParam(nullptr, false);
           return param && param->SearchParam().Keywords() == std::vector<std::string>{first.toStdString(), second.toStdString()};
         }},
        {"business source", "mem_Keywords", true, true, nullptr, [](QDialog&) {},
         [](const QString& first, const QString& second) {
           Tfrm_CustomSearchEngineParam dialog(nullptr, false, std::make_shared<TNoBrowser>());
           const auto param = dialog.GetTaskRunParam(set_BaiduB2B, nullptr);
           return param && param->SearchParam().Keywords() == std::vector<std::string>{first.toStdString(), second.toStdString()};
         }},
        {"URL-list generator", "cxm_Sample", false, false, "edt_URL",
         [](QDialog& dialog) { dialog.findChild<QSpinBox*>("spn_End")->setValue(2); },
         [](const QString&, const QString&) {
           Tfrm_FromURLCreator creator;
           return creator.CreateURLs() == std::vector<std::string>{"http://a.test/?p=1", "http://a.test/?p=2"};
         }},
    };
  }

  TFixtureServer site;
  TConfigFixture config;
  TMessageRecorder messages;
};

TEST_P(TaskDialogKeyboardTest, EnterConfirmsOutsideTheMultiLineBoxAndTabMovesOn) {
  const TDialogCase c = Cases()[static_cast<size_t>(GetParam())];
  SCOPED_TRACE(c.Name);
  const QString first = c.Box == std::string("mem_URLs") ? "http://a.test/" : "shoes";
  const QString second = c.Box == std::string("mem_URLs") ? "http://b.test/" : "boots";
  bool driven = false;
  std::chrono::steady_clock::time_point enteredAt;
  TModalDriver<QDialog> driver([&](QDialog& dialog) {
    if (driven) {
      // Enter did not close the dialog: it fails here instead of waiting for ever.
      if (std::chrono::steady_clock::now() - enteredAt < std::chrono::seconds(20))
        return false;
      ADD_FAILURE() << "Enter did not confirm the dialog";
      dialog.reject();
      return true;
    }
    if (!dialog.isActiveWindow())
      return false; // keys go to the active window's focus
    driven = true;
    c.Prepare(dialog);
    auto* box = dialog.findChild<QPlainTextEdit*>(c.Box);
    EXPECT_EQ(Focus() == box, c.BoxHasFocusAtOpen) << "focus at open: " << (Focus() ? Focus()->objectName().toStdString() : "none");
    box->setFocus();
    QTest::keyClicks(Focus(), first);
    QTest::keyClick(Focus(), Qt::Key_Return); // a new line, not a start
    QTest::keyClicks(Focus(), second);
    EXPECT_EQ(box->toPlainText(), first + "\n" + second);
    EXPECT_TRUE(dialog.isVisible());
    if (c.TabLeavesBox) {
      QTest::keyClick(Focus(), Qt::Key_Tab);
      EXPECT_NE(Focus(), box);
      QTest::keyClick(Focus(), Qt::Key_Tab, Qt::ShiftModifier);
      EXPECT_EQ(Focus(), box);
      QTest::keyClick(Focus(), Qt::Key_Tab, Qt::ShiftModifier);
      EXPECT_NE(Focus(), box);
      QTest::keyClick(Focus(), Qt::Key_Tab);
      EXPECT_EQ(Focus(), box);
      QTest::keyClick(Focus(), Qt::Key_Tab);
      EXPECT_EQ(box->toPlainText(), first + "\n" + second) << "no tab character";
    }
    if (c.Enter) {
      auto* line = dialog.findChild<QLineEdit*>(c.Enter);
      line->setFocus();
      QTest::keyClicks(Focus(), "http://a.test/?p=%d");
    }
    QTest::keyClick(Focus(), Qt::Key_Return);
    enteredAt = std::chrono::steady_clock::now();
    return false;
  });
  EXPECT_TRUE(c.Run(first, second));
  EXPECT_TRUE(driven);
  EXPECT_TRUE(messages.Messages().empty());
}

TEST_P(TaskDialogKeyboardTest, EscClosesWithoutATask) {
  const TDialogCase c = Cases()[static_cast<size_t>(GetParam())];
  SCOPED_TRACE(c.Name);
  TModalDriver<QDialog> driver([&](QDialog& dialog) {
    if (!dialog.isActiveWindow())
      return false;
    c.Prepare(dialog);
    auto* box = dialog.findChild<QPlainTextEdit*>(c.Box);
    box->setFocus();
    QTest::keyClicks(Focus(), "x");
    if (c.Enter)
      dialog.findChild<QLineEdit*>(c.Enter)->setText("http://a.test/?p=%d");
    QTest::keyClick(Focus(), Qt::Key_Escape);
    return true;
  });
  EXPECT_FALSE(c.Run("x", "x"));
}

std::string DialogName(const ::testing::TestParamInfo<int>& info) {
  const char* const names[] = {"SiteScan", "Search", "BusinessSource", "URLListGenerator"};
  return names[info.param];
}

INSTANTIATE_TEST_SUITE_P(Dialogs, TaskDialogKeyboardTest, ::testing::Values(0, 1, 2, 3), DialogName);

} // namespace
