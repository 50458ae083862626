#include <gtest/gtest.h>

#include <QAbstractButton>
#include <QLabel>
#include <QMessageBox>
#include <QPointer>
#include <QTest>
#include <QTimer>
#include <stdexcept>
#include <thread>

#include "UI.QtTranslation.h"
#include "UiTestSupport.h"
#include "Utils.Assert.h"

namespace {

class MessageBoxTest : public ::testing::Test {
protected:
  void SetUp() override { TestQtApp(); }
};

// Answers the next modal box with the button, and reports what the box showed.
struct TBoxAnswer {
  explicit TBoxAnswer(QMessageBox::StandardButton button) : Button(button) {}
  QMessageBox::StandardButton Button;
  QString Title, Text;
  QMessageBox::Icon Icon = QMessageBox::NoIcon;
  bool Seen = false;
  void Arm() {
    QTimer::singleShot(0, [this] { Poll(); });
  }
  void Poll() {
    auto* box = qobject_cast<QMessageBox*>(QApplication::activeModalWidget());
    if (!box) {
      QTimer::singleShot(5, [this] { Poll(); });
      return;
    }
    Seen = true;
    Title = box->windowTitle();
    Text = box->text();
    Icon = box->icon();
    box->button(Button)->click();
  }
};

TEST_F(MessageBoxTest, ConfirmAnswersSixForYesAndSevenForNo) {
  TQtMessageBoxes boxes;
  const struct {
    QMessageBox::StandardButton button;
    int expected;
  } cases[] = {{QMessageBox::Yes, mrYes}, {QMessageBox::No, mrNo}};
  for (const auto& c : cases) {
    TBoxAnswer answer(c.button);
    answer.Arm();
    EXPECT_EQ(boxes.Confirm("继续吗？", mrYes), c.expected);
    EXPECT_TRUE(answer.Seen);
    EXPECT_EQ(answer.Icon, QMessageBox::Question);
  }
  EXPECT_EQ(mrYes, 6);
  EXPECT_EQ(mrNo, 7);
}

// Enter presses the default button the caller chose: Yes, or No for a question whose Yes loses work.
TEST_F(MessageBoxTest, EnterInAQuestionPressesItsDefaultButton) {
  TQtMessageBoxes boxes;
  for (const int defaultAnswer : {mrYes, mrNo}) {
    bool seen = false;
    QTimer poll;
    QObject::connect(&poll, &QTimer::timeout, [&] {
      if (auto* box = qobject_cast<QMessageBox*>(QApplication::activeModalWidget()); box && !seen) {
        seen = true;
        QTest::keyClick(box, Qt::Key_Return);
      }
    });
    poll.start(5);
    EXPECT_EQ(boxes.Confirm("删除吗？", defaultAnswer), defaultAnswer);
    EXPECT_TRUE(seen);
  }
}

// With Qt's translation loaded, the buttons Qt draws read Chinese: 是 and 否 in a question, 确定 in a note.
TEST_F(MessageBoxTest, WithQtsTranslationTheButtonsReadChinese) {
  ASSERT_TRUE(InstallQtTranslation());
  TQtMessageBoxes boxes;
  QStringList shown;
  QTimer poll;
  QObject::connect(&poll, &QTimer::timeout, [&] {
    auto* box = qobject_cast<QMessageBox*>(QApplication::activeModalWidget());
    if (!box)
      return;
    QStringList buttons;
    for (QAbstractButton* button : box->buttons())
      buttons << button->text();
    shown << buttons.join(' ');
    if (const char* shots = std::getenv("QORO_SCREENSHOT_DIR"))
      box->grab().save(QString::fromLocal8Bit(shots) + QString("/message_box_%1.png").arg(shown.size()));
    box->reject();
  });
  poll.start(5);
  boxes.Confirm("继续吗？", mrNo);
  boxes.Info("已完成。");
  ASSERT_EQ(shown.size(), 2);
  EXPECT_EQ(shown[0], QString::fromUtf8("是(&Y) 否(&N)"));
  EXPECT_EQ(shown[1], QString::fromUtf8("确定"));
}

TEST_F(MessageBoxTest, BoxesShowTheTextWithTheProgramsTitleAndTheirIcon) {
  QApplication::setApplicationDisplayName("QoroVentrisk");
  TQtMessageBoxes boxes;
  const struct {
    void (TQtMessageBoxes::*show)(const std::string&);
    QMessageBox::Icon icon;
  } cases[] = {{&TQtMessageBoxes::Info, QMessageBox::Information},
               {&TQtMessageBoxes::Error, QMessageBox::Critical},
               {&TQtMessageBoxes::Warning, QMessageBox::Warning}};
  for (const auto& c : cases) {
    TBoxAnswer answer(QMessageBox::Ok);
    answer.Arm();
    (boxes.*c.show)("第一行\r\n第二行");
    ASSERT_TRUE(answer.Seen);
    EXPECT_EQ(answer.Icon, c.icon);
    EXPECT_EQ(answer.Title, "QoroVentrisk");
    EXPECT_EQ(answer.Text, QString::fromUtf8("第一行\n第二行")); // one break, not two
  }
}

TEST_F(MessageBoxTest, ScriptedBoxesRecordAndAnswerInOrder) {
  TScriptedBoxesScope boxes;
  boxes->AnswerNext(mrYes);
  ShowInfo("i");
  ShowError("e");
  ShowWarning("w");
  EXPECT_EQ(ShowConfirm("c1"), mrYes);
  EXPECT_EQ(ShowConfirm("c2"), mrNo); // script used up
  ShowAlert("提醒", "a");
  const auto calls = boxes->Calls();
  ASSERT_EQ(calls.size(), 6u);
  const TScriptedMessageBoxes::TKind kinds[] = {TScriptedMessageBoxes::mkInfo,    TScriptedMessageBoxes::mkError,
                                                 TScriptedMessageBoxes::mkWarning, TScriptedMessageBoxes::mkConfirm,
                                                 TScriptedMessageBoxes::mkConfirm, TScriptedMessageBoxes::mkAlert};
  for (size_t i = 0; i < calls.size(); ++i)
    EXPECT_EQ(calls[i].Kind, kinds[i]) << i;
  EXPECT_EQ(calls[5].Caption, "提醒");
  EXPECT_EQ(calls[5].Text, "a");
}

TEST_F(MessageBoxTest, BoxesRefuseAnyThreadButTheMainThread) {
  TScriptedBoxesScope boxes;
  bool refused = false;
  std::thread worker([&] {
    try {
      ShowInfo("from a worker");
    } catch (const TAssertionError&) {
      refused = true;
    }
  });
  worker.join();
  EXPECT_TRUE(refused);
  EXPECT_TRUE(boxes->Calls().empty());
}

TEST_F(MessageBoxTest, GuardedHandlersReportFailuresInAnErrorBox) {
  TScriptedBoxesScope boxes;
  EXPECT_TRUE(RunGuarded([] {}));
  EXPECT_FALSE(RunGuarded([] { throw std::runtime_error("磁盘已满"); }));
  EXPECT_FALSE(RunGuarded([] { throw 42; }));
  const auto calls = boxes->Calls();
  ASSERT_EQ(calls.size(), 2u);
  EXPECT_EQ(calls[0].Kind, TScriptedMessageBoxes::mkError);
  EXPECT_EQ(calls[0].Text, "磁盘已满");
  EXPECT_EQ(calls[1].Kind, TScriptedMessageBoxes::mkError);
}

TEST_F(MessageBoxTest, AnAlertShowsCaptionAndTextWithoutBlockingAndHidesItself) {
  QWidget owner;
  owner.resize(600, 400);
  owner.show();
  TQtMessageBoxes boxes;
  boxes.Alert("提醒", "任务正在执行，请先停止任务。"); // returns at once: not modal
  QFrame* note = nullptr;
  for (QWidget* widget : QApplication::topLevelWidgets())
    if (widget->objectName() == "AlertWindow" && widget->isVisible())
      note = qobject_cast<QFrame*>(widget);
  ASSERT_NE(note, nullptr);
  EXPECT_EQ(note->findChild<QLabel*>("AlertCaption")->text(), QString::fromUtf8("提醒"));
  EXPECT_EQ(note->findChild<QLabel*>("AlertText")->text(), QString::fromUtf8("任务正在执行，请先停止任务。"));
  QPointer<QFrame> watched = note;
  EXPECT_TRUE(PumpUi([&] { return watched.isNull(); }, 15000)); // closed and deleted after a few seconds
}

} // namespace
