#include "Utils.Str.h"

#include <climits>

#include "Utils.TextCodec.h"

bool QoroStr::IsNumber(std::string_view text) {
  std::string_view s = TextCodec::TrimControl(text);
  bool negative = false;
  if (!s.empty() && (s[0] == '+' || s[0] == '-')) {
    negative = s[0] == '-';
    s.remove_prefix(1);
  }
  unsigned base = 10;
  if (!s.empty() && s[0] == '$') {
    base = 16;
    s.remove_prefix(1);
  } else if (s.size() >= 2 && s[0] == '0' && (s[1] == 'x' || s[1] == 'X')) {
    base = 16;
    s.remove_prefix(2);
  } else if (!s.empty() && (s[0] == 'x' || s[0] == 'X')) {
    base = 16;
    s.remove_prefix(1);
  }
  if (s.empty())
    return false;
  const unsigned long long limit = negative ? 2147483648ull : 2147483647ull;
  unsigned long long value = 0;
  for (char c : s) {
    unsigned digit;
    if (c >= '0' && c <= '9')
      digit = static_cast<unsigned>(c - '0');
    else if (base == 16 && c >= 'a' && c <= 'f')
      digit = static_cast<unsigned>(c - 'a' + 10);
    else if (base == 16 && c >= 'A' && c <= 'F')
      digit = static_cast<unsigned>(c - 'A' + 10);
    else
      return false;
    value = value * base + digit;
    if (value > limit)
      return false;
  }
  return true;
}

std::string QoroStr::RemoveBeginChars(std::string_view text, size_t count) {
  return std::string(text.substr(TextCodec::CodePointPrefix(text, count).size()));
}

std::string QoroStr::RemoveFirstChar(std::string_view text) { return RemoveBeginChars(text, 1); }

std::string QoroStr::RemoveLastChar(std::string_view text) {
  const size_t count = TextCodec::CodePointCount(text);
  return count == 0 ? std::string() : std::string(TextCodec::CodePointPrefix(text, count - 1));
}

std::string QoroStr::RemoveFirstAndLastChar(std::string_view text) { return RemoveLastChar(RemoveFirstChar(text)); }

std::string QoroStr::RemoveLastStr(std::string_view text, std::string_view lastStr) {
  if (!lastStr.empty() && text.size() >= lastStr.size() && text.substr(text.size() - lastStr.size()) == lastStr)
    return std::string(text.substr(0, text.size() - lastStr.size()));
  return std::string(text);
}

std::string QoroStr::RemoveLettersFollowsTheLastSeparator(std::string_view text, char separator) {
  const size_t pos = text.rfind(separator);
  if (pos == std::string_view::npos)
    return std::string(text);
  return std::string(text.substr(0, pos + 1));
}

std::string QoroStr::ReplaceAll(std::string_view text, std::string_view from, std::string_view to) {
  if (from.empty())
    return std::string(text);
  std::string out;
  out.reserve(text.size());
  size_t pos = 0;
  for (size_t hit; (hit = text.find(from, pos)) != std::string_view::npos; pos = hit + from.size()) {
    out.append(text.substr(pos, hit - pos));
    out.append(to);
  }
  out.append(text.substr(pos));
  return out;
}

std::string QoroStr::ReplaceAllNoCase(std::string_view text, std::string_view from, std::string_view to) {
  if (from.empty())
    return std::string(text);
  std::string out;
  out.reserve(text.size());
  size_t pos = 0;
  for (size_t hit; (hit = TextCodec::FindNoCase(text, from, pos)) != std::string_view::npos; pos = hit + from.size()) {
    out.append(text.substr(pos, hit - pos));
    out.append(to);
  }
  out.append(text.substr(pos));
  return out;
}

std::string QoroStr::RepleceBRToCRLF(std::string_view text) { return ReplaceAllNoCase(text, "<br>", "\r\n"); }

std::string QoroStr::RepleceCRLFtoBR(std::string_view text) {
  std::string s = ReplaceAll(text, "\r\n", "<BR>");
  s = ReplaceAll(s, "\n\r", "<BR>");
  s = ReplaceAll(s, "\r", "<BR>");
  return ReplaceAll(s, "\n", "<BR>");
}

std::vector<std::string> QoroStr::SpliteStringWithNumber(std::string_view text) {
  std::vector<std::string> result;
  std::string run;
  bool previousDigit = false;
  for (char c : text) {
    const bool digit = c >= '0' && c <= '9';
    if (digit != previousDigit && !run.empty()) {
      result.push_back(run);
      run.clear();
    }
    previousDigit = digit;
    run.push_back(c);
  }
  if (!run.empty())
    result.push_back(run);
  return result;
}

std::vector<std::string> QoroStr::SplitStrEx(std::string_view text, std::string_view separator) {
  std::vector<std::string_view> separators{separator};
  if (separator == ",")
    separators.push_back("\xEF\xBC\x8C"); // full-width comma
  else if (separator == ";")
    separators.push_back("\xEF\xBC\x9B"); // full-width semicolon

  std::vector<std::string> result;
  const auto finish = [&](std::string_view element) {
    const std::string_view e = TextCodec::TrimControl(element);
    if (!e.empty() && e.front() == '"' && e.back() == '"')
      result.push_back(RemoveFirstAndLastChar(e)); // a lone quote starts and ends with one: ""
    else
      result.emplace_back(e);
  };
  if (separator.empty()) {
    finish(text);
    return result;
  }
  bool quoted = false;
  size_t start = 0;
  size_t i = 0;
  while (i < text.size()) {
    if (text[i] == '"') {
      quoted = !quoted;
      ++i;
      continue;
    }
    size_t matched = 0;
    if (!quoted)
      for (std::string_view sep : separators)
        if (text.substr(i, sep.size()) == sep) {
          matched = sep.size();
          break;
        }
    if (matched) {
      finish(text.substr(start, i - start));
      i += matched;
      start = i;
    } else {
      ++i;
    }
  }
  finish(text.substr(start));
  return result;
}
