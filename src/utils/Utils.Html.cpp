#include "Utils.Html.h"

#include <array>

#include "Utils.Str.h"
#include "Utils.TextCodec.h"

namespace {

// Deletes every "<name[\s\S]*?>([\s\S]*?)</name>" (case ignored). The lazy runs end at the first ">"
// after the opening name and at the first closing tag after that ">"; when either is missing for one
// opening tag it is missing for every later one too, so the scan stops there. Linear in the text.
std::string DeleteElements(std::string_view text, std::string_view name) {
  const std::string closing = "</" + std::string(name) + ">";
  std::string out;
  size_t copied = 0;
  size_t from = 0;
  while (true) {
    const size_t open = TQoroHtmlUtils::FindTag(text, name, from);
    if (open == std::string_view::npos)
      break;
    const size_t gt = text.find('>', open + 1 + name.size());
    if (gt == std::string_view::npos)
      break;
    const size_t close = TextCodec::FindNoCase(text, closing, gt + 1);
    if (close == std::string_view::npos)
      break;
    out.append(text.substr(copied, open - copied));
    copied = from = close + closing.size();
  }
  out.append(text.substr(copied));
  return out;
}

} // namespace

std::string TQoroHtmlUtils::RemoveTags(std::string_view htmlStr) {
  std::string text(htmlStr);
  for (char& c : text)
    if (c == '\t' || c == '\n' || c == '\v' || c == '\f' || c == '\r')
      c = ' ';
  text = QoroStr::ReplaceAllNoCase(text, "&nbsp;", " ");
  text = DeleteElements(text, "head");
  text = DeleteElements(text, "style");
  text = DeleteElements(text, "script");

  // Every "<[\s\S]*?>", then every stray "<" and ">".
  std::string out;
  out.reserve(text.size());
  size_t pos = 0;
  while (pos < text.size()) {
    const size_t lt = text.find('<', pos);
    if (lt == std::string::npos)
      break;
    const size_t gt = text.find('>', lt + 1);
    if (gt == std::string::npos)
      break;
    out.append(text, pos, lt - pos);
    pos = gt + 1;
  }
  out.append(text, pos, std::string::npos);
  std::string result;
  result.reserve(out.size());
  for (char c : out)
    if (c != '<' && c != '>')
      result.push_back(c);
  return result;
}

size_t TQoroHtmlUtils::FindTag(std::string_view text, std::string_view name, size_t from) {
  const auto lower = [](unsigned char c) { return (c >= 'A' && c <= 'Z') ? static_cast<unsigned char>(c + 32) : c; };
  const auto upper = [](unsigned char c) { return (c >= 'a' && c <= 'z') ? static_cast<unsigned char>(c - 32) : c; };
  const size_t m = name.size() + 1; // "<" + name
  const auto at = [&](size_t i) { return i == 0 ? static_cast<unsigned char>('<') : static_cast<unsigned char>(name[i - 1]); };
  std::array<size_t, 256> skip;
  skip.fill(m);
  for (size_t i = 0; i + 1 < m; ++i)
    skip[lower(at(i))] = skip[upper(at(i))] = m - 1 - i;
  const unsigned char last = lower(at(m - 1));
  for (size_t pos = from; pos + m <= text.size();) {
    const unsigned char end = static_cast<unsigned char>(text[pos + m - 1]);
    if (lower(end) == last && text[pos] == '<' && TextCodec::StartsWithNoCase(text.substr(pos + 1), name))
      return pos;
    pos += skip[end];
  }
  return std::string_view::npos;
}
