#pragma once
// The vocabulary of the search side: the search sources, the set of sources that identifies a search
// task, the tag (an ASCII word used in folder names, settings and log lines) and the Chinese caption of
// every source, and the keyword cursor every source walks.
#include <array>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <initializer_list>
#include <iterator>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "Utils.Htm.h" // TLink: one result link (Href, Text), the record the HTML analysis returns
#include "Utils.Net.h" // TNetProxyItem

// Value order is significant: it orders every tag list and every engine set (and so the task folders).
enum TSearchEngineType : std::uint8_t {
  set_Undefined = 0,
  set_Mock = 1,
  set_Bing = 2,
  set_BingCN = 3,
  set_Baidu = 4,
  set_Sogou = 5,
  set_So = 6,
  set_BaiduB2B = 7,
  set_Facebook = 8,
};
inline constexpr int SearchEngineTypeCount = 9;

// The value name of a type ("set_Baidu"), as the JSON forms write it; "" for a value outside the range.
std::string SearchEngineTypeName(TSearchEngineType type);
// The type of a value name (exact spelling); false when the name is no type's.
bool SearchEngineTypeFromName(std::string_view name, TSearchEngineType& type);

// A set of sources in 16 bits: bit n stands for the type of value n; bits 9 to 15 are always clear.
class TSearchEngineTypes {
public:
  static constexpr std::uint16_t AllBits = (1u << SearchEngineTypeCount) - 1;

  constexpr TSearchEngineTypes() = default;
  constexpr TSearchEngineTypes(std::initializer_list<TSearchEngineType> types) {
    for (auto t : types)
      Include(t);
  }
  static constexpr TSearchEngineTypes FromBits(std::uint16_t bits) {
    TSearchEngineTypes s;
    s.FBits = bits & AllBits;
    return s;
  }

  constexpr std::uint16_t Bits() const { return FBits; }
  constexpr bool Contains(TSearchEngineType t) const { return t < SearchEngineTypeCount && (FBits >> t) & 1u; }
  constexpr void Include(TSearchEngineType t) {
    if (t < SearchEngineTypeCount)
      FBits = static_cast<std::uint16_t>(FBits | (1u << t));
  }
  constexpr void Exclude(TSearchEngineType t) {
    if (t < SearchEngineTypeCount)
      FBits = static_cast<std::uint16_t>(FBits & ~(1u << t));
  }
  constexpr bool Empty() const { return FBits == 0; }
  int Count() const;
  // Whether the two sets share a type.
  constexpr bool Overlaps(TSearchEngineTypes other) const { return (FBits & other.FBits) != 0; }
  constexpr bool operator==(const TSearchEngineTypes&) const = default;
  friend constexpr TSearchEngineTypes operator|(TSearchEngineTypes a, TSearchEngineTypes b) {
    return FromBits(static_cast<std::uint16_t>(a.FBits | b.FBits));
  }
  friend constexpr TSearchEngineTypes operator&(TSearchEngineTypes a, TSearchEngineTypes b) {
    return FromBits(static_cast<std::uint16_t>(a.FBits & b.FBits));
  }

  // Iterates the members in value order.
  class const_iterator {
  public:
    using iterator_category = std::forward_iterator_tag;
    using value_type = TSearchEngineType;
    using difference_type = std::ptrdiff_t;
    using pointer = void;
    using reference = TSearchEngineType;
    const_iterator() = default;
    TSearchEngineType operator*() const { return static_cast<TSearchEngineType>(FPos); }
    const_iterator& operator++() {
      FPos = Next(FBits, FPos + 1);
      return *this;
    }
    const_iterator operator++(int) {
      auto old = *this;
      ++*this;
      return old;
    }
    bool operator==(const const_iterator& o) const { return FPos == o.FPos; }

  private:
    friend class TSearchEngineTypes;
    const_iterator(std::uint16_t bits, int pos) : FBits(bits), FPos(Next(bits, pos)) {}
    static int Next(std::uint16_t bits, int pos) {
      while (pos < SearchEngineTypeCount && !((bits >> pos) & 1u))
        ++pos;
      return pos;
    }
    std::uint16_t FBits = 0;
    int FPos = SearchEngineTypeCount;
  };
  const_iterator begin() const { return const_iterator(FBits, 0); }
  const_iterator end() const { return const_iterator(FBits, SearchEngineTypeCount); }

private:
  std::uint16_t FBits = 0;
};

template <>
struct std::hash<TSearchEngineTypes> {
  size_t operator()(const TSearchEngineTypes& s) const noexcept { return std::hash<std::uint16_t>()(s.Bits()); }
};

