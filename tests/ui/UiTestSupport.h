#pragma once
// Helpers of the window tests: the test thread is the GUI thread; the main-thread queue of the test
// program and Qt's own events are served together while a test waits.
#include <QApplication>
#include <chrono>
#include <functional>
#include <memory>

#include "Project.MessageBox.h"
#include "QtTestApp.h"
#include "TestSupport.h"

// Serves the main-thread queue and Qt's events until pred() holds or timeoutMs passes; returns pred().
inline bool PumpUi(const std::function<bool()>& pred, int timeoutMs = 10000) {
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
  for (;;) {
    TestMainThread()->processPending();
    QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
    if (pred())
      return true;
    if (std::chrono::steady_clock::now() > deadline)
      return false;
    TestMainThread()->WaitAndProcess(2);
  }
}

// Installs scripted message boxes for the life of the object.
class TScriptedBoxesScope {
public:
  TScriptedBoxesScope() : FBoxes(std::make_shared<TScriptedMessageBoxes>()), FPrevious(SetMessageBoxes(FBoxes)) {}
  ~TScriptedBoxesScope() { SetMessageBoxes(FPrevious); }
  TScriptedMessageBoxes& operator*() const { return *FBoxes; }
  TScriptedMessageBoxes* operator->() const { return FBoxes.get(); }

private:
  std::shared_ptr<TScriptedMessageBoxes> FBoxes;
  std::shared_ptr<IMessageBoxes> FPrevious;
};
