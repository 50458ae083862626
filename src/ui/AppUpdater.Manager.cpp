/*
 * Reads and writes the update state file and asks the update service for the newest version. The
 * constructor trims the server URL and loads the state, and the destructor saves it.
 * CheckNewVersion compares the stored check time with Now() through DaysBetween. It either returns
 * the cached result or calls CheckNewVersionFromServer, which fills the query, limits the HTTP
 * client to the service's origin and reply size, and parses the reply with
 * TCheckResult::FromJsonText. Only a reply that yields a record moves the check time forward, so
 * SaveConfig writes the time of the last successful request.
 */
#include "AppUpdater.Manager.h"

#include <chrono>
#include <cmath>
#include <cstdio>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <stdexcept>

#include <nlohmann/json.hpp>

#include "DataModule.Cloud.Item.h"
#include "Project.Log.h"
#include "Utils.IO.h"
#include "Utils.OwnFile.h"
#include "Utils.Wrapper.h"
#include "Utils.LocalTime.h"

namespace {

// Milliseconds in one day; DaysBetween uses it to turn half a millisecond into days (0.5 /
// 86,400,000 ≈ 5.8e-9).
constexpr double MsPerDay = 86'400'000.0;
constexpr const char* Utf8Bom = "\xEF\xBB\xBF";

// Copies the member into value only when it is present and not null, so an absent member keeps the
// default the caller set; a member of any kind other than string throws, and FromJsonText lets
// that propagate.
void TakeText(const nlohmann::json& object, const char* member, std::string& value) {
  const auto it = object.find(member);
  if (it == object.end() || it->is_null())
    return;
  if (!it->is_string())
    throw std::invalid_argument(std::string("The member \"") + member + "\" of the update reply is not a text");
  value = it->get<std::string>();
}

// Same rule as TakeText for Booleans: a number such as 1 is refused, not converted.
void TakeBool(const nlohmann::json& object, const char* member, bool& value) {
  const auto it = object.find(member);
  if (it == object.end() || it->is_null())
    return;
  if (!it->is_boolean())
    throw std::invalid_argument(std::string("The member \"") + member + "\" of the update reply is not a Boolean");
  value = it->get<bool>();
}

// rfind at position 0 tests only for a prefix; the three BOM bytes are removed so that the parser
// sees the JSON from its first character.
std::string StripBom(std::string text) {
  if (text.rfind(Utf8Bom, 0) == 0)
    text.erase(0, 3);
  return text;
}

} // namespace

std::optional<TCheckResult> TCheckResult::FromJsonText(const std::string& text) {
  const std::string body = StripBom(text);
  // Text made only of spaces, tabs, CR and LF counts as no reply rather than as a parse error.
  if (body.find_first_not_of(" \t\r\n") == std::string::npos)
    return std::nullopt;
  nlohmann::json value;
  try {
    value = nlohmann::json::parse(body);
  } catch (const nlohmann::json::parse_error& e) {
    // The parser's own text quotes the bytes it stopped at, which may be anything: only the place is told.
    throw std::invalid_argument("The update reply is not JSON (byte " + std::to_string(e.byte) + " of " + std::to_string(body.size()) + ")");
  } catch (const nlohmann::json::exception& e) {
    // Other library errors while parsing are still reported as invalid_argument, the one kind
    // callers are told to expect.
    throw std::invalid_argument(std::string("The update reply is not JSON: ") + e.what());
  }
  // A literal null reply, like an empty one, gives no record.
  if (value.is_null())
    return std::nullopt;
  if (!value.is_object())
    throw std::invalid_argument("The update reply is not a JSON object");
  TCheckResult result;
  TakeText(value, "version", result.FVersion);
  TakeText(value, "status", result.FStatus);
  TakeBool(value, "newVersionAvailable", result.FNewVersionAvailable);
  TakeText(value, "newVersionNo", result.FNewVersionNo);
  TakeText(value, "newVersionContents", result.FNewVersionContents);
  TakeText(value, "newDownloadURL", result.FNewDownloadURL);
  return result;
}

TAppUpdater::TAppUpdater(std::string dataDir, std::string appIdent, std::string appVer, IQoroHTTPClientPtr http, std::string serverURL)
    : FDataDir(std::move(dataDir)), FAppIdent(std::move(appIdent)), FAppVer(std::move(appVer)), FQoroHTTPClient(std::move(http)),
      FServerURL(std::move(serverURL)) {
  while (!FServerURL.empty() && FServerURL.back() == '/')
    FServerURL.pop_back();
  LoadConfig();
}

TAppUpdater::~TAppUpdater() {
  // A destructor must not throw, so a failed save is only logged.
  try {
    SaveConfig();
  } catch (const std::exception& e) {
    QoroLogWrapper::Error(std::string("Can not save the update state: ") + e.what());
  }
}

