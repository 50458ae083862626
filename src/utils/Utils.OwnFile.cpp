#include "Utils.OwnFile.h"

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <filesystem>
#include <system_error>

#include "Utils.IO.h"

namespace {

constexpr std::string_view Bom = "\xEF\xBB\xBF";

bool IsBlank(std::string_view text) {
  for (const char c : text)
    if (c != ' ' && c != '\t' && c != '\r' && c != '\n')
      return false;
  return true;
}

} // namespace

void TOwnFile::SaveText(const std::string& fileName, std::string_view text) {
  if (Bom.size() + text.size() > MaxFileBytes)
    throw std::runtime_error("Can not save \"" + fileName + "\": its " + std::to_string((Bom.size() + text.size()) >> 20) +
                             " MiB are more than a settings file may hold (" + std::to_string(MaxFileBytes >> 20) + " MiB)");
  std::string bytes;
  bytes.reserve(Bom.size() + text.size());
  bytes.append(Bom).append(text);
  QoroFile::SaveBytesAtomic(fileName, bytes, 0600);
}

std::optional<std::string> TOwnFile::LoadBytes(const std::string& fileName) { return QoroFile::ReadOwnFile(fileName, MaxFileBytes); }

std::optional<std::string> TOwnFile::LoadText(const std::string& fileName) {
  std::optional<std::string> text = LoadBytes(fileName);
  if (text && std::string_view(*text).starts_with(Bom))
    text->erase(0, Bom.size());
  return text;
}

std::string TOwnFile::KeepDamagedCopy(const std::string& fileName, std::string_view bytes) {
  // An earlier copy is never replaced: it may hold the settings from before the first damage. One with
  // the same bytes is the copy already (a file that stays damaged is met again at every start).
  std::string copyName = fileName + DamagedSuffix;
  for (int n = 1; QoroFile::IsLink(copyName) || std::filesystem::exists(std::filesystem::symlink_status(copyName)); ++n) {
    try {
      if (const auto earlier = LoadBytes(copyName); earlier && *earlier == bytes)
        return copyName;
    } catch (const std::exception&) {
      // Not a copy that can be read: the next name is tried.
    }
    if (n > 1000)
      throw std::runtime_error("Can not keep a copy of " + fileName + ": too many damaged copies");
    copyName = fileName + DamagedSuffix + "." + std::to_string(n);
  }
  QoroFile::SaveBytesAtomic(copyName, bytes, 0600);
  return copyName;
}

std::string TOwnFile::MoveDamagedAside(const std::string& fileName) {
  std::string copyName = fileName + DamagedSuffix;
  for (int n = 1;; ++n) {
    // Never over an earlier copy: it may hold the settings from before the first damage.
    if (::renameat2(AT_FDCWD, fileName.c_str(), AT_FDCWD, copyName.c_str(), RENAME_NOREPLACE) == 0)
      break;
    const int error = errno;
    if (error != EEXIST || n > 1000)
      throw std::runtime_error("Can not move " + fileName + " aside to " + copyName + ": " + std::strerror(error));
    copyName = fileName + DamagedSuffix + "." + std::to_string(n);
  }
  // It may hold keys and tokens: private like the file it was.
  std::error_code ignored;
  std::filesystem::permissions(copyName, std::filesystem::perms::owner_read | std::filesystem::perms::owner_write,
                               std::filesystem::perm_options::replace | std::filesystem::perm_options::nofollow, ignored);
  return copyName;
}

void TOwnFile::SaveJson(const std::string& fileName, const nlohmann::ordered_json& value) {
  SaveText(fileName, value.dump(-1, ' ', false, nlohmann::ordered_json::error_handler_t::replace));
}

std::optional<nlohmann::ordered_json> TOwnFile::LoadJsonObject(const std::string& fileName) {
  const std::optional<std::string> text = LoadText(fileName);
  if (!text)
    return std::nullopt;
  if (IsBlank(*text))
    throw TJsonConversionError(TJsonConversionError::jfBlank, "The file " + fileName + " is empty or blank");
  nlohmann::ordered_json value = nlohmann::ordered_json::parse(*text, nullptr, false);
  if (value.is_discarded())
    throw TJsonConversionError(TJsonConversionError::jfNotJson, "The file " + fileName + " holds no valid JSON");
  if (value.is_null())
    throw TJsonConversionError(TJsonConversionError::jfNull, "The file " + fileName + " holds only null");
  if (!value.is_object())
    throw TJsonConversionError(TJsonConversionError::jfNotObject, "The file " + fileName + " holds no JSON object");
  return value;
}
