/*
 * Case-insensitive Unicode text helpers and TUniqueValue, a set of keys, each with a depth, that
 * also saves itself to and loads itself from a key file. TUnicodeCase maps, compares and hashes
 * text code point by code point, using the same upper-casing in each, so keys that SameText finds
 * equal always hash alike. TUniqueValue keeps an open-addressing table of slots; each slot holds a
 * hash and an index into the parallel FKeys and FDepths lists. The key bytes live in arena blocks
 * that are never moved, so the views in FKeys stay valid until Clear. Key files hold one line per
 * key, with an optional tab and depth.
 */
#include "DataModule.Unique.h"

#include <algorithm>
#include <filesystem>
#include <locale.h>
#include <stdexcept>
#include <utility>
#include <wctype.h>

#include "DataModule.DataCache.Storage.h"
#include "Utils.TextCodec.h"

namespace {

locale_t UnicodeLocale() {
  // Built once by the first call that needs a non-ASCII mapping. If the locale is missing this
  // throws, and by the rules for function statics the next call tries again.
  static const locale_t locale = [] {
    locale_t l = ::newlocale(LC_CTYPE_MASK, "C.UTF-8", static_cast<locale_t>(nullptr));
    if (!l)
      throw std::runtime_error("The C.UTF-8 locale is not available");
    return l;
  }();
  return locale;
}

// ASCII is mapped by hand so the common case never touches the locale.
char32_t UpperCodePoint(char32_t cp) {
  if (cp < 0x80)
    return (cp >= 'a' && cp <= 'z') ? cp - 32 : cp;
  return static_cast<char32_t>(::towupper_l(static_cast<wint_t>(cp), UnicodeLocale()));
}

char32_t LowerCodePoint(char32_t cp) {
  if (cp < 0x80)
    return (cp >= 'A' && cp <= 'Z') ? cp + 32 : cp;
  return static_cast<char32_t>(::towlower_l(static_cast<wint_t>(cp), UnicodeLocale()));
}

template <class TMap> std::string MapText(std::string_view text, TMap map) {
  std::string out;
  out.reserve(text.size());
  size_t pos = 0;
  while (pos < text.size()) {
    const unsigned char b = static_cast<unsigned char>(text[pos]);
    // ASCII bytes are mapped one for one, so the output has the same byte length as the input.
    if (b < 0x80) {
      out.push_back(static_cast<char>(map(b)));
      ++pos;
      continue;
    }
    const size_t start = pos;
    const char32_t cp = TextCodec::NextCodePoint(text, pos);
    const char32_t mapped = map(cp);
    // An unchanged code point is copied as its original bytes rather than re-encoded.
    if (mapped == cp)
      out.append(text.substr(start, pos - start)); // keeps even an invalid byte as it was
    else
      TextCodec::AppendUtf8(out, mapped);
  }
  return out;
}

} // namespace

std::string TUnicodeCase::Upper(std::string_view text) { return MapText(text, UpperCodePoint); }

std::string TUnicodeCase::Lower(std::string_view text) { return MapText(text, LowerCodePoint); }

// Walks both texts by code point, not by byte, so texts of different byte lengths can still match.
// It is true only when both end together.
bool TUnicodeCase::SameText(std::string_view a, std::string_view b) {
  size_t i = 0, j = 0;
  while (i < a.size() && j < b.size()) {
    const unsigned char ca = static_cast<unsigned char>(a[i]);
    const unsigned char cb = static_cast<unsigned char>(b[j]);
    if (ca < 0x80 && cb < 0x80) {
      if (UpperCodePoint(ca) != UpperCodePoint(cb))
        return false;
      ++i;
      ++j;
      continue;
    }
    // Reached when either side is non-ASCII. NextCodePoint moves i and j forward past the code
    // point it decodes.
    if (UpperCodePoint(TextCodec::NextCodePoint(a, i)) != UpperCodePoint(TextCodec::NextCodePoint(b, j)))
      return false;
  }
  return i == a.size() && j == b.size();
}

size_t TUnicodeCase::HashText(std::string_view text) {
  // FNV-1a over the upper-cased code points.
  uint64_t hash = 1469598103934665603ull;
  size_t pos = 0;
  while (pos < text.size()) {
    const unsigned char b = static_cast<unsigned char>(text[pos]);
    char32_t cp;
    if (b < 0x80) {
      cp = UpperCodePoint(b);
      ++pos;
    } else {
      cp = UpperCodePoint(TextCodec::NextCodePoint(text, pos));
    }
    hash = (hash ^ cp) * 1099511628211ull;
  }
  // Folds the high bits into the low 32, which HashOf keeps.
  return static_cast<size_t>(hash ^ (hash >> 29));
}

uint32_t TUniqueValue::HashOf(std::string_view key) { return static_cast<uint32_t>(TUnicodeCase::HashText(key)); }