void TAppUpdater::LoadConfig() {
  const std::filesystem::path file = std::filesystem::path(FDataDir) / StateFileName;
  std::optional<std::string> bytes;
  try {
    bytes = TOwnFile::LoadBytes(file.string());
  } catch (const std::exception& e) {
    QoroLogWrapper::Error(std::string("The update state can not be read: ") + e.what());
  }
  // No bytes, because the file is absent or reading failed, sets the check time eight days back:
  // DaysBetween then gives 8, which is at least 7, so the first CheckNewVersion asks the service.
  if (!bytes) {
    FConfig.FCheckTime = Now() - 8;
    return;
  }
  // A damaged state file must not stop the program: the next check simply asks the service.
  try {
    const nlohmann::json value = nlohmann::json::parse(StripBom(*bytes));
    if (!value.is_object())
      throw std::invalid_argument("not a JSON object");
    // A missing or null checkTime leaves FCheckTime at 0, a date far in the past, so the next
    // check also asks.
    const auto it = value.find("checkTime");
    if (it != value.end() && !it->is_null()) {
      if (!it->is_string())
        throw std::invalid_argument("\"checkTime\" is not a text");
      FConfig.FCheckTime = TCloudItemHelper::ParseDateTime(it->get<std::string>()).Value;
    }
  } catch (const std::exception& e) {
    std::string kept;
    // Keeping the copy may itself fail; its error joins the log line instead of escaping
    // LoadConfig.
    try {
      kept = " It is kept as " + TOwnFile::KeepDamagedCopy(file.string(), *bytes) + ".";
    } catch (const std::exception& copyError) {
      kept = std::string(" A copy could not be kept: ") + copyError.what();
    }
    QoroLogWrapper::Error("The update state \"" + file.string() + "\" can not be read (" + e.what() + "); checking again." + kept);
    FConfig.FCheckTime = Now() - 8;
  }
}

void TAppUpdater::SaveConfig() const {
  nlohmann::ordered_json value = nlohmann::ordered_json::object();
  value["checkTime"] = TCloudItemHelper::FormatDateTime(TCloudDateTime{FConfig.FCheckTime});
  QoroFile::SaveBytesAtomic((std::filesystem::path(FDataDir) / StateFileName).string(), std::string(Utf8Bom) + value.dump());
}

TCheckResult TAppUpdater::CheckNewVersion() {
  // Within seven days the cached result is returned with its flag cleared; this clears the flag in
  // FCheckResult itself, not only in the returned copy.
  if (DaysBetween(FConfig.FCheckTime, Now()) < 7) {
    FCheckResult.FNewVersionAvailable = false;
    return FCheckResult;
  }
  return CheckNewVersionFromServer();
}

TCheckResult TAppUpdater::CheckNewVersionFromServer() {
  if (FServerURL.empty()) {
    QoroLogWrapper::Error("No update server is configured; the update check asks nothing.");
    return FCheckResult;
  }
  // The two values go in as they are: a tag and a version never hold characters that need escaping.
  std::string query = RequestPath;
  // Each find starts at the beginning of the text, so the first %s takes the tag and the next
  // remaining one takes the version.
  query.replace(query.find("%s"), 2, FAppIdent);
  query.replace(query.find("%s"), 2, FAppVer);
  // Set before the request so that the origin and size limits described for this method apply to
  // this call.
  FQoroHTTPClient->SetAllowedOrigin(FServerURL);
  FQoroHTTPClient->SetMaxBodySize(MaxReplyBytes);
  const std::string reply = FQoroHTTPClient->GetStringFromURL(FServerURL + query);
  const int status = FQoroHTTPClient->GetStatusCode();
  // The status is checked before the body is parsed, so an error page is reported as
  // EUpdateReplyStatus and not as bad JSON.
  if (status < 200 || status > 299)
    throw EUpdateReplyStatus(status);
  // Only a record moves the check time; an empty or null reply leaves both FConfig and
  // FCheckResult unchanged, so the next periodic check asks again.
  if (auto record = TCheckResult::FromJsonText(reply)) {
    FConfig.FCheckTime = Now();
    FCheckResult = *record;
  }
  return FCheckResult;
}

double TAppUpdater::Now() {
  const auto now = GetQoroClock().Now();
  const LocalTime::TLocalTime local = LocalTime::Of(now);
  const std::tm& at = local.Fields;
  char text[64];
  // The local fields are written with a Z suffix but no zone shift and then parsed back, giving
  // local wall-clock time in days in the same text form the state file stores.
  std::snprintf(text, sizeof text, "%.4d-%.2d-%.2dT%.2d:%.2d:%.2d.%.3dZ", at.tm_year + 1900, at.tm_mon + 1, at.tm_mday, at.tm_hour,
                at.tm_min, at.tm_sec, local.Millis);
  return TCloudItemHelper::ParseDateTime(text).Value;
}

int TAppUpdater::DaysBetween(double a, double b) {
  // Example: two times seven days apart whose difference comes out as 6.9999999999 gain about
  // 5.8e-9 days and truncate to 7; 7.4 days gives 7; the absolute value makes the order of a and b
  // irrelevant.
  return static_cast<int>(std::trunc(std::fabs(a - b) + 0.5 / MsPerDay));
}
