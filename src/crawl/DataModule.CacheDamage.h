#pragma once
// Why a cache file of a task folder is not what the program wrote. The fault is kept as a kind, so that
// the log can name it in its own words (CacheDamageLogText) and the windows in theirs
// (UIErrorTexts::CacheDamageText). A new kind gets its words in both switches; the build refuses one that
// either lacks.
#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

enum class TCacheFault {
  cfEmpty,           // 0 bytes: not even the byte-order mark the program writes first
  cfNoByteOrderMark, // it does not begin with the byte-order mark
  cfLastLineCut,     // its last line has no line break
  cfNulBytes,        // it holds NUL bytes
  cfForeignLine,     // Line is no line the program writes (Detail: what is wrong with it)
  cfOverlongLine,    // Line is longer than any record
  // A file of a checked set (see CacheSetManifestName) beyond its lines:
  cfMissing, // the last save of the task wrote it, and it is not there
  cfForeign, // the set in the folder was written for another task (Detail: that task)
  cfChanged, // its length or checksum is not what the last save left (Detail: which)
};

// The log's words for the faults of a checked set, as they follow the file's name.
namespace CacheDamageReason {
inline constexpr std::string_view Missing = "it is missing, although the last save of the task wrote it";
inline constexpr std::string_view Foreign = "it belongs to another task";
inline constexpr std::string_view Changed = "it is not the file the last save wrote";
} // namespace CacheDamageReason

struct TCacheDamage {
  std::string FileName; // the file's name, without its folder
  TCacheFault Fault = TCacheFault::cfEmpty;
  size_t Line = 0;    // the line at fault (1: the first), for the faults of a line
  std::string Detail; // more for the log, in English
};

using TCacheDamages = std::vector<TCacheDamage>;

// "its last line is cut (no line break at its end)"
std::string CacheFaultLogText(const TCacheDamage& damage);
// "URLData.cache: its last line is cut (no line break at its end)"
std::string CacheDamageLogText(const TCacheDamage& damage);
// Each of damages as above, "; " between two; "" for none.
std::string CacheDamageLogText(const TCacheDamages& damages);