size_t TUniqueValue::FindSlot(std::string_view key, uint32_t hash) const {
  // This mask works only because Resize keeps the slot count a power of two, starting at 16. The
  // 3/4 load limit always leaves an empty slot, so the probe loop ends.
  const size_t mask = FSlots.size() - 1;
  // The upper bits of a multiplicative mix pick the first slot.
  size_t at = static_cast<size_t>((static_cast<uint64_t>(hash) * 0x9E3779B97F4A7C15ull) >> 32) & mask;
  for (;;) {
    const TSlot& slot = FSlots[at];
    // Stops at the first empty slot (the key is absent) or at an equal key; probing goes on
    // linearly and wraps.
    if (slot.Index == EmptySlot || (slot.Hash == hash && TUnicodeCase::SameText(FKeys[slot.Index], key)))
      return at;
    at = (at + 1) & mask;
  }
}

// Finds the smallest power of two, at least 16, that holds count within 3/4. For count 13: 16
// gives room for only 12, so 32. The table never shrinks here.
void TUniqueValue::Resize(size_t count) {
  size_t size = 16;
  while (size / 4 * 3 < count)
    size *= 2;
  if (size <= FSlots.size())
    return;
  std::vector<TSlot> old(size, TSlot{EmptySlot, 0});
  old.swap(FSlots);
  // The keys are distinct: each goes to the first empty slot from where its hash points.
  const size_t mask = FSlots.size() - 1;
  for (const TSlot& slot : old) {
    if (slot.Index == EmptySlot)
      continue;
    size_t at = static_cast<size_t>((static_cast<uint64_t>(slot.Hash) * 0x9E3779B97F4A7C15ull) >> 32) & mask;
    while (FSlots[at].Index != EmptySlot)
      at = (at + 1) & mask;
    FSlots[at] = slot;
  }
}

size_t TUniqueValue::Place(std::string_view key, uint32_t hash) {
  // For 16 slots the limit is 12 used, so placing a 13th key grows the table to 32 first.
  if (FUsed + 1 > FSlots.size() / 4 * 3)
    Resize(FUsed + 1);
  return FindSlot(key, hash);
}

// Stores the bytes and the depth and returns the new index. Views into older blocks remain valid
// because each block is a separate allocation.
uint32_t TUniqueValue::Append(std::string_view key, int32_t depth) {
  if (key.size() > FTextRoom) {
    // Blocks double from 4 KiB to 1 MiB, so a small set stays small; a longer key gets a block of its size.
    FTextBlock = std::clamp<size_t>(FTextBlock * 2, 4096, 1 << 20);
    const size_t size = std::max(FTextBlock, key.size());
    FText.push_back(std::make_unique_for_overwrite<char[]>(size));
    FTextNext = FText.back().get();
    FTextRoom = size;
  }
  std::copy(key.begin(), key.end(), FTextNext);
  FKeys.emplace_back(FTextNext, key.size());
  FTextNext += key.size();
  FTextRoom -= key.size();
  FDepths.push_back(depth);
  return static_cast<uint32_t>(FKeys.size() - 1);
}

TUniqueValue::TUniqueValue() = default;

void TUniqueValue::Reserve(size_t count) {
  FKeys.reserve(count);
  FDepths.reserve(count);
  Resize(count);
}

bool TUniqueValue::TryAdd(std::string_view key) {
  const uint32_t hash = HashOf(key);
  const size_t at = Place(key, hash);
  // A key equal under SameText is already present; the set keeps the first spelling.
  if (FSlots[at].Index != EmptySlot)
    return false;
  FSlots[at] = TSlot{Append(key, 0), hash};
  ++FUsed;
  return true;
}

bool TUniqueValue::TryAddAtDepth(std::string_view key, int32_t depth) {
  const uint32_t hash = HashOf(key);
  const size_t at = Place(key, hash);
  if (FSlots[at].Index == EmptySlot) {
    FSlots[at] = TSlot{Append(key, depth), hash};
    ++FUsed;
    return true;
  }
  // Only a strictly smaller depth replaces the entry. The old key stays in FKeys, so FUsed does
  // not change and the saved file lists the key twice.
  if (depth >= FDepths[FSlots[at].Index])
    return false;
  // The new entry takes over the look-ups; the earlier one keeps its depth (see the class).
  FSlots[at].Index = Append(key, depth);
  return true;
}

bool TUniqueValue::Contains(std::string_view key) const {
  // With no slots FindSlot would have no mask to use and no empty slot to stop at, so an empty
  // table answers at once.
  return !FSlots.empty() && FSlots[FindSlot(key, HashOf(key))].Index != EmptySlot;
}

// Also resets FTextBlock, so block sizes start again from 4096.
void TUniqueValue::Clear() {
  FSlots.clear();
  FSlots.shrink_to_fit();
  FUsed = 0;
  FKeys.clear();
  FKeys.shrink_to_fit();
  FDepths.clear();
  FDepths.shrink_to_fit();
  FText.clear();
  FText.shrink_to_fit();
  FTextNext = nullptr;
  FTextRoom = 0;
  FTextBlock = 0;
}

