#include "AppUpdater.Checker.h"

#include <QCoreApplication>
#include <QTimer>
#include <chrono>
#include <algorithm>
#include <condition_variable>
#include <filesystem>
#include <mutex>
#include <stdexcept>

#include "Config.Hosts.h"
#include "Config.Manager.h"
#include "Project.Log.h"
#include "Project.MessageBox.h"
#include "UI.ErrorTexts.h"
#include "UI.MainThread.h"
#include "Utils.Assert.h"
#include "Utils.MainThread.h"
#include "Utils.TextCodec.h"
#include "Utils.ThreadName.h"

namespace {
// How often a waiting offer looks whether the user is free.
constexpr int OfferRetryMs = 200;
} // namespace

// One check: shared by its worker thread, its deadline watch and the main thread.
struct TAppCheckUpdator::TRun {
  bool FromServer = false;
  int DeadlineMs = 0;
  IQoroHTTPClientPtr Client;

  std::mutex Lock;
  std::condition_variable Signal;
  bool Finished = false;  // the worker has its outcome
  bool Cancelled = false; // the driver gave the check up
  bool Reported = false;  // an outcome (the worker's or the deadline's) went to the main thread
  bool TimedOut = false;
  TCheckResult Result;
  std::string Error; // the cause in the user's words; "" when the check succeeded

  // Main thread only: false once the driver has let the check go; then nothing of it is shown.
  std::atomic<bool> Alive{true};
  bool Shown = false;
  bool OfferWaits = false; // the offer, or the failure, waits for the user to be free
};

TAppCheckUpdator::TAppCheckUpdator(std::string dataDir, std::string appTag, std::string verNo, TUpdaterSettings settings, IUpdateUI& ui,
                                   THTTPClientFactory httpFactory)
    : FDataDir(std::move(dataDir)), FAppTag(std::move(appTag)), FVerNo(std::move(verNo)), FSettings(std::move(settings)), FUI(ui),
      FHTTPClientFactory(std::move(httpFactory)) {
  if (!FHTTPClientFactory)
    FHTTPClientFactory = [] { return std::make_shared<TQoroHTTPClient>(60000); };
}

TAppCheckUpdator::~TAppCheckUpdator() { Cancel(); }

std::string TAppCheckUpdator::NoServerText(const std::string& dataDir, const std::string& saveFailure) {
  const std::string config = (std::filesystem::path(dataDir) / TConfigManager::ConfigFileName).string();
  const std::string key = std::string("\"") + TEngineEndpoints::UpdateKey + "\"";
  if (!saveFailure.empty())
    return "未设置更新服务器，无法检查更新。\n设置文件 \"" + config + "\" 无法写入：" + saveFailure +
           "。\n请关闭本程序，在这个文件 configDefault 的 keys 中加入 " + key +
           "，在 values 的同一位置填入更新服务器的地址（例如 https://update.example.com），然后重新启动本程序。";
  return "未设置更新服务器，无法检查更新。\n请关闭本程序，在设置文件 \"" + config + "\" 中为 " + key +
         " 填入更新服务器的地址（configDefault 的 values 中与 keys 里 " + key +
         " 位置相同的一项，例如 https://update.example.com），然后重新启动本程序。";
}

std::string TAppCheckUpdator::PrepareServerSetting() {
  // The file the box names is there, holding the key with no value (still no server): the user fills in
  // the value only.
  if (!HasConfigManager())
    return "";
  TConfigManager& config = GetConfigManager();
  const std::vector<std::string>& keys = config.ConfigDefault().Keys();
  const bool hasKey = std::any_of(keys.begin(), keys.end(), [](const std::string& key) {
    return TextCodec::AsciiLower(key) == TextCodec::AsciiLower(TEngineEndpoints::UpdateKey);
  });
  if (hasKey && std::filesystem::exists(config.FileName()))
    return "";
  if (!hasKey)
    config.ConfigDefault().SetValue(TEngineEndpoints::UpdateKey, "");
  try {
    config.Save();
  } catch (const std::exception& e) {
    QoroLogWrapper::Error("The settings file could not be written for the update server's key: " + std::string(e.what()));
    return UIErrorTexts::FailureText(e);
  }
  return "";
}

std::string TAppCheckUpdator::DeadlineText(int deadlineMs) {
  return "更新服务器在 " + std::to_string((deadlineMs + 999) / 1000) + " 秒内没有答复完毕，检查已停止。";
}

std::string TAppCheckUpdator::FailureText(const std::string& cause) { return "检查软件更新失败：\n" + cause; }

std::string TAppCheckUpdator::CauseText(const std::exception& error) {
  if (const auto* status = dynamic_cast<const EUpdateReplyStatus*>(&error))
    return "更新服务器答复了错误状态 HTTP " + std::to_string(status->Status) + "。";
  if (dynamic_cast<const std::invalid_argument*>(&error))
    return "更新服务器的答复不是版本信息（格式不对），无法判断是否有新版本。";
  // The network library's own words go to the log only.
  return "无法从更新服务器取得答复：" + UIErrorTexts::FailureText(error) + "。";
}

std::string TAppCheckUpdator::StatusCauseText(const std::string& status) {
  if (status.empty())
    return "更新服务器的答复中没有状态（答复为空），无法判断是否有新版本。";
  return "更新服务器报告了错误状态 \"" + status + "\"，无法判断是否有新版本。";
}

