#pragma once
// The program-wide configuration: one object, read once at start-up from "config.json" in the data folder
// and written back by the dialogs that change it. Only the main thread uses it.
//
// "config.json" is UTF-8 with a byte-order mark and holds compact JSON with exactly these members, in this
// order: "fileName", "configNormal", "uRLFilter", "configDefault". A missing, unreadable or malformed file
// gives the defaults. One whose content is at fault (empty, blank, null, "{}", no JSON object, a member of
// the wrong kind, larger than TOwnFile::MaxFileBytes) is first moved aside to "config.json.damaged" (see
// TOwnFile::MoveDamagedAside) with an error line; one that cannot be opened (a symbolic link, a named pipe,
// no right to read it) stays where it is and is neither read nor written through. Either way the reset is
// recorded for the user to be told (TakeResetNotice). Members the reader does not know are ignored.
// Saving writes a temporary file next to the target and renames it over the target, so a crash mid-write
// never loses the settings.
#include <exception>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

#include <nlohmann/json.hpp>

#include "Config.Default.h"
#include "Config.Filter.h"
#include "Config.Normal.h"

// Why the settings of an existing "config.json" were not used and the defaults were.
struct TConfigResetNotice {
  std::string FileName;
  std::string Reason;         // the error, as logged
  std::exception_ptr Cause;   // the error itself, for the user's words (UIErrorTexts::ReadFailureText)
  std::string KeptAs; // where the old file is now; "" when it stays where it was
};

class TConfigManager {
public:
  static constexpr const char* ConfigFileName = "config.json";

  // Every section at its defaults, no file name.
  TConfigManager() = default;
  // Writes the file once when NeedSave is set (clearing it first); a failure is logged.
  ~TConfigManager();
  TConfigManager(const TConfigManager&) = delete;
  TConfigManager& operator=(const TConfigManager&) = delete;

  // Reads fileName onto the defaults; FileName is fileName whatever the file holds in "fileName". A file
  // that cannot be read is kept aside and logged; an object read only in part never saves itself.
  static std::unique_ptr<TConfigManager> CreateFromFile(const std::string& fileName);

  // Writes the whole object to FileName (atomically, mode 0600); std::runtime_error when that fails, and
  // the file on disk is then unchanged.
  void Save() const;

  const std::string& FileName() const { return FFileName; }
  TConfigNormal& ConfigNormal() { return FConfigNormal; }
  const TConfigNormal& ConfigNormal() const { return FConfigNormal; }
  TConfigURLFilter& URLFilter() { return FURLFilter; }
  const TConfigURLFilter& URLFilter() const { return FURLFilter; }
  TConfigDefault& ConfigDefault() { return FConfigDefault; }
  const TConfigDefault& ConfigDefault() const { return FConfigDefault; }

  // The compact JSON text the file holds (without the byte-order mark).
  std::string ToJsonText() const;

  // The reset of an existing file found by CreateFromFile, for the user to be told of it; the first call
  // takes it, later calls give none.
  std::optional<TConfigResetNotice> TakeResetNotice() { return std::exchange(FResetNotice, std::nullopt); }

private:
  std::optional<TConfigResetNotice> FResetNotice;
  std::string FFileName;
  TConfigNormal FConfigNormal;
  TConfigURLFilter FURLFilter;
  TConfigDefault FConfigDefault;
};

// Creates the process-wide configuration from dataDir + "config.json" (dataDir with or without its final
// "/"), then hands the cloud service's settings and the other hosts read from it to the units that use
// them. A second call replaces the first configuration.
void InitConfigManager(const std::string& dataDir);
// TAssertionError "Please Call InitConfigManager" before InitConfigManager.
TConfigManager& GetConfigManager();
// Whether InitConfigManager has run (and FreeConfigManager has not).
bool HasConfigManager();
// Clears the process-wide reference, then frees the object.
void FreeConfigManager();
