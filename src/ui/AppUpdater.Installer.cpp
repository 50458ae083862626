/*
 * Turns a download URL from a version check into a started installer, and refuses at the first
 * step that fails. Install checks in this order: a configured public key, a URL under the update
 * server's origin, and a usable file name. It then downloads the installer and its ".sig" into
 * private temporary files in the data folder and checks the Ed25519 signature over the whole file.
 * The file is then made executable, renamed to its final name and launched. TRemoveFile deletes
 * whatever was made on every early return. Fail records the message the offer window shows through
 * LastError.
 */
#include "AppUpdater.Installer.h"

#include <fcntl.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <filesystem>
#include <memory>
#include <optional>
#include <stdexcept>

#include <openssl/evp.h>

#include "Config.Hosts.h"
#include "Config.Manager.h"
#include "Project.Log.h"
#include "UI.ErrorTexts.h"
#include "Utils.App.h"
#include "Utils.IO.h"
#include "Utils.Net.Form.h"

namespace fs = std::filesystem;

namespace {

// Strips spaces, tabs, CR and LF from both ends; text made only of these gives "".
std::string Trimmed(std::string_view text) {
  const auto first = text.find_first_not_of(" \t\r\n");
  if (first == std::string_view::npos)
    return {};
  const auto last = text.find_last_not_of(" \t\r\n");
  return std::string(text.substr(first, last - first + 1));
}

// Strict Base64 (with padding); false for anything else.
bool DecodeBase64(std::string_view text, std::string& bytes) {
  // Only trimmed text whose length is a multiple of 4 is decoded; 44 characters give a 33-byte
  // buffer.
  const std::string clean = Trimmed(text);
  if (clean.empty() || clean.size() % 4 != 0)
    return false;
  std::string out(clean.size() / 4 * 3, '\0');
  // EVP_DecodeBlock returns -1 on a bad character and counts padding as zero bytes. A 44-character
  // key ending in one "=" returns 33, and removing the padding leaves 32.
  const int length = EVP_DecodeBlock(reinterpret_cast<unsigned char*>(out.data()), reinterpret_cast<const unsigned char*>(clean.data()),
                                     static_cast<int>(clean.size()));
  if (length < 0)
    return false;
  size_t padding = 0;
  // The last two characters tell whether one or two bytes of the decoded block are padding.
  if (clean.back() == '=')
    padding = clean[clean.size() - 2] == '=' ? 2 : 1;
  out.resize(static_cast<size_t>(length) - padding);
  bytes = std::move(out);
  return true;
}

std::string ReadWholeFile(const std::string& file) {
  // ReadOwnFile reports failure as an empty optional; the exception lets Install report it with
  // the file name.
  std::optional<std::string> bytes = QoroFile::ReadOwnFile(file);
  if (!bytes)
    throw std::runtime_error("can not read \"" + file + "\"");
  return std::move(*bytes);
}

// A private empty file in folder named after name; "" when none can be made.
std::string PrivateTempFile(const std::string& folder, const std::string& name) {
  // mkstemp replaces "XXXXXX" with unique characters and creates the file exclusively, e.g.
  // "setup.bin.a1B2c3".
  std::string temp = (fs::path(folder) / (name + ".XXXXXX")).string();
  const int file = ::mkstemp(temp.data());
  if (file < 0)
    return {};
  ::close(file);
  return temp;
}

// Unlinks Name when the scope ends; Install reassigns or clears Name to decide what remains on
// disk.
struct TRemoveFile {
  std::string Name;
  ~TRemoveFile() {
    if (!Name.empty())
      ::unlink(Name.c_str());
  }
};

bool IsLoopbackHost(std::string_view host) {
  return host == "localhost" || host == "[::1]" || host.rfind("127.", 0) == 0;
}

} // namespace

TUpdaterSettings TUpdaterSettings::FromConfig() {
  TUpdaterSettings settings;
  // The server URL is set even without a configuration manager; the other fields keep their
  // defaults.
  settings.ServerURL = GetEngineEndpoints().Update;
  if (!HasConfigManager())
    return settings;
  const auto& keyed = GetConfigManager().ConfigDefault();
  settings.PublicKey = keyed.GetValue(TEngineEndpoints::UpdatePublicKeyKey);
  if (const std::string name = keyed.GetValue(TEngineEndpoints::UpdateArtifactNameKey); !name.empty())
    settings.ArtifactName = name;
  if (const std::string limit = Trimmed(keyed.GetValue(TEngineEndpoints::UpdateMaxBytesKey)); !limit.empty()) {
    int64_t bytes = 0;
    // At most 18 digits always fit in int64_t, so stoll cannot overflow. "0", "-5" or "1e6" keep
    // the default and are logged.
    const bool digits = limit.size() <= 18 && limit.find_first_not_of("0123456789") == std::string::npos;
    if (digits)
      bytes = std::stoll(limit);
    if (bytes > 0)
      settings.MaxBytes = bytes;
    else
      QoroLogWrapper::Error(std::string("The setting \"") + TEngineEndpoints::UpdateMaxBytesKey + "\" is not a positive number of bytes (\"" +
                            limit + "\"); the limit stays " + std::to_string(DefaultMaxBytes));
  }
  return settings;
}