void TAppCheckUpdator::CheckUpdateNormal() { Start(false); }

void TAppCheckUpdator::CheckUpdateFromServer() { Start(true); }

bool TAppCheckUpdator::Running() const { return FRun && !FRun->Shown; }

void TAppCheckUpdator::Cancel() {
  if (FRun) {
    FRun->Alive.store(false);
    {
      std::lock_guard<std::mutex> guard(FRun->Lock);
      FRun->Cancelled = true;
    }
    FRun->Signal.notify_all();
    FRun->Client->Abort();
  }
  if (FWatch.joinable())
    FWatch.join();
  if (FWorker.joinable())
    FWorker.join();
  FRun.reset();
}

void TAppCheckUpdator::Start(bool fromServer) {
  Cancel();
  if (FSettings.ServerURL.empty()) {
    if (fromServer) {
      ShowInfo(NoServerText(FDataDir, PrepareServerSetting()));
    } else {
      QoroLogWrapper::Info("No update server is configured (\"" + std::string(TEngineEndpoints::UpdateKey) + "\" in " +
                               TConfigManager::ConfigFileName + "); the update check is skipped.",
                           "AppUpdater");
    }
    return;
  }
  auto run = std::make_shared<TRun>();
  run->FromServer = fromServer;
  run->DeadlineMs = FSettings.CheckDeadlineMs;
  run->Client = FHTTPClientFactory();
  FRun = run;

  // Only the run and copies of the settings go to the threads; the driver is reached again only on the
  // main thread, and only while the run is alive.
  FWorker = std::thread([this, run, dataDir = FDataDir, tag = FAppTag, version = FVerNo, server = FSettings.ServerURL] {
    SetThreadName("update check");
    TCheckResult result;
    std::string error;
    try {
      TAppUpdater updater(dataDir, tag, version, run->Client, server);
      result = run->FromServer ? updater.CheckNewVersionFromServer() : updater.CheckNewVersion();
    } catch (const std::exception& e) {
      QoroLogWrapper::Error(std::string("The update check failed: ") + e.what());
      error = CauseText(e);
    } catch (...) {
      error = CauseText(std::runtime_error("Unknown error"));
    }
    bool report;
    {
      std::lock_guard<std::mutex> guard(run->Lock);
      run->Result = std::move(result);
      run->Error = std::move(error);
      run->Finished = true;
      report = !run->Reported && !run->Cancelled;
      run->Reported = true;
    }
    run->Signal.notify_all();
    if (report)
      MainThread().post([this, run] {
        // The result may open the offer window (a modal one): never from inside a wait.
        TQtMainThread::RunOutsideAWait([this, run] {
          if (run->Alive.load())
            Deliver(run);
        });
      });
  });
  FWatch = std::thread([this, run] {
    SetThreadName("update watch");
    {
      std::unique_lock<std::mutex> lock(run->Lock);
      const bool ended = run->DeadlineMs <= 0 || run->Signal.wait_for(lock, std::chrono::milliseconds(run->DeadlineMs),
                                                                       [&] { return run->Finished || run->Cancelled; });
      if (ended || run->Reported)
        return;
      run->TimedOut = true;
      run->Reported = true;
    }
    run->Client->Abort();
    MainThread().post([this, run] {
      TQtMainThread::RunOutsideAWait([this, run] {
        if (run->Alive.load())
          Deliver(run);
      });
    });
  });
}

void TAppCheckUpdator::Deliver(const std::shared_ptr<TRun>& run) {
  TCheckResult result;
  std::string error;
  {
    std::lock_guard<std::mutex> guard(run->Lock);
    result = run->Result;
    if (run->TimedOut)
      error = DeadlineText(run->DeadlineMs);
    else
      error = run->Error;
  }
  const bool somethingToShow = !error.empty() || result.FNewVersionAvailable;
  if (somethingToShow && !run->FromServer && FUI.UserIsBusy()) {
    // Nobody asked: the offer, or the failure, waits until the user is back in the main window with
    // nothing else open, so that no key typed for another window answers it. Asked again from the event
    // loop.
    if (!run->OfferWaits)
      QoroLogWrapper::Info(error.empty() ? OfferWaitsText : FailureWaitsText, "AppUpdater");
    run->OfferWaits = true;
    QTimer::singleShot(OfferRetryMs, QCoreApplication::instance(), [this, run] {
      if (run->Alive.load())
        Deliver(run);
    });
    return;
  }
  run->Shown = true;
  if (FOnAnswer)
    FOnAnswer();
  // Each branch ends with the window it shows: a modal window may outlive this driver.
  if (!error.empty()) {
    ShowException(std::runtime_error(FailureText(error)));
    return;
  }
  if (run->FromServer && result.FStatus != "Ok") {
    QoroLogWrapper::Error("Check update error: " + result.FStatus + "(" + FAppTag + ", " + FVerNo + ")");
    ShowException(TAssertionError(FailureText(StatusCauseText(result.FStatus))));
    return;
  }
  if (result.FNewVersionAvailable)
    FUI.ShowOffer(result, FVerNo, FDataDir, run->FromServer);
  else if (run->FromServer)
    FUI.ShowNoNewVersion();
}