// Carried with the search parameters; no engine reads it and it is not saved.
enum TSearchRegion : std::uint8_t { sr_cn = 0 };
struct TSearchRegionSet {
  std::uint8_t Bits = 0;
  bool operator==(const TSearchRegionSet&) const = default;
};

// The search parameters of a search task: its keywords, its engine set and what the search browsers
// use (time-out, proxy, user agent). Plain data, copied by value.
class TSearchParam {
public:
  static constexpr std::int32_t DefaultNetTimeout = 20000;

  // Replaces the keywords (the parameter dialogs call it).
  void AssignedKeywords(const std::vector<std::string>& includeWords) { FKeywords = includeWords; }

  // In the order the user gave them.
  const std::vector<std::string>& Keywords() const { return FKeywords; }
  void SetKeywords(std::vector<std::string> value) { FKeywords = std::move(value); }
  // The engine set chosen in a parameter dialog; never saved with the parameters.
  TSearchEngineTypes SearchEngineTypes() const { return FSearchEngineTypes; }
  void SetSearchEngineTypes(TSearchEngineTypes value) { FSearchEngineTypes = value; }
  // Milliseconds for every browser load and script run of the search sources.
  std::int32_t NetTimeout() const { return FNetTimeout; }
  void SetNetTimeout(std::int32_t value) { FNetTimeout = value; }
  // An empty host: no proxy.
  const TNetProxyItem& NetProxy() const { return FNetProxy; }
  void SetNetProxy(const TNetProxyItem& value) { FNetProxy = value; }
  // "" leaves the browsers' own.
  const std::string& UserAgent() const { return FUserAgent; }
  void SetUserAgent(std::string value) { FUserAgent = std::move(value); }

  // The members of a task's "param.json", in this order: "keywords", "netTimeout", "netProxy" (the
  // five-value proxy array), "userAgent". The engine set and the region are not written.
  nlohmann::ordered_json ToJson() const;
  // Starts from the defaults and takes the members present; a member of the wrong kind is ignored.
  static TSearchParam FromJson(const nlohmann::ordered_json& value);

  bool operator==(const TSearchParam&) const = default;

private:
  std::vector<std::string> FKeywords;
  TSearchRegionSet FRegion; // carried along; no engine reads it and it is not saved
  TSearchEngineTypes FSearchEngineTypes;
  std::int32_t FNetTimeout = DefaultNetTimeout;
  TNetProxyItem FNetProxy;
  std::string FUserAgent;
};

// The keyword cursor of one search source.
class TKeywordList {
public:
  // Replaces the keywords; the cursor stays where it is, so a shorter list can leave it past the end.
  void AddKeywords(const std::vector<std::string>& includeWords);
  // The keyword under the cursor; "" when the cursor is past the last keyword.
  std::string GetCurrentKeyword() const;
  // Moves the cursor one keyword on and returns the keyword there.
  std::string GetNewKeyword();
  // True when the cursor stands on the last keyword (or the list is empty). The name is historic: it
  // does not mean that nothing is left to read. A reader asks it after finishing a keyword, to learn
  // whether another keyword follows.
  bool Empty() const;
  // Puts the cursor back on the first keyword.
  void Rewind() { FIndex = 0; }

  const std::vector<std::string>& IncludeWords() const { return FIncludeWords; }
  std::int32_t Index() const { return FIndex; }

private:
  std::vector<std::string> FIncludeWords;
  std::int32_t FIndex = 0;
};

// Conversions between types, tags and captions. Text comparisons ignore the case of ASCII letters only
// and compare everything else exactly, whatever the locale.
class TSearchEngineMisc {
public:
  struct TTagCaption {
    const char* Tag;
    const char* Caption;
  };
  // Indexed by type value.
  static const std::array<TTagCaption, SearchEngineTypeCount> TagCaptions;
  // The general engines, in the order the captions are offered.
  static const std::array<TSearchEngineType, 5> GeneralEngines;

  static std::string GetTaskTagByType(TSearchEngineType type);
  // The member tags in value order joined by one blank: the folder name of a search task.
  static std::string GetTaskTagByTypes(TSearchEngineTypes types);
  // Every type whose tag equals one of the pieces of tag split at each single blank; empty pieces and
  // unknown words match nothing.
  static TSearchEngineTypes GetTypesByTag(std::string_view tag);
  static TSearchEngineTypes GetAllTypes();
  // The caption of the first type whose tag equals tag; "" when none does.
  static std::string GetCaptionByTag(std::string_view tag);
  static std::string GetCaptionByTag(TSearchEngineType type);
  static std::vector<std::string> GetAllCaptions();
  // The first type (value order) whose caption equals caption; set_Undefined when none does.
  static TSearchEngineType GetTypeByCaption(std::string_view caption);
  // The window caption of a search task.
  static std::string GetFormCaption(TSearchEngineTypes types);
};
