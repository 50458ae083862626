#pragma once
// The browser runtime at program start: the check, the install question, the engine start (once per
// process) and its shut-down.
#include <functional>
#include <memory>
#include <string>

#include "Browser.Engine.h"
#include "CheckReauests.Manager.h"

// The question asked when the browser is missing (Yes installs it).
inline constexpr const char* ChromiumInstallQuestion =
    "需要安装必要的组件，下载后，请允许安装。\r\n注意：杀毒软件可能阻住组件的安装，可暂时关闭杀毒软件，请放心，Tamsor软件没有任何病毒。";

class TChromiumUtils {
public:
  explicit TChromiumUtils(TBrowserRuntimeSettings runtime = {});

  bool CEFInstalled() const;
  void InstallCEF() const;
  // Creates the process's engine, lets m_InitProc (may be empty) adjust its settings, and starts it.
  // The result of the start; the engine counts as initialised either way. A second call while an
  // engine exists is a broken precondition, and so is a browser program that does not exist.
  bool InitCEF(const std::function<void(TBrowserEngineSettings&)>& m_InitProc);
  std::string LastErrorMessage() const;
  // Shuts the engine down (bounded) and forgets it.
  void UnInitCEF();
  static bool IsCEFInitialized();

  const TRequestsChecker& RequestsChecker() const { return FRequestsChecker; }

private:
  TRequestsChecker FRequestsChecker;
};

// The process's engine, or null before InitCEF and after UnInitCEF.
std::shared_ptr<TBrowserEngine> GlobalCEFApp();

// The start-up check: while the browser is missing, askInstall(question) is asked; "no" ends the check
// with false, "yes" runs the installer and checks again. True when the browser is there.
bool EnsureChromiumInstalled(const TChromiumUtils& utils, const std::function<bool(const std::string&)>& askInstall);
