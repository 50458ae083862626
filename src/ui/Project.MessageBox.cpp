#include "Project.MessageBox.h"

#include <QApplication>
#include <QFrame>
#include <QLabel>
#include <QMessageBox>
#include <QPointer>
#include <QScreen>
#include <QTimer>
#include <QVBoxLayout>

#include "Project.Log.h"
#include "UI.ErrorTexts.h"
#include "UI.MainThread.h"
#include "Utils.Assert.h"
#include "Utils.MainThread.h"

namespace {

std::mutex BoxesLock;
std::shared_ptr<IMessageBoxes> CurrentBoxes;
QPointer<QWidget> BoxParent;

constexpr int AlertShowMs = 5000;

QWidget* ParentWindow() {
  if (QWidget* active = QApplication::activeWindow())
    return active;
  return BoxParent.data();
}

QString BoxText(const std::string& text) {
  QString shown = QString::fromStdString(text);
  shown.replace(QStringLiteral("\r\n"), QStringLiteral("\n"));
  return shown;
}

int ShowBox(QMessageBox::Icon icon, const std::string& text, QMessageBox::StandardButtons buttons,
            QMessageBox::StandardButton defaultButton = QMessageBox::NoButton) {
  QMessageBox box(icon, QApplication::applicationDisplayName(), BoxText(text), buttons, ParentWindow());
  box.setTextFormat(Qt::PlainText);
  if (defaultButton != QMessageBox::NoButton)
    box.setDefaultButton(defaultButton);
  return box.exec();
}

// A box that would open while the GUI thread waits for its own threads (a step run from inside the wait)
// is shown once the event loop runs again: its own event loop would deliver input, timers and deferred
// deletes inside the call that waits.
void ShowNoteBox(QMessageBox::Icon icon, const std::string& text) {
  TQtMainThread::RunOutsideAWait([icon, text] { ShowBox(icon, text, QMessageBox::Ok); });
}

void AssertMainThread() {
  QoroAssert(!MainThreadInstalled() || MainThread().isMainThread(), "Message boxes belong to the main thread");
}

} // namespace

void TQtMessageBoxes::Info(const std::string& text) { ShowNoteBox(QMessageBox::Information, text); }
void TQtMessageBoxes::Error(const std::string& text) { ShowNoteBox(QMessageBox::Critical, text); }
void TQtMessageBoxes::Warning(const std::string& text) { ShowNoteBox(QMessageBox::Warning, text); }

int TQtMessageBoxes::Confirm(const std::string& text, int defaultAnswer) {
  // A question cannot wait for the event loop; none is asked from a step run inside a wait, and should one
  // be, the answer is the safe one.
  if (TQtMainThread::ServingAWait()) {
    QoroLogWrapper::Error("A question was asked while the program waited for its own threads; answered No: " + text);
    return mrNo;
  }
  const QMessageBox::StandardButton defaultButton = defaultAnswer == mrNo ? QMessageBox::No : QMessageBox::Yes;
  return ShowBox(QMessageBox::Question, text, QMessageBox::Yes | QMessageBox::No, defaultButton) == QMessageBox::Yes ? mrYes : mrNo;
}

void TQtMessageBoxes::Alert(const std::string& caption, const std::string& text) {
  // A frameless note in the lower right corner of the owning window (or the screen), gone after a few
  // seconds; it takes no focus, so the user goes on where they were.
  QWidget* owner = ParentWindow();
  auto* note = new QFrame(owner, Qt::ToolTip | Qt::FramelessWindowHint);
  note->setObjectName("AlertWindow");
  note->setAttribute(Qt::WA_DeleteOnClose);
  note->setAttribute(Qt::WA_ShowWithoutActivating);
  note->setFrameShape(QFrame::StyledPanel);
  auto* layout = new QVBoxLayout(note);
  auto* title = new QLabel(QString::fromStdString(caption), note);
  title->setObjectName("AlertCaption");
  title->setTextFormat(Qt::PlainText);
  QFont bold = title->font();
  bold.setBold(true);
  title->setFont(bold);
  auto* body = new QLabel(QString::fromStdString(text), note);
  body->setObjectName("AlertText");
  body->setTextFormat(Qt::PlainText);
  layout->addWidget(title);
  layout->addWidget(body);
  note->adjustSize();
  QRect area = owner ? QRect(owner->mapToGlobal(QPoint(0, 0)), owner->size())
                     : (QApplication::primaryScreen() ? QApplication::primaryScreen()->availableGeometry() : QRect());
  note->move(area.right() - note->width() - 16, area.bottom() - note->height() - 16);
  note->show();
  QTimer::singleShot(AlertShowMs, note, &QWidget::close);
}

