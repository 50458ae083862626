#pragma once
// The message boxes through which the program speaks to its user: information, error, warning and a
// Yes/No question, plus the small non-modal alert that a crawl window shows when it refuses to close.
//
// The boxes are modal, belong to the main thread and carry no title of their own (the window title is
// the application's display name). Everything goes through one replaceable IMessageBoxes, so that tests
// and unattended runs answer the boxes without a human: install a TScriptedMessageBoxes.
#include <deque>
#include <exception>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

class QWidget;

// The results of ShowConfirm; callers compare with them.
inline constexpr int mrYes = 6;
inline constexpr int mrNo = 7;

class IMessageBoxes {
public:
  virtual ~IMessageBoxes() = default;
  virtual void Info(const std::string& text) = 0;
  virtual void Error(const std::string& text) = 0;
  virtual void Warning(const std::string& text) = 0;
  // mrYes or mrNo; defaultAnswer (mrYes or mrNo) is the button that Enter presses.
  virtual int Confirm(const std::string& text, int defaultAnswer) = 0;
  // A short non-modal note that hides itself after a few seconds.
  virtual void Alert(const std::string& caption, const std::string& text) = 0;
};

// The Qt boxes: QMessageBox with the information, critical, warning and question icons, parented to
// the active window (else the window set with SetMessageBoxParent). CR LF in a text shows as one break.
class TQtMessageBoxes final : public IMessageBoxes {
public:
  void Info(const std::string& text) override;
  void Error(const std::string& text) override;
  void Warning(const std::string& text) override;
  int Confirm(const std::string& text, int defaultAnswer) override;
  void Alert(const std::string& caption, const std::string& text) override;
};

// Records every call and answers confirmations from a script (mrNo once the script is used up).
// Thread-safe, so tests may read it while windows run.
class TScriptedMessageBoxes final : public IMessageBoxes {
public:
  enum TKind { mkInfo, mkError, mkWarning, mkConfirm, mkAlert };
  struct TCall {
    TKind Kind;
    std::string Caption; // alerts only
    std::string Text;
    int DefaultAnswer = 0; // confirmations only
  };

  void Info(const std::string& text) override { Record({mkInfo, "", text}); }
  void Error(const std::string& text) override { Record({mkError, "", text}); }
  void Warning(const std::string& text) override { Record({mkWarning, "", text}); }
  int Confirm(const std::string& text, int defaultAnswer) override;
  void Alert(const std::string& caption, const std::string& text) override { Record({mkAlert, caption, text}); }

  // Answers for the next confirmations, in order.
  void AnswerNext(int answer);
  std::vector<TCall> Calls() const;
  void Clear();

private:
  void Record(TCall call);
  mutable std::mutex FLock;
  std::vector<TCall> FCalls;
  std::deque<int> FAnswers;
};

// Replaces the boxes every Show* routine uses (nullptr: the Qt boxes again). Returns the previous set.
std::shared_ptr<IMessageBoxes> SetMessageBoxes(std::shared_ptr<IMessageBoxes> boxes);
IMessageBoxes& MessageBoxes();
// The window that boxes and alerts belong to when no window is active (normally the main window).
void SetMessageBoxParent(QWidget* parent);

// Each must be called on the main thread; elsewhere they throw TAssertionError.
void ShowInfo(const std::string& text);
void ShowError(const std::string& text);
void ShowWarning(const std::string& text);
// The Yes/No question; Enter presses defaultAnswer's button (a question whose Yes loses the user's work
// defaults to No).
int ShowConfirm(const std::string& text, int defaultAnswer = mrYes);
void ShowAlert(const std::string& caption, const std::string& text);

// How a failure that reaches a window's handler is reported: an "Error" log line and an error box.
void ShowException(const std::exception& error);
// Runs fn and reports what it throws (std::exception or anything else) instead of letting it leave a
// Qt event handler. True when fn returned normally.
bool RunGuarded(const std::function<void()>& fn);
