#pragma once
// The login window as the core sees it. The window itself is a window of the program (the GUI side
// installs the maker at start-up); the core creates one per login through CreateAuthLoginWindow, sets it
// up and runs its Auth on the main thread.
#include <functional>
#include <memory>
#include <string>

#include "Auth.Build.HTTP.h"
#include "Auth.Types.h"
#include "Utils.Net.h"

// The page the login window loads.
struct TAuthBrowserInitParam {
  std::string InitialURL;
  TAuthBrowserInitParam() = default;
  explicit TAuthBrowserInitParam(std::string m_InitialURL) : InitialURL(std::move(m_InitialURL)) {}
};

// The text of the window's info panel and the height the panel grows to (pixels).
struct TInfoParam {
  std::string Info;
  int Height = 0;
  TInfoParam() = default;
  TInfoParam(std::string m_Info, int m_Height) : Info(std::move(m_Info)), Height(m_Height) {}
};

class IAuthLoginWindow {
public:
  virtual ~IAuthLoginWindow() = default;
  // Copied; applied when the page is loaded. An empty host: no proxy.
  virtual void SetProxy(const TNetProxyItem& m_NetProxyItem) = 0;
  virtual void SetUserAgent(const std::string& value) = 0;
  virtual void SetInfoParam(const TInfoParam& value) = 0;
  virtual void SetLogProc(TAuthLogProc value) = 0;
  // Clears every cookie (the login window's and the engine's) before the login page loads.
  virtual void SetClearCacheBeforLogin(bool value) = 0;
  // Empties the captured values, shows the window modally and returns how it ended. Main thread only.
  virtual TQoroAuthResult Auth() = 0;
};

// Makes a login window for the page and the rule set (kept by reference: it must outlive the window).
using TAuthLoginWindowMaker =
    std::function<std::unique_ptr<IAuthLoginWindow>(const TAuthBrowserInitParam& m_Param, TQoroAuthBuildHTTP& m_AuthBulidHTTP)>;

// Installed once by the program's GUI at start-up (tests install their own); an empty maker uninstalls.
void SetAuthLoginWindowMaker(TAuthLoginWindowMaker maker);
// A new login window; TAssertionError "No login window is available." when no maker is installed.
std::unique_ptr<IAuthLoginWindow> CreateAuthLoginWindow(const TAuthBrowserInitParam& m_Param,
                                                        TQoroAuthBuildHTTP& m_AuthBulidHTTP);
