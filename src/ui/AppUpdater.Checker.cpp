#include "AppUpdater.Checker.h"

#include "Project.Log.h"
#include "Utils.Assert.h"

TAppCheckUpdator::TAppCheckUpdator(std::string dataDir, std::string appTag, std::string verNo, TUpdaterSettings settings, IUpdateUI& ui,
                                   THTTPClientFactory httpFactory)
    : FDataDir(std::move(dataDir)), FAppTag(std::move(appTag)), FVerNo(std::move(verNo)), FSettings(std::move(settings)), FUI(ui),
      FHTTPClientFactory(std::move(httpFactory)) {
  if (!FHTTPClientFactory)
    FHTTPClientFactory = [] { return std::make_shared<TQoroHTTPClient>(60000); };
}

std::unique_ptr<TAppUpdater> TAppCheckUpdator::NewUpdater() const {
  return std::make_unique<TAppUpdater>(FDataDir, FAppTag, FVerNo, FHTTPClientFactory(), FSettings.ServerURL);
}

void TAppCheckUpdator::CheckUpdateNormal() {
  if (FSettings.ServerURL.empty()) {
    QoroLogWrapper::Error("No update server is configured; the update check is skipped.");
    return;
  }
  TCheckResult result;
  {
    auto updater = NewUpdater();
    result = updater->CheckNewVersion();
  } // the state is saved here, before any window opens
  if (result.FNewVersionAvailable)
    FUI.ShowOffer(result, FVerNo, FDataDir);
}

void TAppCheckUpdator::CheckUpdateFromServer() {
  if (FSettings.ServerURL.empty()) {
    QoroLogWrapper::Error("No update server is configured; the update check is skipped.");
    return;
  }
  TCheckResult result;
  {
    auto updater = NewUpdater();
    result = updater->CheckNewVersionFromServer();
  }
  QoroAssert(result.FStatus == "Ok", "Check update error: " + result.FStatus + "(" + FAppTag + ", " + FVerNo + ")");
  if (result.FNewVersionAvailable)
    FUI.ShowOffer(result, FVerNo, FDataDir);
  else
    FUI.ShowNoNewVersion();
}
