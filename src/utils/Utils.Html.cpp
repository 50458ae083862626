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

namespace {

// Elements that a browser lays out inside a line: a tag of one of them may split a word ("info<b>@</b>x").
constexpr std::array<std::string_view, 33> InlineElements = {
    "a",    "abbr", "acronym", "b",    "bdi",  "bdo",  "big",  "cite", "code",   "data",  "del",
    "dfn",  "em",   "font",    "i",    "ins",  "kbd",  "mark", "nobr", "q",      "s",     "samp",
    "small", "span", "strike",  "strong", "sub", "sup", "time", "tt",   "u",      "var",   "wbr"};

bool IsInlineElement(std::string_view name) {
  for (const std::string_view inlineName : InlineElements)
    if (TextCodec::EqualsNoCase(name, inlineName))
      return true;
  return false;
}

// The named references a reader of an address page meets; the others stay as written.
struct TNamedReference {
  std::string_view Name; // with the closing ";"
  std::string_view Text;
};
constexpr std::array<TNamedReference, 9> NamedReferences = {{{"amp;", "&"},
                                                             {"lt;", "<"},
                                                             {"gt;", ">"},
                                                             {"quot;", "\""},
                                                             {"apos;", "'"},
                                                             {"nbsp;", " "},
                                                             {"commat;", "@"},
                                                             {"period;", "."},
                                                             {"lowbar;", "_"}}};

// Decodes the reference starting at text[amp] == '&' into out; the position after it, or amp when the
// text there is no reference this scan decodes.
size_t DecodeReference(std::string_view text, size_t amp, std::string& out) {
  size_t pos = amp + 1;
  if (pos < text.size() && text[pos] == '#') {
    ++pos;
    const bool hex = pos < text.size() && (text[pos] == 'x' || text[pos] == 'X');
    if (hex)
      ++pos;
    const std::optional<char32_t> codePoint = TextCodec::ReferencedCodePoint(text, pos, hex, pos);
    if (!codePoint)
      return amp;
    if (pos < text.size() && text[pos] == ';')
      ++pos;
    TextCodec::AppendUtf8(out, *codePoint);
    return pos;
  }
  const std::string_view rest = text.substr(pos);
  for (const TNamedReference& ref : NamedReferences)
    if (rest.starts_with(ref.Name)) {
      out.append(ref.Text);
      return pos + ref.Name.size();
    }
  return amp;
}

bool IsAsciiLetter(char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }

} // namespace

std::string TQoroHtmlUtils::JoinedText(std::string_view htmlStr) {
  std::string out;
  out.reserve(htmlStr.size());
  size_t pos = 0;
  while (pos < htmlStr.size()) {
    const char c = htmlStr[pos];
    if (c == '&') {
      const size_t next = DecodeReference(htmlStr, pos, out);
      if (next != pos) {
        pos = next;
        continue;
      }
      out.push_back(c);
      ++pos;
      continue;
    }
    if (c != '<') {
      out.push_back(c);
      ++pos;
      continue;
    }
    // A comment joins like an inline tag: it is not shown.
    if (htmlStr.substr(pos).starts_with("<!--")) {
      const size_t end = htmlStr.find("-->", pos + 4);
      if (end == std::string_view::npos)
        break;
      pos = end + 3;
      continue;
    }
    size_t nameStart = pos + 1;
    if (nameStart < htmlStr.size() && htmlStr[nameStart] == '/')
      ++nameStart;
    if (nameStart >= htmlStr.size() || !(IsAsciiLetter(htmlStr[nameStart]) || htmlStr[nameStart] == '!' || htmlStr[nameStart] == '?')) {
      out.push_back(c); // a "<" that starts no tag is shown as it is
      ++pos;
      continue;
    }
    size_t nameEnd = nameStart;
    while (nameEnd < htmlStr.size() && (IsAsciiLetter(htmlStr[nameEnd]) || (htmlStr[nameEnd] >= '0' && htmlStr[nameEnd] <= '9')))
      ++nameEnd;
    const size_t gt = htmlStr.find('>', nameEnd);
    if (gt == std::string_view::npos)
      break; // an unfinished tag: the rest is not shown
    const std::string_view name = htmlStr.substr(nameStart, nameEnd - nameStart);
    const bool closing = htmlStr[pos + 1] == '/';
    pos = gt + 1;
    if (IsInlineElement(name))
      continue;
    // Every other tag separates the text on its two sides; script, style and head lose their content.
    out.push_back('\n');
    if (!closing && (TextCodec::EqualsNoCase(name, "script") || TextCodec::EqualsNoCase(name, "style") ||
                     TextCodec::EqualsNoCase(name, "head"))) {
      const size_t end = TextCodec::FindNoCase(htmlStr, "</" + std::string(name), pos);
      if (end == std::string_view::npos)
        break;
      pos = end; // the closing tag separates in its turn
    }
  }
  return out;
}
