#pragma once
// The program's own settings files ("config.json", a task's "param.json"): UTF-8 beginning with a
// byte-order mark, compact plain-object JSON, private to the user (mode 0600), and replaced as a whole so
// that a crash or a full disk never leaves half a file behind.
#include <cstdint>
#include <nlohmann/json.hpp>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>

// A settings file whose text is JSON but not the JSON object the reader expects. The text names the file
// (for the log); Fault says what is wrong, for a window to say in its own words.
class TJsonConversionError : public std::runtime_error {
public:
  enum TFault {
    jfBlank,       // empty or blank
    jfNotJson,     // no valid JSON (cut short, foreign bytes)
    jfNull,        // null alone
    jfNotObject,   // JSON, but no object
    jfEmptyObject, // an object without the parts the program always writes
    jfWrongType,   // a value of the wrong type
    jfLacking,     // a part the program always writes is missing
  };
  TJsonConversionError(TFault fault, const std::string& what) : std::runtime_error(what), Fault(fault) {}
  TFault Fault;
};

class TOwnFile {
public:
  // The most a settings file may hold. The largest the program writes is a site-scan task's "param.json"
  // with its start URLs: the URL maker gives up to a million lines at once, about 60 MiB for URLs of 60
  // characters; "config.json" holds a few keyword lists and keyed values, some KiB. 128 MiB keeps twice
  // that room, and is read in about a second; a larger file is damaged (never read: a 1 GiB one would hold
  // the start-up for seconds and fill the memory), and the program never writes one.
  static constexpr uint64_t MaxFileBytes = uint64_t{128} << 20;

  // Replaces fileName with the byte-order mark and text, atomically and with mode 0600
  // (QoroFile::SaveBytesAtomic). On failure the old file stays as it was and std::runtime_error carries
  // the system's message; a text past MaxFileBytes is refused so (it could never be read back).
  static void SaveText(const std::string& fileName, std::string_view text);
  // The bytes of a settings file as they are; none when the file does not exist. A file that exists but
  // cannot be read, and a symbolic link in its place, throw std::runtime_error naming it; a file past
  // MaxFileBytes throws TFileTooLarge (Utils.IO.h) without being read.
  static std::optional<std::string> LoadBytes(const std::string& fileName);
  // As LoadBytes, without a leading byte-order mark.
  static std::optional<std::string> LoadText(const std::string& fileName);

  static constexpr const char* DamagedSuffix = ".damaged";
  // Keeps bytes (the content of a settings file that could not be read) as "<fileName>.damaged", or
  // "<fileName>.damaged.N" when an earlier copy exists, mode 0600; returns the copy's name (that of an
  // earlier copy with the same bytes, when there is one: nothing is written then). Throws
  // std::runtime_error when the copy can not be written.
  static std::string KeepDamagedCopy(const std::string& fileName, std::string_view bytes);
  // Renames a damaged settings file (a plain file, which is not read) to the first free name of
  // "<fileName>.damaged", "<fileName>.damaged.N", and makes it private (mode 0600); returns that name.
  // An earlier copy is never replaced. Throws std::runtime_error when the file can not be renamed.
  static std::string MoveDamagedAside(const std::string& fileName);

  // value as compact JSON (invalid UTF-8 in a string becomes U+FFFD), written by SaveText.
  static void SaveJson(const std::string& fileName, const nlohmann::ordered_json& value);
  // The JSON object of a settings file; none only when the file does not exist. A file that exists but is
  // empty, holds only blanks (after a byte-order mark or not), the literal null, text that is no JSON or
  // JSON that is no object throws TJsonConversionError naming the file: the program never writes such a
  // file, so it is what a cut-off save or a foreign hand left. Read failures throw as LoadBytes does.
  static std::optional<nlohmann::ordered_json> LoadJsonObject(const std::string& fileName);
};
