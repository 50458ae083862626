#include <gtest/gtest.h>

#include <QPlainTextEdit>

#include "QtTestApp.h"
#include "UI.Memo.h"

namespace {

class MemoLinesTest : public ::testing::Test {
protected:
  void SetUp() override { TestQtApp(); }
};

TEST_F(MemoLinesTest, LinesOfATextFollowTheClassicRules) {
  const struct {
    const char* text;
    QStringList lines;
  } cases[] = {
      {"", {}},
      {"a", {"a"}},
      {"a\n", {"a"}},             // a final break adds no empty line
      {"a\r\nb", {"a", "b"}},
      {"a\rb\nc", {"a", "b", "c"}}, // CR and LF each end a line
      {"a\n\rb", {"a", "", "b"}},   // LF CR is two breaks
      {"\n", {""}},
      {"a\n\n", {"a", ""}},
      {"\r\n\r\n", {"", ""}},
  };
  for (const auto& c : cases)
    EXPECT_EQ(UIMemo::MemoLines(QString::fromUtf8(c.text)), c.lines) << c.text;
}

TEST_F(MemoLinesTest, ShownLinesReadBackUnchanged) {
  const QStringList cases[] = {{}, {""}, {"a"}, {"a", ""}, {"", "", "x"}, {"a", "b", ""}, {"中文", "", "b"}};
  for (const QStringList& lines : cases) {
    QPlainTextEdit memo;
    std::vector<std::string> asStd;
    for (const QString& line : lines)
      asStd.push_back(line.toStdString());
    UIMemo::SetMemoLines(memo, asStd);
    EXPECT_EQ(UIMemo::GetMemoLines(memo), asStd) << lines.join('|').toStdString();
    EXPECT_EQ(UIMemo::MemoLines(UIMemo::MemoText(lines)), lines);
  }
}

TEST_F(MemoLinesTest, FileTextEndsEveryLineWithCrLfAndReadsBack) {
  const QStringList lines = {"一", "", "two"};
  const std::string text = UIMemo::MemoFileText(lines);
  EXPECT_EQ(text, "\xE4\xB8\x80\r\n\r\ntwo\r\n");
  EXPECT_EQ(UIMemo::MemoFileLines("\xEF\xBB\xBF" + text), lines);
  EXPECT_EQ(UIMemo::MemoFileLines(text), lines); // no byte-order mark: strict UTF-8
  // Neither mark nor UTF-8: the legacy code page (GB18030 "中文").
  EXPECT_EQ(UIMemo::MemoFileLines("\xD6\xD0\xCE\xC4\r\n"), QStringList{QString::fromUtf8("中文")});
}

} // namespace
