#include "Utils.Email.h"

#include <algorithm>
#include <array>
#include <cstdint>
#include <cstring>
#include <mutex>
#include <optional>

#include "Utils.Regex.h"
#include "Utils.TextCodec.h"

namespace {

// Character classes of the address pattern, one bit each.
enum : unsigned char { cAlnum = 1, cLocal = 2, cDomain = 4, cAlpha = 8 };

constexpr std::array<unsigned char, 256> MakeClasses() {
  std::array<unsigned char, 256> t{};
  for (int c = 0; c < 256; ++c) {
    const bool alpha = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z');
    const bool alnum = alpha || (c >= '0' && c <= '9');
    unsigned char bits = 0;
    if (alpha)
      bits |= cAlpha;
    if (alnum)
      bits |= cAlnum | cLocal | cDomain;
    if (c == '\'' || c == '.' || c == '_' || c == '-')
      bits |= cLocal;
    if (c == '.' || c == '-')
      bits |= cDomain;
    t[static_cast<size_t>(c)] = bits;
  }
  return t;
}
constexpr std::array<unsigned char, 256> Classes = MakeClasses();

inline bool Is(std::string_view text, size_t pos, unsigned char cls) { return (Classes[static_cast<unsigned char>(text[pos])] & cls) != 0; }

constexpr size_t MaxLastLabel = 18;

const TRegex& QQRegex() {
  static const TRegex regex(EmailFormat::GetQQPattern(), ro_IgnoreCase);
  return regex;
}

std::mutex QQDomainLock;
std::string& QQDomainValue() {
  static std::string domain = "qq.com";
  return domain;
}

} // namespace

// The pattern is matched by hand; what it means, read left to right as the regex engine does:
// - every start position belongs to at most one "@": the local part's characters exclude "@", so a
//   start reaches only the first "@" after it, and only if everything in between is a local-part
//   character;
// - whether a start matches depends only on its "@": the domain part is the same for all of them;
// - the leftmost start of an "@" is therefore the first letter or digit in the maximal run of
//   local-part characters before it (not reaching back before the search position);
// - the domain part's greedy run stops at the first character outside [A-Za-z0-9.-]; backtracking
//   then settles on the last "." in that run followed by at least two letters, and the last label
//   takes up to 18 of those letters.
// Each stretch between two "@" is read at most twice, so the scan is linear whatever the input.
bool EmailFormat::FindEmailMatch(std::string_view text, size_t from, TEmailMatch& match) {
  const size_t n = text.size();
  size_t scan = from;
  while (scan < n) {
    const void* hit = std::memchr(text.data() + scan, '@', n - scan);
    if (!hit)
      return false;
    size_t at = static_cast<size_t>(static_cast<const char*>(hit) - text.data());
    // Only the last "@" of a run can be followed by a domain part; stepping over the run here
    // keeps a long run of "@" from costing a search call per character.
    constexpr uint64_t eightAts = 0x4040404040404040ULL;
    for (uint64_t word; at + 9 <= n; at += 8) {
      std::memcpy(&word, text.data() + at + 1, sizeof word);
      if (word != eightAts)
        break;
    }
    while (at + 1 < n && text[at + 1] == '@')
      ++at;
    scan = at + 1;

    // Domain part.
    if (at + 1 >= n || !Is(text, at + 1, cAlnum))
      continue;
    size_t end = at + 2;
    while (end < n && Is(text, end, cDomain))
      ++end;
    size_t dot = std::string_view::npos;
    for (size_t q = end; q > at + 2;) {
      --q;
      if (text[q] == '.' && q + 2 < end && Is(text, q + 1, cAlpha) && Is(text, q + 2, cAlpha)) {
        dot = q;
        break;
      }
    }
    if (dot == std::string_view::npos)
      continue;

    // Local part.
    size_t runStart = at;
    while (runStart > from && Is(text, runStart - 1, cLocal))
      --runStart;
    size_t begin = runStart;
    while (begin < at && !Is(text, begin, cAlnum))
      ++begin;
    if (begin == at)
      continue;

    size_t labelEnd = dot + 1;
    while (labelEnd < end && labelEnd - (dot + 1) < MaxLastLabel && Is(text, labelEnd, cAlpha))
      ++labelEnd;
    match.Begin = begin;
    match.End = labelEnd;
    match.LabelBegin = dot + 1;
    return true;
  }
  return false;
}

bool EmailFormat::IsImageExtension(std::string_view label) {
  // Sorted by ordinal comparison; the test is case-sensitive.
  static constexpr std::array<std::string_view, 6> images = {"gif", "jpeg", "jpg", "png", "svg", "webp"};
  return std::binary_search(images.begin(), images.end(), label);
}

