#pragma once
// The two ways the main window checks for a new version: the periodic check one second after start
// (asks at most once in seven days, says nothing when there is none) and the check-now command (always
// asks, and says when there is none). Both run on the main thread and block it for the request.
#include <functional>
#include <string>

#include "AppUpdater.Installer.h"
#include "AppUpdater.Manager.h"

// What a check shows the user.
class IUpdateUI {
public:
  virtual ~IUpdateUI() = default;
  // The offer window, modal, for a reply with a new version.
  virtual void ShowOffer(const TCheckResult& result, const std::string& currentVersion, const std::string& dataDir) = 0;
  // "未检测到软件的新版本。"
  virtual void ShowNoNewVersion() = 0;
};

class TAppCheckUpdator {
public:
  using THTTPClientFactory = std::function<IQoroHTTPClientPtr()>;
  static constexpr const char* NoNewVersionText = "未检测到软件的新版本。";

  // An empty factory gives a new network client with 60,000 ms time-outs for each check.
  TAppCheckUpdator(std::string dataDir, std::string appTag, std::string verNo, TUpdaterSettings settings, IUpdateUI& ui,
                   THTTPClientFactory httpFactory = {});

  // The periodic check: the offer window only when a new version is available; the reply's status is
  // not looked at. Network failures and unusable replies throw (the state is saved first).
  void CheckUpdateNormal();
  // The check now: the status must be exactly "Ok", else TAssertionError "Check update error: %s(%s, %s)";
  // then the offer window, or the no-new-version message.
  void CheckUpdateFromServer();

private:
  std::unique_ptr<TAppUpdater> NewUpdater() const;

  std::string FDataDir;
  std::string FAppTag;
  std::string FVerNo;
  TUpdaterSettings FSettings;
  IUpdateUI& FUI;
  THTTPClientFactory FHTTPClientFactory;
};
