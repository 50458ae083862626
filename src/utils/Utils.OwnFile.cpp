#include "Utils.OwnFile.h"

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
  std::string bytes;
  bytes.reserve(Bom.size() + text.size());
  bytes.append(Bom).append(text);
  QoroFile::SaveBytesAtomic(fileName, bytes, 0600);
}

std::optional<std::string> TOwnFile::LoadText(const std::string& fileName) {
  std::optional<std::string> text = QoroFile::ReadOwnFile(fileName);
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
      if (const auto earlier = QoroFile::ReadOwnFile(copyName); earlier && *earlier == bytes)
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

void TOwnFile::SaveJson(const std::string& fileName, const nlohmann::ordered_json& value) {
  SaveText(fileName, value.dump(-1, ' ', false, nlohmann::ordered_json::error_handler_t::replace));
}

std::optional<nlohmann::ordered_json> TOwnFile::LoadJsonObject(const std::string& fileName) {
  const std::optional<std::string> text = LoadText(fileName);
  if (!text || IsBlank(*text))
    return std::nullopt;
  nlohmann::ordered_json value = nlohmann::ordered_json::parse(*text, nullptr, false);
  if (value.is_discarded())
    throw TJsonConversionError("The file " + fileName + " holds no valid JSON");
  if (value.is_null())
    return std::nullopt;
  if (!value.is_object())
    throw TJsonConversionError("The file " + fileName + " holds no JSON object");
  return value;
}
