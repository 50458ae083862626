#pragma once
// The program's main block, with everything it talks to behind seams so that it runs in tests without
// chromium or windows: the browser runtime check and its install question, the engine start and its
// error box, the start-up steps, the main window and its message loop, and the shut-down in reverse.
#include <QWidget>
#include <functional>
#include <memory>
#include <string>

#include "Project.Init.h"

struct TProgramHooks {
  // The browser runtime is installed.
  std::function<bool()> RuntimeInstalled;
  // Installs it (the user answered Yes to the install question).
  std::function<void()> InstallRuntime;
  // Starts the browser engine; false when it did not start.
  std::function<bool()> StartEngine;
  std::function<std::string()> EngineLastError;
  std::function<void()> ShutdownEngine;
  // The Yes/No question (Yes = 6), the information box and the error box.
  std::function<int(const std::string&)> Confirm;
  std::function<void(const std::string&)> Info;
  std::function<void(const std::string&)> Error;
  // Creates and shows the main window.
  std::function<std::unique_ptr<QWidget>()> CreateMainWindow;
  // Runs the message loop until the main window has closed; its exit code.
  std::function<int()> Exec;
};

// Runs the program from the runtime check on (the caller has initialised the units and handled the
// crash-reporter test switch): returns the process's exit code. The main window (with every crawl window)
// is destroyed after the engine has shut down and before the start-up steps are undone, so that no window
// outlives the tasks it shows; its destruction never deletes a task.
int RunProgram(TProgramInit& steps, const TProgramHooks& hooks);
