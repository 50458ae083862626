#include <gtest/gtest.h>

#include <QApplication>
#include <QHeaderView>
#include <QStyle>
#include <QTreeView>

#include "../crawl/CrawlTask.TestSupport.h"
#include "DataProcess.PageAnalyse.Types.h"
#include "UI.ViewResult.h"
#include "UiTestSupport.h"

namespace {

// The origin columns of a kind. When the program's own origin kinds are linked into the test program,
// they were registered first under these names, and their titles are the ones shown.
QStringList OriginTitles(const TSourceDataType& kind) {
  QStringList titles;
  for (const std::string& title : kind.GetTitles())
    titles << QString::fromStdString(title);
  return titles;
}

std::unique_ptr<TDigResult> EmailResult(const std::string& email, const TURL& url, const std::string& title = "Page") {
  auto result = std::make_unique<TDigResult>(url, THTMLPageDetail(title));
  result->SetItem(TEmailData(email));
  return result;
}

std::vector<std::unique_ptr<TDigResult>> Batch(std::unique_ptr<TDigResult> one) {
  std::vector<std::unique_ptr<TDigResult>> batch;
  batch.push_back(std::move(one));
  return batch;
}

QStringList Headers(const QTreeView& view) {
  QStringList titles;
  for (int i = 0; i < view.model()->columnCount(); ++i)
    titles << view.model()->headerData(i, Qt::Horizontal, Qt::DisplayRole).toString();
  return titles;
}

class ViewResultTest : public ::testing::Test {
protected:
  void SetUp() override { TestQtApp(); }
  static void Settle() { PumpUi([] { return TestMainThread()->PendingCount() == 0; }); }
};

TEST_F(ViewResultTest, TheFirstResultBuildsTheColumnsOnceAndShowsTheList) {
  TMultiFieldsData company({"公司", "电话"});
  company.SetValues({"甲公司", "010-1"});
  auto fieldResult = std::make_unique<TDigResult>(SearchSeed("http://b2b.test/c1"), THTMLPageDetail("C1"));
  fieldResult->SetItem(company);

  struct TCase {
    const char* name;
    const TSourceDataType& kind;
    std::unique_ptr<TDigResult> first;
    QStringList columns;
    QStringList row;
  };
  TCase cases[] = {
      {"e-mail, search origin", TestSearchOriginType(), EmailResult("a@x.test", SearchSeed("http://x.test/", "t", 0), "标题一"),
       QStringList{"Email", "URL", "标题"} + OriginTitles(TestSearchOriginType()) + QStringList{"深度"},
       {"a@x.test", "http://x.test/", "标题一", "kw", "set_Baidu", "1"}},
      {"e-mail, start-URL origin", TestInitOriginType(), EmailResult("b@y.test", TURL("http://y.test/p", "", TTestInitOrigin("y.test"), 2)),
       QStringList{"Email", "URL", "标题"} + OriginTitles(TestInitOriginType()) + QStringList{"深度"},
       {"b@y.test", "http://y.test/p", "Page", "y.test", "3"}},
      {"fields, search origin", TestSearchOriginType(), std::move(fieldResult),
       QStringList{"公司", "电话", "URL", "标题"} + OriginTitles(TestSearchOriginType()) + QStringList{"深度"},
       {"甲公司", "010-1", "http://b2b.test/c1", "C1", "kw", "set_Baidu", "1"}},
  };
  for (TCase& c : cases) {
    QTreeView view;
    view.show();
    auto input = TResultInput::Create(&view, c.kind);
    EXPECT_TRUE(view.isHidden()) << c.name;
    input->AddData({}); // an empty batch builds nothing
    Settle();
    EXPECT_FALSE(input->HeaderHadInit()) << c.name;
    EXPECT_TRUE(view.isHidden()) << c.name;

    input->AddData(Batch(std::move(c.first)));
    Settle();
    EXPECT_TRUE(input->HeaderHadInit()) << c.name;
    EXPECT_FALSE(view.isHidden()) << c.name;
    EXPECT_EQ(Headers(view), c.columns) << c.name;
    ASSERT_EQ(input->Model()->Rows().size(), 1u) << c.name;
    EXPECT_EQ(input->Model()->Rows()[0], c.row) << c.name;
  }
}

TEST_F(ViewResultTest, TheListKeepsTheNewestFiveThousandRows) {
  QTreeView view;
  auto input = TResultInput::Create(&view, TestSearchOriginType());
  std::vector<std::unique_ptr<TDigResult>> batch;
  for (int i = 1; i <= 5001; ++i)
    batch.push_back(EmailResult("r" + std::to_string(i) + "@x.test", SearchSeed("http://x.test/")));
  input->AddData(std::move(batch));
  Settle();
  ASSERT_EQ(input->Model()->rowCount(), 5000);
  EXPECT_EQ(input->Model()->Rows().front()[0], "r2@x.test");
  EXPECT_EQ(input->Model()->Rows().back()[0], "r5001@x.test");

  // One more, in a batch of its own: the oldest row goes (the list shows it once its redraw interval
  // has passed).
  input->AddData(Batch(EmailResult("r5002@x.test", SearchSeed("http://x.test/"))));
  ASSERT_TRUE(PumpUi([&] { return input->Model()->Rows().back()[0] == "r5002@x.test"; }));
  ASSERT_EQ(input->Model()->rowCount(), 5000);
  EXPECT_EQ(input->Model()->Rows().front()[0], "r3@x.test");
  EXPECT_EQ(input->Model()->Rows().back()[0], "r5002@x.test");
}

TEST_F(ViewResultTest, ResultsAreFreedAndAResultOfAnotherOriginKindIsLeftOut) {
  QTreeView view;
  auto input = TResultInput::Create(&view, TestInitOriginType());
  const int aliveBefore = TTestSearchOrigin::Alive;
  std::vector<std::unique_ptr<TDigResult>> batch;
  batch.push_back(EmailResult("a@h.test", TURL("http://h.test/", "", TTestInitOrigin("h.test"), 0)));
  batch.push_back(EmailResult("wrong@kind.test", SearchSeed("http://kind.test/")));
  batch.push_back(nullptr);
  batch.push_back(EmailResult("c@h.test", TURL("http://h.test/c", "", TTestInitOrigin("h.test"), 1)));
  input->AddData(std::move(batch));
  EXPECT_EQ(TTestSearchOrigin::Alive, aliveBefore); // freed before AddData returned
  Settle();
  ASSERT_EQ(input->Model()->rowCount(), 2);
  EXPECT_EQ(input->Model()->Rows()[0][0], "a@h.test");
  EXPECT_EQ(input->Model()->Rows()[1][0], "c@h.test");
  EXPECT_EQ(input->Model()->Rows()[1].size(), 5);
}

TEST_F(ViewResultTest, BatchesQueuedForAListThatIsGoneAreDropped) {
  auto view = std::make_unique<QTreeView>();
  auto input = TResultInput::Create(view.get(), TestSearchOriginType());
  input->AddData(Batch(EmailResult("a@x.test", SearchSeed("http://x.test/"))));
  view.reset();
  input->AddData(Batch(EmailResult("b@x.test", SearchSeed("http://x.test/"))));
  Settle();
  // And a sink released by its last holder while its step is queued.
  QTreeView other;
  auto second = TResultInput::Create(&other, TestSearchOriginType());
  second->AddData(Batch(EmailResult("c@x.test", SearchSeed("http://x.test/"))));
  second.reset();
  Settle();
  EXPECT_EQ(other.model()->rowCount(), 0);
}

TEST_F(ViewResultTest, LoadedRowsStayHiddenUntilTheFirstResultAndCountTowardsTheCap) {
  QTreeView view;
  auto input = TResultInput::Create(&view, TestSearchOriginType());
  std::vector<QStringList> saved;
  for (int i = 0; i < 4999; ++i)
    saved.push_back({"old" + QString::number(i) + "@x.test", "u", "t", "k", "e", "1"});
  input->Model()->SetRows(std::move(saved));
  EXPECT_TRUE(view.isHidden());
  input->AddData(Batch(EmailResult("n1@x.test", SearchSeed("http://x.test/"))));
  input->AddData(Batch(EmailResult("n2@x.test", SearchSeed("http://x.test/"))));
  Settle();
  EXPECT_FALSE(view.isHidden());
  ASSERT_EQ(input->Model()->rowCount(), 5000);
  EXPECT_EQ(input->Model()->Rows().front()[0], "old1@x.test");
  EXPECT_EQ(input->Model()->Rows().back()[0], "n2@x.test");
}

// The columns a cell of the view does not fit in: "<title>: <width> < <needed>", ", " between two.
std::string CutColumns(const QTreeView& view) {
  QStringList cut;
  for (int column = 0; column < view.model()->columnCount(); ++column) {
    int needed = view.header()->sectionSizeHint(column);
    for (int row = 0; row < view.model()->rowCount(); ++row)
      needed = std::max(needed, view.sizeHintForIndex(view.model()->index(row, column)).width());
    if (view.columnWidth(column) < needed)
      cut << view.model()->headerData(column, Qt::Horizontal).toString() + ": " + QString::number(view.columnWidth(column)) + " < " +
                 QString::number(needed);
  }
  return cut.join(", ").toStdString();
}

// A new task's first run: its list starts empty and its rows come only as results are found, each batch
// wider than the last (longer addresses, longer page URLs). The columns fit each time rows show.
TEST_F(ViewResultTest, ColumnsFitAsWiderRowsArriveInTheFirstRun) {
  QTreeView view;
  view.resize(500, 200);
  view.show();
  auto input = TResultInput::Create(&view, TestSearchOriginType());
  int shown = 0;
  for (const int n : {1, 9, 10, 99, 119, 1190}) {
    SCOPED_TRACE(n);
    const std::string page = "http://127-0-1-4.example.com/" + std::string(static_cast<size_t>(n % 37), 'p') + ".html";
    input->AddData(Batch(EmailResult("b" + std::to_string(n) + "@127-0-1-4.example.com", SearchSeed(page))));
    ++shown;
    ASSERT_TRUE(PumpUi([&] { return input->Model()->rowCount() == shown; }));
    EXPECT_EQ(CutColumns(view), "");
  }
}

// Every column is as wide as its widest cell (also one far out of view) and its title, as the style in
// use draws them; a change of style (the skin) fits them again.
TEST_F(ViewResultTest, ColumnsFitTheirWidestCellAndTheirTitleInEveryStyle) {
  QTreeView view;
  view.resize(500, 200);
  view.show();
  auto input = TResultInput::Create(&view, TestSearchOriginType());
  std::vector<QStringList> rows;
  rows.push_back({"zhangsan@yi-chang-international-trading.example.com", "http://x.test/contact", "联系我们的一个网页", "k", "e", "1"});
  for (int i = 0; i < 300; ++i)
    rows.push_back({"a" + QString::number(i) + "@x.test", "u", "t", "k", "e", "1"});
  input->ShowRows(TResultInput::KindColumns(TEmailData().GetTitles(), TestSearchOriginType()), rows);
  input->AddData(Batch(EmailResult("n@x.test", SearchSeed("http://x.test/a-much-longer-page-address-than-the-others"))));
  Settle();
  const auto cut = [&] { return CutColumns(view); };
  EXPECT_EQ(cut(), "");
  const QString original = QApplication::style()->name();
  for (const char* style : {"Windows", "Fusion"}) {
    SCOPED_TRACE(style);
    QApplication::setStyle(style);
    PumpUi([] { return false; }, 100);
    EXPECT_EQ(cut(), "");
  }
  QApplication::setStyle(original);
}

} // namespace
