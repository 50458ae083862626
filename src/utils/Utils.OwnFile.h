#pragma once
// The program's own settings files ("config.json", a task's "param.json"): UTF-8 beginning with a
// byte-order mark, compact plain-object JSON, private to the user (mode 0600), and replaced as a whole so
// that a crash or a full disk never leaves half a file behind.
#include <nlohmann/json.hpp>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>

// A settings file whose text is JSON but not the JSON object the reader expects.
class TJsonConversionError : public std::runtime_error {
public:
  using std::runtime_error::runtime_error;
};

class TOwnFile {
public:
  // Replaces fileName with the byte-order mark and text, atomically and with mode 0600
  // (QoroFile::SaveBytesAtomic). On failure the old file stays as it was and std::runtime_error carries
  // the system's message.
  static void SaveText(const std::string& fileName, std::string_view text);
  // The whole file without a leading byte-order mark; none when the file does not exist. A file that
  // exists but cannot be read, and a symbolic link in its place, throw std::runtime_error naming it.
  static std::optional<std::string> LoadText(const std::string& fileName);

  static constexpr const char* DamagedSuffix = ".damaged";
  // Keeps bytes (the content of a settings file that could not be read) as "<fileName>.damaged", or
  // "<fileName>.damaged.N" when an earlier copy exists, mode 0600; returns the copy's name (that of an
  // earlier copy with the same bytes, when there is one: nothing is written then). Throws
  // std::runtime_error when the copy can not be written.
  static std::string KeepDamagedCopy(const std::string& fileName, std::string_view bytes);

  // value as compact JSON (invalid UTF-8 in a string becomes U+FFFD), written by SaveText.
  static void SaveJson(const std::string& fileName, const nlohmann::ordered_json& value);
  // The JSON object of a settings file. None when the file is missing, holds only blanks or holds the
  // literal null. Text that is no JSON, or JSON that is no object, throws TJsonConversionError naming the
  // file.
  static std::optional<nlohmann::ordered_json> LoadJsonObject(const std::string& fileName);
};