std::vector<std::string> EmailFormat::GetEmailsArray(std::string_view m_Str) {
  std::vector<std::string> result;
  TEmailMatch m;
  size_t from = 0;
  while (FindEmailMatch(m_Str, from, m)) {
    if (!IsImageExtension(m_Str.substr(m.LabelBegin, m.End - m.LabelBegin)))
      result.emplace_back(m_Str.substr(m.Begin, m.End - m.Begin));
    from = m.End;
  }
  return result;
}

std::string EmailFormat::GetEMails(std::string_view m_Str) {
  std::string out;
  for (const std::string& e : GetEmailsArray(m_Str)) {
    if (!out.empty())
      out.push_back(Separator());
    out += e;
  }
  return out;
}

bool EmailFormat::IncludeEMail(std::string_view m_Str) {
  TEmailMatch m;
  return FindEmailMatch(m_Str, 0, m) && !IsImageExtension(m_Str.substr(m.LabelBegin, m.End - m.LabelBegin));
}

bool EmailFormat::EMailBeValid(std::string_view m_Str) {
  const std::string_view text = TextCodec::TrimControl(m_Str);
  TEmailMatch m;
  return FindEmailMatch(text, 0, m) && m.Begin == 0 && m.End == text.size() &&
         !IsImageExtension(text.substr(m.LabelBegin, m.End - m.LabelBegin));
}

bool EmailFormat::MoreEMailsBeValid(std::string& m_Str) {
  std::vector<std::string_view> distinct;
  TEmailMatch m;
  size_t from = 0;
  const std::string_view text = m_Str;
  while (FindEmailMatch(text, from, m)) {
    from = m.End;
    const std::string_view value = text.substr(m.Begin, m.End - m.Begin);
    bool seen = false;
    for (std::string_view d : distinct)
      if (TextCodec::EqualsNoCase(d, value)) {
        seen = true;
        break;
      }
    if (seen || IsImageExtension(text.substr(m.LabelBegin, m.End - m.LabelBegin)))
      continue;
    distinct.push_back(value);
  }
  std::string joined;
  for (std::string_view d : distinct) {
    if (!joined.empty())
      joined.push_back(Separator());
    joined += d;
  }
  m_Str = std::move(joined);
  return !m_Str.empty();
}

std::string EmailFormat::GetEmailPattern() { return "[A-Za-z0-9][\\'A-Za-z0-9._-]*@[A-Za-z0-9][A-Za-z0-9.-]*\\.([A-Za-z]{2,18})"; }

std::string EmailFormat::GetAccountFromEmail(std::string_view emailstr) {
  const size_t at = emailstr.find('@');
  return std::string(at == std::string_view::npos ? emailstr : emailstr.substr(0, at));
}

std::string EmailFormat::GetDomainFromEmail(std::string_view emailstr) {
  const size_t at = emailstr.find('@');
  return std::string(at == std::string_view::npos ? emailstr : emailstr.substr(at + 1));
}

std::string EmailFormat::GetQQPattern() { return "[1-9][0-9]{4,10}"; }

bool EmailFormat::IncludeQQ(std::string_view m_Str) { return QQRegex().IsMatch(m_Str); }

bool EmailFormat::QQBeValid(std::string_view m_Str) {
  const std::string_view text = TextCodec::TrimControl(m_Str);
  const std::optional<TRegexMatch> m = QQRegex().Match(text);
  return m && m->Offset() == 0 && m->Length() == text.size();
}

std::vector<std::string> EmailFormat::GetQQsArray(std::string_view m_Str) {
  std::vector<std::string> result;
  QQRegex().ForEachMatch(m_Str, [&](const TRegexMatch& m) {
    result.emplace_back(m.Value());
    return true;
  });
  return result;
}

std::vector<std::string> EmailFormat::GetQQEmailsArray(std::string_view m_Str) {
  std::vector<std::string> result = GetQQsArray(m_Str);
  const std::string suffix = "@" + QQMailDomain();
  for (std::string& qq : result)
    qq += suffix;
  return result;
}

bool EmailFormat::QQEmailBeValid(std::string_view m_Str) {
  return EMailBeValid(m_Str) && TextCodec::EndsWithNoCase(m_Str, "@" + QQMailDomain());
}

std::string EmailFormat::QQMailDomain() {
  std::lock_guard<std::mutex> guard(QQDomainLock);
  return QQDomainValue();
}

void EmailFormat::SetQQMailDomain(const std::string& domain) {
  std::lock_guard<std::mutex> guard(QQDomainLock);
  QQDomainValue() = domain;
}
