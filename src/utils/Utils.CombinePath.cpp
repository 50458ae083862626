#include "Utils.CombinePath.h"

#include <array>

#include "Utils.Str.h"
#include "Utils.TextCodec.h"
#include "Utils.URL.h"

std::string TCombinePathBase::CombinePath(std::string_view m_basePath, std::string_view m_relativePath) const {
  if (IsAbsoluteLink(m_relativePath))
    return std::string(m_relativePath);
  if (m_relativePath.substr(0, 2) == std::string_view("//")) {
    if (std::optional<std::string> network = ResolveNetworkPath(m_basePath, m_relativePath))
      return FormatResultPath(*network);
  }
  if (!m_relativePath.empty() && m_relativePath.front() == fPathSeparator)
    return FormatResultPath(GetPathRoot(m_basePath) + std::string(m_relativePath.substr(1)));
  return FormatResultPath(ResolveDotSegments(m_basePath, m_relativePath));
}

bool TCombinePathBase::IsAbsoluteLink(std::string_view link) {
  static constexpr std::array<std::string_view, 10> prefixes = {
      "http://", "https://", "ftp://", "ftps://", "file:", "mailto:", "#", "javascript:", "vbscript:", "[%"};
  for (std::string_view prefix : prefixes)
    if (TextCodec::StartsWithNoCase(link, prefix))
      return true;
  // A drive-rooted path, also behind the extended-length prefix.
  std::string_view path = link;
  if (path.substr(0, 4) == std::string_view("\\\\?\\"))
    path.remove_prefix(4);
  return path.size() >= 2 && ((path[0] >= 'a' && path[0] <= 'z') || (path[0] >= 'A' && path[0] <= 'Z')) && path[1] == ':';
}

std::string TCombinePathBase::ResolveDotSegments(std::string_view basePath, std::string_view link) const {
  std::string base(basePath);
  while (true) {
    if (link.size() >= 2 && link[0] == '.' && link[1] == fPathSeparator) {
      link.remove_prefix(2);
    } else if (link.size() >= 3 && link[0] == '.' && link[1] == '.' && link[2] == fPathSeparator) {
      link.remove_prefix(3);
      base = ParentPath(base);
    } else {
      return base + std::string(link);
    }
  }
}

std::string TCombinePathBase::ParentPath(std::string_view path) const {
  if (IsRootPath(path))
    return std::string(path);
  const std::string root = GetPathRoot(path);
  std::string_view trimmed = path;
  while (!trimmed.empty() && trimmed.back() == fPathSeparator)
    trimmed.remove_suffix(1);
  std::string parent = QoroStr::RemoveLettersFollowsTheLastSeparator(trimmed, fPathSeparator);
  // Never above the root: not through extra separators after the host ("http://h//a/"), nor from a
  // root written without its separator ("http://h").
  if (!root.empty() && parent.size() < root.size() && root.compare(0, parent.size(), parent) == 0)
    return root;
  return parent;
}

bool TCombineURLPath::IsRootPath(std::string_view path) const { return GetPathRoot(path) == path; }

std::string TCombineURLPath::GetPathRoot(std::string_view path) const {
  std::string root = QoroURL::GetRootPath(path);
  // A bare one-letter host ("http://h") is still a root.
  if (root.empty() && path.find("://") != std::string_view::npos)
    root = QoroURL::GetRootPath(std::string(path) + "/");
  return root;
}

std::string TCombineURLPath::FormatResultPath(std::string_view path) const { return std::string(path); }

std::optional<std::string> TCombineURLPath::ResolveNetworkPath(std::string_view basePath, std::string_view link) const {
  const size_t sep = basePath.find("://");
  if (sep == std::string_view::npos || sep == 0)
    return std::nullopt;
  for (char c : basePath.substr(0, sep))
    if (!((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '+' || c == '-' || c == '.'))
      return std::nullopt;
  return std::string(basePath.substr(0, sep + 1)) + std::string(link);
}
