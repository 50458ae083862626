#include <gtest/gtest.h>

#include <QLabel>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QSpinBox>
#include <random>

#include "Pub.Func.h"
#include "QtTestApp.h"
#include "TaskDialogs.TestSupport.h"
#include "frmFromURLCreator.h"

namespace {

using Creator = Tfrm_FromURLCreator;

TEST(URLCreatorFormat, DirectivesWithOneIntegerArgument) {
  struct TCase {
    const char* urlTemplate;
    int number;
    std::optional<std::string> expected;
  };
  const TCase cases[] = {
      {"http://a/?p=%d", 7, "http://a/?p=7"},
      {"%d", -3, "-3"},
      {"100%%/%d", 5, "100%/5"},
      {"%x", 1, "1"},
      {"%x", 255, "FF"},
      {"%u", -1, "4294967295"},
      {"%2d", 5, " 5"},
      {"%-3d|", 5, "5  |"},
      {"%.3d", 7, "007"},
      {"%0:d-%0:d", 4, "4-4"}, // an index reads the one argument again
      {"%D", 9, "9"},          // the type letter in any case
      {"no directive", 1, "no directive"},
      {"a%sb", 1, std::nullopt},
      {"a%2Fb%d", 1, std::nullopt}, // a percent-encoded slash reads as a float directive
      {"%2d%d", 1, std::nullopt},   // no second argument
      {"%1:d", 1, std::nullopt},
      {"%*d", 3, std::nullopt}, // the width takes the argument, the type finds none
      {"%n", 1, std::nullopt},
      {"%p", 1, std::nullopt},
      {"end%", 1, std::nullopt},
      {"%5000d", 1, std::nullopt}, // widths are bounded
  };
  for (const TCase& c : cases)
    EXPECT_EQ(Creator::FormatURL(c.urlTemplate, c.number), c.expected) << c.urlTemplate;
}

TEST(URLCreatorFormat, RandomTemplatesNeverCrash) {
  std::mt19937 random(20240613);
  const std::string alphabet = "%%%%dDuxXsfn*:.-0123456789ab/?=";
  for (int i = 0; i < 20000; ++i) {
    std::string urlTemplate;
    const int length = static_cast<int>(random() % 12);
    for (int j = 0; j < length; ++j)
      urlTemplate += alphabet[random() % alphabet.size()];
    const int number = static_cast<int>(random());
    const std::optional<std::string> line = Creator::FormatURL(urlTemplate, number);
    if (line) {
      EXPECT_LT(line->size(), 4096u) << urlTemplate;
    }
  }
}

TEST(URLCreatorTemplate, FromTwoSamples) {
  struct TCase {
    const char* url1;
    const char* url2;
    const char* expected;
  };
  const TCase cases[] = {
      {"http://a.com/list?page=9", "http://a.com/list?page=10", "http://a.com/list?page=%d"},
      {"http://a.com/p001", "http://a.com/p002", "http://a.com/p%d"},
      {"http://a.com/2/p1", "http://a.com/3/p2", ""},           // two numbers differ
      {"http://a.com/abc1", "http://a.com/abd1", ""},           // only text differs
      {"http://a.com/p1", "http://a.com/p1/x", ""},             // run counts differ
      {"http://a.com/p12345678901", "http://a.com/p12345678902", ""}, // not a 32-bit number
      {"HTTP://A.com/Page1", "http://a.COM/page2", "HTTP://A.com/Page%d"},
      {"http://a.com/p1", "http://a.com/p1", ""}, // nothing differs
  };
  for (const TCase& c : cases)
    EXPECT_EQ(Creator::GetTemplateURL(c.url1, c.url2), c.expected) << c.url1 << " / " << c.url2;
}

TEST(URLCreatorTemplate, AnalysisNeedsExactlyTwoSampleLines) {
  EXPECT_EQ(Creator::AnalyseURL({"", "  http://a/p1 ", "", "http://a/p2", "  "}), "http://a/p%d");
  EXPECT_EQ(Creator::AnalyseURL({"http://a/p1"}), std::nullopt);
  EXPECT_EQ(Creator::AnalyseURL({"http://a/p1", "http://a/p2", "http://a/p3"}), std::nullopt);
  EXPECT_EQ(Creator::AnalyseURL({"http://a/x", "http://a/y"}), std::string());
}

TEST(URLCreatorPreview, ShortensLongRanges) {
  using Lines = std::vector<std::string>;
  EXPECT_EQ(Creator::GetPreview("u%d", 1, 5000), (Lines{"u1", "u2", "u3", "......", "u4998", "u4999", "u5000"}));
  EXPECT_EQ(Creator::GetPreview("u%d", 1, 7), (Lines{"u1", "u2", "u3", "u4", "u5", "u6", "u7"}));
  EXPECT_EQ(Creator::GetPreview("u%d", 1, 8).size(), 7u);
  EXPECT_EQ(Creator::GetPreview("u%d", 5, 3), Lines{});
  EXPECT_EQ(Creator::GetPreview("", 1, 3), Lines{});
  EXPECT_EQ(Creator::GetPreview("u%s", 1, 2), (Lines{"u%s", "u%s"})); // unformattable: the template
}

TEST(URLCreatorPreview, OnlyHttpLinesBecomeEscapedLinks) {
  EXPECT_EQ(Creator::PreviewLineHtml("HTTP://a.com/p1"), "<a href=\"http://a.com/p1\">HTTP://a.com/p1</a>");
  EXPECT_EQ(Creator::PreviewLineHtml("https://a.com/?q=\"<b>"), "<a href=\"https://a.com/?q=%22%3Cb%3E\">https://a.com/?q=&quot;&lt;b&gt;</a>");
  EXPECT_EQ(Creator::PreviewLineHtml("ftp://a.com/<x>"), "ftp://a.com/&lt;x&gt;");
}

class URLCreatorDialogTest : public ::testing::Test {
protected:
  void SetUp() override { TestQtApp(); }
  TMessageRecorder messages;
};

template <class T>
T* Child(QWidget& parent, const char* name) {
  T* child = parent.findChild<T*>(name);
  EXPECT_NE(child, nullptr) << name;
  return child;
}

TEST_F(URLCreatorDialogTest, AnalyseThenGenerateReturnsNumberedURLs) {
  std::vector<std::string> previewLinks;
  TModalDriver<Creator> driver([&](Creator& dialog) {
    Child<QPlainTextEdit>(dialog, "cxm_Sample")->setPlainText("\nhttp://a.com/p001\n\nhttp://a.com/p002\n");
    Child<QPushButton>(dialog, "btn_analyse")->click();
    EXPECT_EQ(Child<QLineEdit>(dialog, "edt_URL")->text(), "http://a.com/p%d");
    Child<QSpinBox>(dialog, "spn_End")->setValue(3);
    EXPECT_EQ(Child<QLabel>(dialog, "lbl_Preview")->text(),
              "<a href=\"http://a.com/p1\">http://a.com/p1</a><br><a href=\"http://a.com/p2\">http://a.com/p2</a><br>"
              "<a href=\"http://a.com/p3\">http://a.com/p3</a>");
    Child<QPushButton>(dialog, "btn_Creator")->click();
    return true;
  });
  Creator dialog;
  EXPECT_EQ(dialog.CreateURLs(), (std::vector<std::string>{"http://a.com/p1", "http://a.com/p2", "http://a.com/p3"}));
  EXPECT_EQ(dialog.result(), QDialog::Accepted);
  EXPECT_TRUE(messages.Messages().empty());
}

TEST_F(URLCreatorDialogTest, DefaultRangeGeneratesFiveThousand) {
  TModalDriver<Creator> driver([&](Creator& dialog) {
    EXPECT_EQ(Child<QSpinBox>(dialog, "spn_Start")->value(), 1);
    EXPECT_EQ(Child<QSpinBox>(dialog, "spn_End")->value(), 5000);
    Child<QLineEdit>(dialog, "edt_URL")->setText("http://a.com/?page=%d");
    EXPECT_EQ(Child<QLabel>(dialog, "lbl_Preview")->text().count("<a href"), 6);
    EXPECT_TRUE(Child<QLabel>(dialog, "lbl_Preview")->text().contains("<br>......<br>"));
    Child<QPushButton>(dialog, "btn_Creator")->click();
    return true;
  });
  Creator dialog;
  const std::vector<std::string> urls = dialog.CreateURLs();
  ASSERT_EQ(urls.size(), 5000u);
  EXPECT_EQ(urls.back(), "http://a.com/?page=5000");
}

TEST_F(URLCreatorDialogTest, EndBelowStartAcceptsWithNoURLs) {
  TModalDriver<Creator> driver([&](Creator& dialog) {
    Child<QLineEdit>(dialog, "edt_URL")->setText("http://a.com/%d");
    Child<QSpinBox>(dialog, "spn_Start")->setValue(5);
    Child<QSpinBox>(dialog, "spn_End")->setValue(3);
    EXPECT_EQ(Child<QLabel>(dialog, "lbl_Preview")->text(), "");
    Child<QPushButton>(dialog, "btn_Creator")->click();
    return true;
  });
  Creator dialog;
  EXPECT_TRUE(dialog.CreateURLs().empty());
  EXPECT_EQ(dialog.result(), QDialog::Accepted);
}

TEST_F(URLCreatorDialogTest, InvalidTemplateKeepsTheDialogOpen) {
  int step = 0;
  TModalDriver<Creator> driver([&](Creator& dialog) {
    if (step++ == 0) {
      for (const char* bad : {"http://a.com/page", "http://a.com/%D", "http://a.com/%d%2F"}) {
        Child<QLineEdit>(dialog, "edt_URL")->setText(bad);
        Child<QPushButton>(dialog, "btn_Creator")->click();
      }
      return false; // still open at the next pass?
    }
    EXPECT_TRUE(dialog.isVisible());
    dialog.reject(); // the window's close button
    return true;
  });
  Creator dialog;
  EXPECT_TRUE(dialog.CreateURLs().empty());
  EXPECT_EQ(messages.Messages(), (TMessageRecorder::TMessages(3, {"error", "网址无效，无法生成多个网址"})));
}

TEST_F(URLCreatorDialogTest, AnalysisWithoutTwoSamplesEmptiesTheTemplate) {
  TModalDriver<Creator> driver([&](Creator& dialog) {
    Child<QLineEdit>(dialog, "edt_URL")->setText("http://old/%d");
    Child<QPlainTextEdit>(dialog, "cxm_Sample")->setPlainText("http://a.com/p1");
    Child<QPushButton>(dialog, "btn_analyse")->click();
    EXPECT_EQ(Child<QLineEdit>(dialog, "edt_URL")->text(), "");
    Child<QPlainTextEdit>(dialog, "cxm_Sample")->setPlainText("http://a.com/x1\nhttp://a.com/y2");
    Child<QPushButton>(dialog, "btn_analyse")->click(); // no template, no message
    EXPECT_EQ(Child<QLineEdit>(dialog, "edt_URL")->text(), "");
    dialog.reject();
    return true;
  });
  Creator dialog;
  EXPECT_TRUE(dialog.CreateURLs().empty());
  EXPECT_EQ(messages.Messages(), (TMessageRecorder::TMessages{{"error", "需要两个URL样本才能分析。"}}));
}

TEST_F(URLCreatorDialogTest, ClickingAPreviewLinkOpensIt) {
  std::vector<std::string> opened;
  PubFunc::SetURLLauncher([&](const std::string& url) {
    opened.push_back(url);
    return true;
  });
  Creator dialog;
  Child<QLineEdit>(dialog, "edt_URL")->setText("http://a.com/%d");
  emit Child<QLabel>(dialog, "lbl_Preview")->linkActivated("http://a.com/2");
  PubFunc::SetURLLauncher({});
  EXPECT_EQ(opened, std::vector<std::string>{"http://a.com/2"});
}

} // namespace
