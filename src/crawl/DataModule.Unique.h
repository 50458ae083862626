#pragma once
// De-duplication keys of the crawl records and the key set that remembers them.
#include <atomic>
#include <concepts>
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "DataModule.CacheDamage.h"

// What loading a cache file did: the records or keys taken, and why the file is damaged (none when it
// is what the program writes).
struct TQueueLoadResult {
  size_t Loaded = 0;
  TCacheDamages Damage;
  // The copies of damaged files kept aside, without their folder.
  std::vector<std::string> Kept;
};

// A record with a de-duplication key. Records are never held through interface references, so the
// capability is a compile-time contract rather than a base class.
template <class T>
concept IUniqueData = requires(const T& item) {
  { item.GetStringValue() } -> std::convertible_to<std::string>;
};

// Unicode simple case mapping, code point by code point (the mappings of the C.UTF-8 locale). Keys are
// compared through the upper-case form; the include keywords of the URL filter through the lower-case form.
class TUnicodeCase {
public:
  static std::string Upper(std::string_view text);
  static std::string Lower(std::string_view text);
  static bool SameText(std::string_view a, std::string_view b);
  // Equal for every two texts that SameText calls equal.
  static size_t HashText(std::string_view text);
};

// A hashed set of keys compared without regard to letter case. It keeps every key as it was first added,
// in the order of adding, which is what its file holds. Not locked: its owner serialises the calls.
//
// A key may carry a depth (the crawl depth a URL was queued at; 0 for every other key). A key met again at
// a smaller depth is taken again: it gets a new entry at the end, and the earlier entry stays as it was,
// so the leading entries always tell what the set held when they were the whole set. In the file a depth
// above 0 follows its key after a tab (keys never hold control characters); a line without one is depth 0,
// which also reads the files written before depths were kept.
class TUniqueValue {
public:
  TUniqueValue();
  TUniqueValue(const TUniqueValue&) = delete;
  TUniqueValue& operator=(const TUniqueValue&) = delete;

  // Adds the key unless it is there already (case ignored); true when it was added.
  bool TryAdd(std::string_view key);
  // Adds the key unless it is there already at this depth or a smaller one (case ignored); true when it
  // was added or taken again at a smaller depth.
  bool TryAddAtDepth(std::string_view key, int32_t depth);
  template <IUniqueData T> bool TryAdd(const T& item) {
    const std::string key(item.GetStringValue());
    return TryAdd(std::string_view(key));
  }
  bool Contains(std::string_view key) const;
  void Clear();
  // Room for count entries in all, so that adding them does not grow the index on the way.
  void Reserve(size_t count);
  // Entries, a key taken again at a smaller depth counted once more.
  size_t Count() const { return FKeys.size(); }
  // The entries in the order of adding (a key taken again at a smaller depth is there once more).
  std::vector<std::string> Keys() const { return {FKeys.begin(), FKeys.end()}; }

  // UTF-8 with byte-order mark, one entry per line in the order of adding, each line ended by CR LF. The file
  // is written next to the target and renamed over it, so an interrupted write never leaves half a file.
  void SaveToFile(const std::string& fileName) const;
  // Writes the same, but leaves the file staged for a set commit (see CommitCacheFileSet).
  void StageToFile(const std::string& fileName) const;
  // Appends the lines of keys from to to (exclusive, in the order of adding) as the file holds them.
  void AppendKeyLines(std::string& out, size_t from, size_t to) const;
  // Replaces the content by the lines of the file (a key on several lines is taken once, at its smallest
  // depth). A file that is not what the program writes (see CacheStorageDetail::LoadRecordLines; a line
  // that is no key line as ReadKeyLine reads it) is damaged: the set is then empty and the result says
  // why. A missing file leaves the set unchanged; an unreadable one throws, a cancelled load too
  // (TCacheLoadCancelled; the set is then empty).
  TQueueLoadResult LoadFromFile(const std::string& fileName, const std::atomic<bool>* cancel = nullptr);
  // A line of a key file as the program writes it: a key (valid UTF-8 without control characters), and
  // after a tab a depth above 0. False for any other line.
  static bool ReadKeyLine(std::string_view line, std::string_view& key, int32_t& depth);

private:
  // A slot of the index: a position in FKeys and 32 bits of its key's hash (compared before the key, and
  // where the slot goes when the index grows, so no key is hashed twice).
  struct TSlot {
    uint32_t Index;
    uint32_t Hash;
  };
  static constexpr uint32_t EmptySlot = UINT32_MAX;
  static uint32_t HashOf(std::string_view key);
  // The slot that holds key, or the empty one where it would go. The index is not empty.
  size_t FindSlot(std::string_view key, uint32_t hash) const;
  // The index with room for count entries at most three quarters full.
  void Resize(size_t count);
  // The slot of key, or the empty one where it goes, with room in the index for one more entry.
  size_t Place(std::string_view key, uint32_t hash);
  // A new entry at the end, with its own copy of key's text.
  uint32_t Append(std::string_view key, int32_t depth);

  // The index holds positions in FKeys, open addressing with linear probing; hashing and comparing fold
  // the case on the fly, so no second copy of every key is kept.
  std::vector<std::string_view> FKeys; // into FText
  std::vector<int32_t> FDepths;        // beside FKeys
  std::vector<TSlot> FSlots;           // a power of two of them, or none
  size_t FUsed = 0;
  // The keys' text, end to end in blocks that never move nor shrink (a key is never removed but by
  // Clear). A set lives as long as its task and grows on whichever thread adds to it: a heap block
  // of its own for every key would stay among the short-lived blocks of that thread (a parsed page's
  // tree) and split its heap into ever more small holes as they go.
  std::vector<std::unique_ptr<char[]>> FText;
  char* FTextNext = nullptr;
  size_t FTextRoom = 0;
  size_t FTextBlock = 0; // the size of the last block
};