int TScriptedMessageBoxes::Confirm(const std::string& text, int defaultAnswer) {
  std::lock_guard<std::mutex> guard(FLock);
  FCalls.push_back({mkConfirm, "", text, defaultAnswer});
  if (FAnswers.empty())
    return mrNo;
  const int answer = FAnswers.front();
  FAnswers.pop_front();
  return answer;
}

void TScriptedMessageBoxes::AnswerNext(int answer) {
  std::lock_guard<std::mutex> guard(FLock);
  FAnswers.push_back(answer);
}

std::vector<TScriptedMessageBoxes::TCall> TScriptedMessageBoxes::Calls() const {
  std::lock_guard<std::mutex> guard(FLock);
  return FCalls;
}

void TScriptedMessageBoxes::Clear() {
  std::lock_guard<std::mutex> guard(FLock);
  FCalls.clear();
  FAnswers.clear();
}

void TScriptedMessageBoxes::Record(TCall call) {
  std::lock_guard<std::mutex> guard(FLock);
  FCalls.push_back(std::move(call));
}

std::shared_ptr<IMessageBoxes> SetMessageBoxes(std::shared_ptr<IMessageBoxes> boxes) {
  std::lock_guard<std::mutex> guard(BoxesLock);
  std::swap(CurrentBoxes, boxes);
  return boxes;
}

namespace {
// A counted reference, so that a set replaced while its box is open stays alive until the box closes.
std::shared_ptr<IMessageBoxes> CurrentMessageBoxes() {
  std::lock_guard<std::mutex> guard(BoxesLock);
  if (!CurrentBoxes)
    CurrentBoxes = std::make_shared<TQtMessageBoxes>();
  return CurrentBoxes;
}
} // namespace

IMessageBoxes& MessageBoxes() { return *CurrentMessageBoxes(); }

void SetMessageBoxParent(QWidget* parent) { BoxParent = parent; }

void ShowInfo(const std::string& text) {
  AssertMainThread();
  CurrentMessageBoxes()->Info(text);
}

void ShowError(const std::string& text) {
  AssertMainThread();
  CurrentMessageBoxes()->Error(text);
}

void ShowWarning(const std::string& text) {
  AssertMainThread();
  CurrentMessageBoxes()->Warning(text);
}

int ShowConfirm(const std::string& text, int defaultAnswer) {
  AssertMainThread();
  return CurrentMessageBoxes()->Confirm(text, defaultAnswer);
}

void ShowAlert(const std::string& caption, const std::string& text) {
  AssertMainThread();
  CurrentMessageBoxes()->Alert(caption, text);
}

void ShowException(const std::exception& error) {
  QoroLogWrapper::Error(error.what());
  // A library's failure in the user's words; the program's own errors already speak them.
  const std::optional<std::string> known = UIErrorTexts::KnownFailureText(error);
  ShowError(known ? *known + "。" : std::string(error.what()));
}

bool RunGuarded(const std::function<void()>& fn) {
  try {
    fn();
    return true;
  } catch (const std::exception& error) {
    ShowException(error);
  } catch (...) {
    const std::runtime_error unknown("Unknown error");
    ShowException(unknown);
  }
  return false;
}
