#pragma once
// Helpers for driving the task dialogs as a user would: a recorder that stands in for the message boxes,
// and a driver that acts on a modal dialog once its own event loop runs.
#include <QApplication>
#include <QDialog>
#include <QTimer>
#include <functional>
#include <string>
#include <utility>
#include <vector>

#include "Project.MessageBox.h"
#include "QtTestApp.h"

// Base of fixtures whose members are widgets: the application exists before they are built.
struct TQtAppFirst {
  TQtAppFirst() { TestQtApp(); }
};

// Every message box shown while it lives, in order, as (kind, text). Confirmations answer confirmAnswer.
class TMessageRecorder {
public:
  struct TMessage {
    std::string Kind;
    QString Text;
    bool operator==(const TMessage&) const = default;
  };

  explicit TMessageRecorder(int confirmAnswer = 6) {
    SetMessageBoxHook([this, confirmAnswer](const char* kind, const QString& text) {
      Messages.push_back({kind, text});
      return confirmAnswer;
    });
  }
  ~TMessageRecorder() { SetMessageBoxHook({}); }
  TMessageRecorder(const TMessageRecorder&) = delete;
  TMessageRecorder& operator=(const TMessageRecorder&) = delete;

  std::vector<TMessage> Messages;
};

// Once a modal dialog of type T is the active modal widget, calls step(dialog) every 10 ms until it
// returns true. Create it before the call that runs the dialog.
template <class T>
class TModalDriver {
public:
  explicit TModalDriver(std::function<bool(T&)> step) : FStep(std::move(step)) {
    QObject::connect(&FTimer, &QTimer::timeout, [this] {
      if (auto* dialog = qobject_cast<T*>(QApplication::activeModalWidget()); dialog && FStep(*dialog))
        FTimer.stop();
    });
    FTimer.start(10);
  }

private:
  std::function<bool(T&)> FStep;
  QTimer FTimer;
};
