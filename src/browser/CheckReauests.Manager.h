#pragma once
// Is the browser runtime installed, and install it when it is not.
//
// The runtime is Debian's chromium: it counts as installed when the browser program (a setting) can be
// executed. Installing runs a configurable command (by default the distribution's package manager
// through pkexec, which asks for the administrator's password itself) and waits for it to end.
#include <string>
#include <vector>

enum TRequestModule { rm_Chromium = 0 };

struct TBrowserRuntimeSettings {
  std::string BrowserExecutable = "/usr/bin/chromium";
  // Started from this argument vector, never through a shell.
  std::vector<std::string> InstallerCommand = {"pkexec", "apt-get", "install", "-y", "chromium"};
};

class TRequestsChecker {
public:
  explicit TRequestsChecker(TBrowserRuntimeSettings settings = {});

  // True when the browser program exists and may be executed (links followed).
  bool CheckRequest(TRequestModule m_RequestModule) const;
  // The folder of the browser program.
  std::string GetRequestDir(TRequestModule m_RequestModule) const;
  // Runs the installer command and waits until it ends. Nothing is reported: the caller checks again.
  void InstallRequest(TRequestModule m_RequestModule) const;

  const TBrowserRuntimeSettings& Settings() const { return FSettings; }

private:
  TBrowserRuntimeSettings FSettings;
};
