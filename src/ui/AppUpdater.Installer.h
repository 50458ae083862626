#pragma once
// Installing a new version: nothing downloaded is started unchecked. The installer and its signature
// are fetched only from the configured update server's own origin (https; plain http only when that
// server is this machine), redirects included; the installer is streamed to a private file and refused
// past a size limit, must arrive complete with a 2xx status within a deadline, and must carry a valid
// Ed25519 signature ("<url>.sig") made with the key whose public half is a setting, checked from the
// file. Only then is it moved into place, made executable and started without a shell.
#include <cstdint>
#include <functional>
#include <string>
#include <string_view>

#include "Utils.Net.Download.h"
#include "Utils.Net.h"

struct TUpdaterSettings {
  // The update service's origin, "https://host[:port]"; empty: no update service.
  std::string ServerURL;
  // Base64 of the raw 32-byte Ed25519 public key that signs installers; empty: every update is refused.
  std::string PublicKey;
  // File name of the downloaded installer in the data folder.
  std::string ArtifactName = "autoUpdate.exe";
  // The largest installer accepted, in bytes.
  int64_t MaxBytes = DefaultMaxBytes;
  // Overall time for one update check, and for one download (the installer or its signature).
  int CheckDeadlineMs = 30'000;
  int DownloadDeadlineMs = 30 * 60'000;

  static constexpr int64_t DefaultMaxBytes = 512LL * 1024 * 1024;
  // The largest signature file accepted.
  static constexpr int64_t MaxSignatureBytes = 4096;

  // The settings of the process-wide configuration ("Host.Update", "Update.PublicKey",
  // "Update.ArtifactName", "Update.MaxBytes"); defaults where it has none. A size limit that is not a
  // positive whole number is logged and the default taken.
  static TUpdaterSettings FromConfig();
};

class TUpdateInstaller {
public:
  // Downloads url into file showing title, within limits; Success when the file arrived complete with
  // a 2xx status, else ErrorText says why.
  using TDownload =
      std::function<TDownloadResult(const std::string& url, const std::string& file, const std::string& title, const TDownloadLimits& limits)>;
  // Starts the program file without waiting; throws when it can not be started.
  using TLaunch = std::function<void(const std::string& file)>;

  static constexpr const char* DownloadTitle = "正在下载最新版...";

  // Empty functions mean the download window and starting the file directly (no shell).
  TUpdateInstaller(TUpdaterSettings settings, std::string dataDir, TDownload download = {}, TLaunch launch = {});

  // Downloads, checks and starts the installer at downloadURL. False, with LastError() saying why in the
  // user's words, when anything fails; no file is started then and none is left behind (also not a
  // checked one that could not be started).
  bool Install(const std::string& downloadURL);
  const std::string& LastError() const { return FLastError; }

  // The URL lies on the update server's own origin, and that origin is https or this machine.
  static bool IsAllowedDownloadURL(std::string_view url, std::string_view serverURL);
  // A detached Ed25519 signature (64 raw bytes, or their Base64) of data under the Base64 public key.
  static bool VerifySignature(std::string_view data, std::string_view signature, std::string_view publicKeyBase64);
  // The same for the contents of a file, which is mapped, never read into memory as a whole.
  static bool VerifyFileSignature(const std::string& file, std::string_view signature, std::string_view publicKeyBase64);

private:
  // LastError := message (the user's words); the log line adds detail (the library's words) when given.
  bool Fail(const std::string& message, const std::string& detail = "");
  TDownloadLimits Limits(int64_t maxBytes) const;

  TUpdaterSettings FSettings;
  std::string FDataDir;
  TDownload FDownload;
  TLaunch FLaunch;
  std::string FLastError;
};