TUpdateInstaller::TUpdateInstaller(TUpdaterSettings settings, std::string dataDir, TDownload download, TLaunch launch)
    : FSettings(std::move(settings)), FDataDir(std::move(dataDir)), FDownload(std::move(download)), FLaunch(std::move(launch)) {
  if (!FDownload)
    FDownload = [](const std::string& url, const std::string& file, const std::string& title, const TDownloadLimits& limits) {
      return DownloadFileWithForm(url, file, title, limits);
    };
  if (!FLaunch)
    FLaunch = [](const std::string& file) { TQoroApp::RunApplication(file); };
}

bool TUpdateInstaller::IsAllowedDownloadURL(std::string_view url, std::string_view serverURL) {
  std::string origin = Trimmed(serverURL);
  while (!origin.empty() && origin.back() == '/')
    origin.pop_back();
  const auto schemeEnd = origin.find("://");
  if (origin.empty() || schemeEnd == std::string::npos)
    return false;
  const std::string scheme = origin.substr(0, schemeEnd);
  std::string host = origin.substr(schemeEnd + 3);
  // An origin is scheme and host (with an optional port) only.
  if (host.empty() || host.find_first_of("/?#@ \\") != std::string::npos)
    return false;
  // The port is removed before the loopback test: "u.example:8443" becomes "u.example", and
  // "[::1]:8080" keeps "[::1]".
  if (host.front() != '[') {
    const auto colon = host.find(':');
    if (colon != std::string::npos)
      host.resize(colon);
  } else {
    host = host.substr(0, host.find(']') + 1);
  }
  // https is allowed for any host, plain http only for a loopback one.
  if (!(scheme == "https" || (scheme == "http" && IsLoopbackHost(host))))
    return false;
  // The URL must continue the origin with a path: "https://host.example" never matches
  // "https://host.example.evil/" or "https://host.example@evil/".
  return url.size() > origin.size() + 1 && url.substr(0, origin.size()) == origin && url[origin.size()] == '/' &&
         url.find_first_of(" \t\r\n\\") == std::string_view::npos;
}

bool TUpdateInstaller::VerifySignature(std::string_view data, std::string_view signature, std::string_view publicKeyBase64) {
  std::string key;
  // An Ed25519 public key is exactly 32 raw bytes.
  if (!DecodeBase64(publicKeyBase64, key) || key.size() != 32)
    return false;
  std::string rawSignature(signature);
  // A 64-byte signature is used raw; otherwise it must be Base64 that decodes to 64 bytes.
  if (rawSignature.size() != 64 && (!DecodeBase64(signature, rawSignature) || rawSignature.size() != 64))
    return false;
  std::unique_ptr<EVP_PKEY, decltype(&EVP_PKEY_free)> publicKey(
      EVP_PKEY_new_raw_public_key(EVP_PKEY_ED25519, nullptr, reinterpret_cast<const unsigned char*>(key.data()), key.size()),
      EVP_PKEY_free);
  std::unique_ptr<EVP_MD_CTX, decltype(&EVP_MD_CTX_free)> context(EVP_MD_CTX_new(), EVP_MD_CTX_free);
  // Ed25519 is verified in one shot with no digest, so the whole file must be in memory at once.
  if (!publicKey || !context || EVP_DigestVerifyInit(context.get(), nullptr, nullptr, nullptr, publicKey.get()) != 1)
    return false;
  return EVP_DigestVerify(context.get(), reinterpret_cast<const unsigned char*>(rawSignature.data()), rawSignature.size(),
                          reinterpret_cast<const unsigned char*>(data.data()), data.size()) == 1;
}

bool TUpdateInstaller::VerifyFileSignature(const std::string& file, std::string_view signature, std::string_view publicKeyBase64) {
  int handle = -1;
  try {
    // Any failure to open, whatever its cause, counts as an invalid signature.
    handle = QoroFile::OpenNoFollow(file, O_RDONLY, 0, "Can not read");
  } catch (const std::exception&) {
    return false;
  }
  struct stat info {};
  // Only a regular file is checked; a device or FIFO is refused.
  if (::fstat(handle, &info) != 0 || !S_ISREG(info.st_mode)) {
    ::close(handle);
    return false;
  }
  const size_t size = static_cast<size_t>(info.st_size);
  // An empty file is checked directly, since mmap cannot map zero bytes.
  if (size == 0) {
    ::close(handle);
    return VerifySignature({}, signature, publicKeyBase64);
  }
  // Mapped, the file is paged in from the disk as the check reads it and never copied whole.
  void* data = ::mmap(nullptr, size, PROT_READ, MAP_PRIVATE, handle, 0);
  ::close(handle);
  if (data == MAP_FAILED)
    return false;
  ::madvise(data, size, MADV_SEQUENTIAL);
  const bool valid = VerifySignature(std::string_view(static_cast<const char*>(data), size), signature, publicKeyBase64);
  ::munmap(data, size);
  return valid;
}