namespace {

void AppendKeyLine(std::string& out, std::string_view key, int32_t depth) {
  out += key;
  // Depth 0 is written as the bare key. Every line ends with CR LF.
  if (depth != 0) {
    out += '\t';
    out += std::to_string(depth);
  }
  out += "\r\n";
}

void WriteKeys(TCacheFileWriter& writer, const std::vector<std::string_view>& keys, const std::vector<int32_t>& depths) {
  std::string line;
  for (size_t i = 0; i < keys.size(); ++i) {
    line.clear();
    AppendKeyLine(line, keys[i], depths[i]);
    writer.Append(line);
  }
}

// The depth after a key's tab: decimal digits, no sign, within int32_t.
bool ParseDepth(std::string_view text, int32_t& depth) {
  // Nine digits at most keep the value below 1,000,000,000, inside int32_t.
  if (text.empty() || text.size() > 9)
    return false;
  int32_t value = 0;
  for (const char c : text) {
    if (c < '0' || c > '9')
      return false;
    value = value * 10 + (c - '0');
  }
  depth = value;
  return true;
}

// A key the program can have written: valid UTF-8 without control characters (keys are URLs and result
// values, whose line breaks never reach a key file).
bool IsWellFormedKey(std::string_view key) {
  if (!TextCodec::IsValidUtf8(key))
    return false;
  for (const char c : key)
    if (static_cast<unsigned char>(c) < 0x20 || c == 0x7F)
      return false;
  return true;
}

} // namespace

// Bounds past the key count are clipped, so to may exceed Size.
void TUniqueValue::AppendKeyLines(std::string& out, size_t from, size_t to) const {
  for (size_t i = from; i < to && i < FKeys.size(); ++i)
    AppendKeyLine(out, FKeys[i], FDepths[i]);
}

// SaveToFile and StageToFile write the same lines; they differ only in ending with Commit or Stage
// on the writer.
void TUniqueValue::SaveToFile(const std::string& fileName) const {
  TCacheFileWriter writer(fileName);
  WriteKeys(writer, FKeys, FDepths);
  writer.Commit();
}

void TUniqueValue::StageToFile(const std::string& fileName) const {
  TCacheFileWriter writer(fileName);
  WriteKeys(writer, FKeys, FDepths);
  writer.Stage();
}

bool TUniqueValue::ReadKeyLine(std::string_view line, std::string_view& key, int32_t& depth) {
  const size_t tab = line.find('\t');
  key = line.substr(0, tab);
  depth = 0;
  if (key.empty() || !IsWellFormedKey(key))
    return false;
  // A depth of 0 is never written: such a key has no tab.
  return tab == std::string_view::npos || (ParseDepth(line.substr(tab + 1), depth) && depth > 0);
}

TQueueLoadResult TUniqueValue::LoadFromFile(const std::string& fileName, const std::atomic<bool>* cancel) {
  // The keys read, end to end in one text, so that they cost no heap block each on the way.
  std::string text;
  struct TLine {
    size_t Offset, Length;
    int32_t Depth;
  };
  std::vector<TLine> lines;
  TQueueLoadResult result;
  try {
    // The lambda throws for any line that ReadKeyLine refuses.
    result = CacheStorageDetail::LoadRecordLines(
        fileName,
        [&](std::string_view line) {
          std::string_view key;
          int32_t depth = 0;
          if (!ReadKeyLine(line, key, depth))
            throw std::runtime_error("not a key");
          lines.push_back({text.size(), key.size(), depth});
          text += key;
        },
        cancel);
  } catch (const TCacheLoadCancelled&) {
    // A cancelled load leaves the set empty rather than half replaced.
    Clear();
    throw;
  }
  // If the file is absent, nothing was read and nothing is damaged, so the current keys are kept.
  if (lines.empty() && result.Damage.empty() && !std::filesystem::exists(fileName))
    return result; // a missing file leaves the set as it is
  Clear();
  result.Loaded = 0;
  // A damaged file leaves the set empty, with Loaded at 0.
  if (!result.Damage.empty())
    return result;
  // Reserve sizes the table for every line, so no resize happens while loading.
  Reserve(lines.size());
  for (const TLine& line : lines) {
    // A key on several lines (taken again at a smaller depth) becomes one entry at its smallest depth.
    const std::string_view key = std::string_view(text).substr(line.Offset, line.Length);
    const int32_t depth = line.Depth;
    const uint32_t hash = HashOf(key);
    const size_t at = Place(key, hash);
    if (FSlots[at].Index == EmptySlot) {
      FSlots[at] = TSlot{Append(key, depth), hash};
      ++FUsed;
      ++result.Loaded;
      continue;
    }
    const uint32_t found = FSlots[at].Index;
    // The repeated key becomes one entry with the smaller of the two depths, and Loaded counts it
    // only once.
    FDepths[found] = std::min(FDepths[found], depth);
  }
  return result;
}
