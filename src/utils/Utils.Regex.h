#pragma once
// PCRE2 (8-bit, UTF, JIT) behind a small value type. A TRegex is compiled once and may be used from
// any number of threads at the same time. Subjects are UTF-8; invalid UTF-8 in a subject never fails
// a match (it simply cannot match a character class).
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

// A pattern that does not compile, or a match that fails for a reason other than "no match"
// (match limit, JIT stack, depth limit). Such failures are never reported as "no match".
class TRegexError : public std::runtime_error {
public:
  using std::runtime_error::runtime_error;
};

enum TRegexOptions : unsigned {
  ro_None = 0,
  ro_IgnoreCase = 1u << 0, // caseless (ASCII and Unicode simple folding; \b \s \w stay ASCII)
  ro_NotEmpty = 1u << 1,   // an empty match is not a match
  ro_Multiline = 1u << 2,  // ^ and $ at line breaks
  ro_DotAll = 1u << 3,     // . also matches line breaks
  ro_AnyCrlf = 1u << 4,    // CR, LF and CR LF all count as line breaks (for ., ^, $ and \N)
};

class TRegex;

// One match. Its texts are views into the subject, so the subject must outlive the match; the match
// also refers to the compiled pattern, so the TRegex must outlive it too (moving the TRegex is fine).
class TRegexMatch {
public:
  size_t Offset() const { return FGroups[0].first; } // byte offset in the subject
  size_t Length() const { return FGroups[0].second - FGroups[0].first; }
  std::string_view Value() const { return Group(0); }
  size_t GroupCount() const { return FGroups.size(); } // including group 0
  // Text of group i; "" when the group did not take part or does not exist.
  std::string_view Group(size_t i) const;
  // Text of the named group; "" when it did not take part or does not exist.
  std::string_view Group(std::string_view name) const;
  bool GroupMatched(size_t i) const;

private:
  friend class TRegex;
  std::string_view FSubject;
  const void* FCode = nullptr; // the compiled pattern (stays put when its TRegex is moved)
  std::vector<std::pair<size_t, size_t>> FGroups; // [begin, end); npos when unset
};

class TRegex {
public:
  // matchLimit bounds the work of one match attempt (PCRE2's match limit; 0 keeps the library default
  // of ten million). Running into it raises TRegexError.
  TRegex(std::string_view pattern, unsigned options = ro_None, uint32_t matchLimit = 0);
  ~TRegex();
  TRegex(const TRegex&) = delete;
  TRegex& operator=(const TRegex&) = delete;
  TRegex(TRegex&&) noexcept;
  TRegex& operator=(TRegex&&) noexcept;

  const std::string& Pattern() const { return FPattern; }
  unsigned Options() const { return FOptions; }

  bool IsMatch(std::string_view subject, size_t startOffset = 0) const;
  // The first match at or after startOffset.
  std::optional<TRegexMatch> Match(std::string_view subject, size_t startOffset = 0) const;
  // Every non-overlapping match, left to right; after an empty match the search goes on one code
  // point further.
  std::vector<TRegexMatch> Matches(std::string_view subject) const;
  // Calls visit for every match as Matches() finds them; visit returns false to stop.
  void ForEachMatch(std::string_view subject, const std::function<bool(const TRegexMatch&)>& visit) const;
  // Replaces every match (or only the first). The replacement may use $1, ${1}, ${name} and $$.
  std::string Replace(std::string_view subject, std::string_view replacement, bool all = true) const;
  // Pieces between the matches (captured groups are not included). An empty match at the very start or
  // the very end of the subject splits nothing off.
  std::vector<std::string> Split(std::string_view subject) const;

  // The pattern that matches the text literally.
  static std::string Escape(std::string_view text);

  int GroupNumber(std::string_view name) const; // -1 when there is no such group

private:
  friend class TRegexMatch;
  struct TCode;
  static int GroupNumberIn(const TCode* code, std::string_view name);
  std::unique_ptr<TCode> FCode;
  std::string FPattern;
  unsigned FOptions = ro_None;
  uint32_t FMatchLimit = 0;

  // One match attempt from startOffset; fills out (when given) with the groups.
  bool MatchAt(std::string_view subject, size_t startOffset, TRegexMatch* out) const;
};

// Case-insensitive regular expression helpers used for one-off tests with a pattern known at the
// call site. Hot paths keep their own compiled TRegex.
namespace QoroRegex {
bool IsMatch(std::string_view subject, std::string_view pattern, unsigned options = ro_IgnoreCase);
}
