#include "Utils.OwnFile.h"

#include <filesystem>
#include <fstream>
#include <sstream>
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
  std::error_code ec;
  if (!std::filesystem::exists(fileName, ec))
    return std::nullopt;
  std::ifstream in(fileName, std::ios::binary);
  if (!in)
    throw std::runtime_error("Can not read " + fileName);
  std::ostringstream bytes;
  bytes << in.rdbuf();
  if (in.bad())
    throw std::runtime_error("Can not read " + fileName);
  std::string text = std::move(bytes).str();
  if (std::string_view(text).starts_with(Bom))
    text.erase(0, Bom.size());
  return text;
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
