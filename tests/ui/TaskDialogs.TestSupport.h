#pragma once
// Helpers for driving the task dialogs as a user would: a recorder that stands in for the message boxes,
// and a driver that acts on a modal dialog once its own event loop runs.
#include <QApplication>
#include <QDialog>
#include <QTimer>
#include <filesystem>
#include <functional>
#include <memory>
#include <ostream>
#include <string>
#include <utility>
#include <vector>

#include "Config.Filter.h"
#include "Config.Manager.h"
#include "Project.MessageBox.h"
#include "QtTestApp.h"
#include "TestSupport.h"
#include "UiTestSupport.h"

// Base of fixtures whose members are widgets: the application exists before they are built.
struct TQtAppFirst {
  TQtAppFirst() { TestQtApp(); }
};

// Answers every message box while it lives and keeps them, in order, as (kind, text).
class TMessageRecorder {
public:
  struct TMessage {
    std::string Kind; // "info", "error", "warning", "confirm", "alert"
    std::string Text;
    bool operator==(const TMessage&) const = default;
    friend std::ostream& operator<<(std::ostream& out, const TMessage& m) { return out << m.Kind << ": " << m.Text; }
  };
  using TMessages = std::vector<TMessage>;

  TMessages Messages() const {
    static const char* const kinds[] = {"info", "error", "warning", "confirm", "alert"};
    TMessages result;
    for (const TScriptedMessageBoxes::TCall& call : FBoxes->Calls())
      result.push_back({kinds[call.Kind], call.Text});
    return result;
  }
  // The button Enter presses in the i-th box (mrYes or mrNo; questions only).
  int DefaultAnswer(size_t i) const { return FBoxes->Calls().at(i).DefaultAnswer; }
  void Clear() { FBoxes->Clear(); }
  // The answer of the next confirmation (mrYes or mrNo).
  void AnswerNext(int answer) { FBoxes->AnswerNext(answer); }

private:
  TScriptedBoxesScope FBoxes;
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

// The process-wide configuration over a fresh data folder, with the list files of a resource folder of its
// own ("config/ExcludeHrefs.cfg" holds one pattern unless removed). Reload() reads the file again, as a
// restart of the program does.
class TConfigFixture {
public:
  TConfigFixture() {
    std::filesystem::create_directories(Resources() / "config");
    WriteFileBytes(ExcludeHrefsFile(), "\\.pdf$\n");
    std::filesystem::create_directories(DataDir());
    SetConfigResourceDir(Resources().string());
    Reload();
  }
  ~TConfigFixture() {
    FreeConfigManager();
    SetConfigResourceDir("");
  }
  TConfigFixture(const TConfigFixture&) = delete;
  TConfigFixture& operator=(const TConfigFixture&) = delete;

  void Reload() { InitConfigManager(DataDir().string() + "/"); }
  TConfigManager& Config() { return GetConfigManager(); }
  std::filesystem::path DataDir() const { return FDir.Path() / "data"; }
  std::filesystem::path Resources() const { return FDir.Path() / "resources"; }
  std::filesystem::path ExcludeHrefsFile() const { return Resources() / "config" / "ExcludeHrefs.cfg"; }
  std::filesystem::path ConfigFile() const { return DataDir() / TConfigManager::ConfigFileName; }

private:
  TTempDir FDir;
};
