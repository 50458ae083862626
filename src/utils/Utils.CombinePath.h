#pragma once
// Link resolution: turns a link found in a page into an absolute address against the page's folder.
#include <optional>
#include <string>
#include <string_view>

class TCombinePathBase {
public:
  explicit TCombinePathBase(char pathSeparator) : fPathSeparator(pathSeparator) {}
  virtual ~TCombinePathBase() = default;

  // The absolute form of a link found in a document whose folder is basePath.
  std::string CombinePath(std::string_view m_basePath, std::string_view m_relativePath) const;

protected:
  // The path is its own root.
  virtual bool IsRootPath(std::string_view path) const = 0;
  virtual std::string GetPathRoot(std::string_view path) const = 0;
  // The final form of a combined (not an absolute) link.
  virtual std::string FormatResultPath(std::string_view path) const = 0;
  // A link that names its own host but not its scheme ("//host/x"); nothing when the kind of path has
  // no such links or the base gives no scheme.
  virtual std::optional<std::string> ResolveNetworkPath(std::string_view, std::string_view) const { return std::nullopt; }

  // A link that is used as it is: a web, file or mail address, a fragment, a script, a template
  // placeholder or a drive-rooted path. Schemes are compared without regard to case.
  static bool IsAbsoluteLink(std::string_view link);
  // Leading "./" and "../" segments of the link, against the base; the rest is appended as it is.
  std::string ResolveDotSegments(std::string_view basePath, std::string_view link) const;
  // One folder up; the root stays the root.
  std::string ParentPath(std::string_view path) const;

  char fPathSeparator;
};

// Web addresses: the root of a path is its scheme, host and first "/"; a link starting with "//"
// takes the base's scheme.
class TCombineURLPath : public TCombinePathBase {
public:
  TCombineURLPath() : TCombinePathBase('/') {}

protected:
  bool IsRootPath(std::string_view path) const override;
  std::string GetPathRoot(std::string_view path) const override;
  std::string FormatResultPath(std::string_view path) const override;
  std::optional<std::string> ResolveNetworkPath(std::string_view basePath, std::string_view link) const override;
};