TDownloadLimits TUpdateInstaller::Limits(int64_t maxBytes) const {
  TDownloadLimits limits;
  // The downloader gets the trimmed server URL as its allowed origin, which keeps redirects to the
  // same server.
  limits.AllowedOrigin = Trimmed(FSettings.ServerURL);
  limits.MaxBytes = maxBytes;
  limits.DeadlineMs = FSettings.DownloadDeadlineMs;
  return limits;
}

// Always returns false, so each check can end with return Fail(...). The detail goes to the log
// only.
bool TUpdateInstaller::Fail(const std::string& message, const std::string& detail) {
  FLastError = message;
  QoroLogWrapper::Error("Update refused: " + message + (detail.empty() ? "" : " (" + detail + ")"));
  return false;
}

bool TUpdateInstaller::Install(const std::string& downloadURL) {
  // Cleared so that a successful run leaves LastError empty.
  FLastError.clear();
  if (Trimmed(FSettings.PublicKey).empty())
    return Fail(std::string("没有设置检查新版本签名的公钥（\"") + TEngineEndpoints::UpdatePublicKeyKey + "\"），不能更新。");
  if (!IsAllowedDownloadURL(downloadURL, FSettings.ServerURL))
    return Fail("新版本的下载地址 \"" + downloadURL + "\" 不在更新服务器上，不能更新。");
  // Only the last path part is used: "dir/setup.bin" gives "setup.bin", while "dir/", "." and ".."
  // are refused.
  const std::string artifact = fs::path(FSettings.ArtifactName).filename().string();
  if (artifact.empty() || artifact == "." || artifact == "..")
    return Fail("新版本的文件名 \"" + FSettings.ArtifactName + "\" 不能使用。");

  // Private temporary names in the data folder: nobody can place or swap the files we check.
  TRemoveFile removeTemp{PrivateTempFile(FDataDir, artifact)};
  TRemoveFile removeSignature{PrivateTempFile(FDataDir, artifact + ".sig")};
  const std::string& temp = removeTemp.Name;
  if (temp.empty() || removeSignature.Name.empty())
    return Fail("无法在文件夹 \"" + FDataDir + "\" 中建立临时文件：" + UIErrorTexts::CauseText(errno) + "。");

  // Cancelled is tested first, so a cancelled download is never reported as a failed one.
  const TDownloadResult installer = FDownload(downloadURL, temp, DownloadTitle, Limits(FSettings.MaxBytes));
  if (installer.Cancelled)
    return Fail("新版本的下载已取消，没有更新。", installer.ErrorText);
  if (!installer.Success)
    return Fail("新版本 \"" + downloadURL + "\" 没有下载完成：" + DownloadFailureText(installer, Limits(FSettings.MaxBytes)), installer.ErrorText);
  // The signature lives at the installer URL plus ".sig" and may be at most MaxSignatureBytes
  // long.
  const std::string signatureURL = downloadURL + ".sig";
  const TDownloadResult signatureFile = FDownload(signatureURL, removeSignature.Name, DownloadTitle, Limits(TUpdaterSettings::MaxSignatureBytes));
  if (signatureFile.Cancelled)
    return Fail("新版本签名的下载已取消，没有更新。", signatureFile.ErrorText);
  if (!signatureFile.Success)
    return Fail("新版本的签名 \"" + signatureURL + "\" 没有下载完成：" +
                    DownloadFailureText(signatureFile, Limits(TUpdaterSettings::MaxSignatureBytes)),
                signatureFile.ErrorText);
  std::string signature;
  try {
    signature = ReadWholeFile(removeSignature.Name);
  } catch (const std::exception& e) {
    return Fail("无法读取新版本的签名。", e.what());
  }
  // Only the downloaded temporary file is checked, and it is the file that is then renamed.
  if (!VerifyFileSignature(temp, signature, FSettings.PublicKey))
    return Fail("新版本 \"" + downloadURL + "\" 的签名不符：文件不是用更新服务器的密钥签名的，或在路上被改动了。没有安装。");

  const std::string target = (fs::path(FDataDir) / artifact).string();
  // 0700 lets only the owner run the file. The rename stays within the data folder and replaces an
  // existing target.
  if (::chmod(temp.c_str(), 0700) != 0 || ::rename(temp.c_str(), target.c_str()) != 0)
    return Fail("无法把新版本放到 \"" + target + "\"：" + UIErrorTexts::CauseText(errno) + "。");
  // From here the checked file is the target: one that can not be started does not stay behind.
  removeTemp.Name = target;
  try {
    // If the launch throws, removeTemp still holds the target, so the file is deleted.
    FLaunch(target);
  } catch (const std::exception& e) {
    return Fail("新版本的安装程序无法启动。", e.what());
  }
  // Cleared only after a successful launch, so the started installer stays on disk.
  removeTemp.Name.clear();
  return true;
}
