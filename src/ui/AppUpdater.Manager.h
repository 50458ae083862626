#pragma once
// The update check: asks the update service whether a newer version exists, at most once in seven days
// for the periodic check, and keeps the time of the last successful request in "AppUpdater.cfg".
#include <cstdint>
#include <optional>
#include <string>

#include "Utils.Net.h"

// The update service answered with a status outside 2xx.
class EUpdateReplyStatus : public ENetError {
public:
  explicit EUpdateReplyStatus(int status) : ENetError("The update service answered HTTP " + std::to_string(status)), Status(status) {}
  int Status;
};

// The service's reply.
struct TCheckResult {
  std::string FVersion;
  std::string FStatus;
  bool FNewVersionAvailable = false;
  std::string FNewVersionNo;
  std::string FNewVersionContents;
  std::string FNewDownloadURL;

  bool operator==(const TCheckResult&) const = default;

  // A JSON object gives a record (members not present keep their defaults); an empty text or JSON null
  // gives none; anything else, or a member of the wrong kind, throws std::invalid_argument.
  static std::optional<TCheckResult> FromJsonText(const std::string& text);
};

class TAppUpdater {
public:
  // The updater's state. FCheckTime is a local date-time as days since 30 December 1899 (the fraction
  // is the time of day), stored as "YYYY-MM-DDTHH:NN:SS.zzzZ" without any time-zone conversion.
  struct TConfig {
    double FCheckTime = 0;
  };

  static constexpr const char* StateFileName = "AppUpdater.cfg";
  static constexpr const char* RequestPath = "/API/?app=CheckUpdate&AppIdent=%s&AppVer=%s";
  // The largest reply accepted. A version reply is a few short texts and a description that the offer
  // window shows only in part (TFrm_AppUpdater::MaxInfoChars); this leaves room for such a description
  // even with every character written as a JSON escape, and keeps a larger body (which the program would
  // only hold, parse and lay out for nothing) from being read at all.
  static constexpr int64_t MaxReplyBytes = 64 * 1024;

  // Loads the state from dataDir (no file: the last check was eight days ago, so the first periodic
  // check asks at once). serverURL is the update service's origin ("https://host[:port]"); empty means
  // no service is configured: checks then log one line and ask nothing.
  TAppUpdater(std::string dataDir, std::string appIdent, std::string appVer, IQoroHTTPClientPtr http, std::string serverURL);
  // Saves the state; a failure to save is logged, never thrown.
  ~TAppUpdater();
  TAppUpdater(const TAppUpdater&) = delete;
  TAppUpdater& operator=(const TAppUpdater&) = delete;

  // Asks the service only when the last successful request is at least seven whole days old;
  // otherwise the result says no new version.
  TCheckResult CheckNewVersion();
  // Always asks, only the service's own origin (a redirect elsewhere, or to plain http, is refused) and
  // for at most MaxReplyBytes. Network failures and refusals throw ENetError, a status outside 2xx
  // EUpdateReplyStatus, a reply that is not a JSON object std::invalid_argument; an empty or null reply leaves the result and the check time as they were.
  TCheckResult CheckNewVersionFromServer();

  // Writes "AppUpdater.cfg" (UTF-8 with a byte-order mark); throws on failure.
  void SaveConfig() const;

  const TConfig& Config() const { return FConfig; }
  const TCheckResult& CheckResult() const { return FCheckResult; }

  // The program clock as a local date-time in days.
  static double Now();
  // Whole days between two date-times (absolute difference, half a millisecond of tolerance so that
  // exactly seven days gives 7).
  static int DaysBetween(double a, double b);

private:
  void LoadConfig();

  std::string FDataDir;
  std::string FAppIdent;
  std::string FAppVer;
  IQoroHTTPClientPtr FQoroHTTPClient;
  std::string FServerURL;
  TConfig FConfig;
  TCheckResult FCheckResult;
};
