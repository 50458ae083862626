#include "Utils.IO.h"

#include "Utils.TextCodec.h"

std::string QoroFile::LoadTextFromStream(std::string_view bytes) {
  std::string text;
  const auto startsWith = [&](std::string_view bom) { return bytes.substr(0, bom.size()) == bom; };
  if (startsWith("\xEF\xBB\xBF"))
    text = TextCodec::SanitizeUtf8(bytes.substr(3));
  else if (startsWith("\xFF\xFE"))
    text = TextCodec::Utf16ToUtf8(bytes.substr(2), false);
  else if (startsWith("\xFE\xFF"))
    text = TextCodec::Utf16ToUtf8(bytes.substr(2), true);
  else if (TextCodec::IsValidUtf8(bytes))
    text = std::string(bytes);
  else
    text = TextCodec::LegacyToUtf8(bytes);

  const size_t nul = text.find('\0');
  if (nul != std::string::npos)
    text.resize(nul);

  std::string out;
  out.reserve(text.size() + text.size() / 32);
  for (size_t i = 0; i < text.size(); ++i) {
    const char c = text[i];
    if (c == '\r') {
      out += "\r\n";
      if (i + 1 < text.size() && text[i + 1] == '\n')
        ++i;
    } else if (c == '\n') {
      out += "\r\n";
    } else {
      out.push_back(c);
    }
  }
  if (out.size() >= 2 && out.compare(out.size() - 2, 2, "\r\n") == 0)
    out.resize(out.size() - 2);
  return out;
}
