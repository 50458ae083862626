#pragma once
// The two ways the main window checks for a new version: the periodic check one second after start
// (asks at most once in seven days, says nothing when there is none) and the check-now command (always
// asks, and says when there is none).
//
// A check runs on a thread of its own and the window stays usable: the request, reading and saving
// "AppUpdater.cfg" happen there, and what the check found is shown on the main thread afterwards (posted
// through the main-thread interface). An overall deadline ends a check whose server answers too slowly,
// however steadily it trickles, with a message. Destroying the driver cancels a running check, waits
// for its threads (a moment: the request is aborted) and shows nothing more.
#include <atomic>
#include <functional>
#include <memory>
#include <string>
#include <thread>

#include "AppUpdater.Installer.h"
#include "AppUpdater.Manager.h"

// What a check shows the user.
class IUpdateUI {
public:
  virtual ~IUpdateUI() = default;
  // The offer window, modal, for a reply with a new version. asked: the user asked for the check (an
  // offer that comes unasked takes no key the user meant for something else).
  virtual void ShowOffer(const TCheckResult& result, const std::string& currentVersion, const std::string& dataDir, bool asked) = 0;
  // "未检测到软件的新版本。"
  virtual void ShowNoNewVersion() = 0;
  // True while the user is busy elsewhere (a dialog or a menu open, the main window not in front): an
  // offer nobody asked for waits until this turns false.
  virtual bool UserIsBusy() const { return false; }
};

class TAppCheckUpdator {
public:
  using THTTPClientFactory = std::function<IQoroHTTPClientPtr()>;
  static constexpr const char* NoNewVersionText = "未检测到软件的新版本。";

  // An empty factory gives a new network client with 60,000 ms time-outs for each check.
  TAppCheckUpdator(std::string dataDir, std::string appTag, std::string verNo, TUpdaterSettings settings, IUpdateUI& ui,
                   THTTPClientFactory httpFactory = {});
  ~TAppCheckUpdator();
  TAppCheckUpdator(const TAppCheckUpdator&) = delete;
  TAppCheckUpdator& operator=(const TAppCheckUpdator&) = delete;

  // Both start a check and return at once; a check still running is cancelled first. Main thread.
  // The periodic check: the offer window only when a new version is available; the reply's status is
  // not looked at. No update server configured: one information line in the log, nothing else.
  void CheckUpdateNormal();
  // The check now: the status must be exactly "Ok", else the error "Check update error: %s(%s, %s)"
  // (an "Error" log line; the box says in Chinese what the status was); then the offer window, or the
  // no-new-version message. No update server configured: an information box that says where to set one.
  void CheckUpdateFromServer();
  // A failed check (network, HTTP status, a reply that is no version record, the deadline) is shown as
  // an error box (FailureText with the cause in Chinese) with "Error" log lines; the state file is saved
  // with the old check time. What the periodic check shows by itself (its offer, its failure) waits while
  // the user is busy elsewhere (IUpdateUI::UserIsBusy); the check counts as running until it has shown.

  // Called on the main thread when the check has its answer, just before it shows it (not when the
  // check is cancelled).
  void SetOnAnswer(std::function<void()> onAnswer) { FOnAnswer = std::move(onAnswer); }

  // From a start until what it found has been shown, or until it was cancelled. Main thread.
  bool Running() const;
  // Ends a running check at once; nothing of it is shown. Main thread.
  void Cancel();

  // The information box of the check now without an update server: where to set it, or (saveFailure, the
  // cause in the user's words) that the settings file could not be written.
  static std::string NoServerText(const std::string& dataDir, const std::string& saveFailure = "");
  // Puts the update server's key, without a value, into the settings and writes the settings file when
  // either is missing. Returns "" or why the file could not be written (in the user's words).
  static std::string PrepareServerSetting();
  // The cause of a check that passed its deadline.
  static std::string DeadlineText(int deadlineMs);
  // The error box of a failed check, with its cause after it.
  static std::string FailureText(const std::string& cause);
  // The cause, in the user's words, of what a check threw.
  static std::string CauseText(const std::exception& error);
  // The cause of a reply whose status is not "Ok".
  static std::string StatusCauseText(const std::string& status);
  // The log line of an offer that waits for the user, and of a failure that does.
  static constexpr const char* OfferWaitsText = "A new version is available; it is offered once no other window of the program is open.";
  static constexpr const char* FailureWaitsText = "The update check failed; this is told once no other window of the program is open.";

private:
  struct TRun;
  void Start(bool fromServer);
  // Shows what the check found, on the main thread outside any wait.
  void Deliver(const std::shared_ptr<TRun>& run);

  std::string FDataDir;
  std::string FAppTag;
  std::string FVerNo;
  TUpdaterSettings FSettings;
  IUpdateUI& FUI;
  THTTPClientFactory FHTTPClientFactory;
  std::function<void()> FOnAnswer;
  std::shared_ptr<TRun> FRun;
  std::thread FWorker;
  std::thread FWatch;
};
