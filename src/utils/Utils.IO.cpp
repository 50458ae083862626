#include "Utils.IO.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <stdexcept>
#include <system_error>
#include <vector>

#include "Utils.TextCodec.h"

namespace fs = std::filesystem;

namespace {

constexpr std::string_view Utf8Bom = "\xEF\xBB\xBF";

std::string EnvValue(const char* name) {
  const char* value = std::getenv(name);
  return value ? std::string(value) : std::string();
}

// XDG_DOCUMENTS_DIR from ~/.config/user-dirs.dirs: a line XDG_DOCUMENTS_DIR="$HOME/Documents".
std::string DocumentsFromUserDirs(const std::string& home) {
  std::string configHome = EnvValue("XDG_CONFIG_HOME");
  if (configHome.empty())
    configHome = home + "/.config";
  std::ifstream in(configHome + "/user-dirs.dirs");
  std::string line;
  while (std::getline(in, line)) {
    std::string_view s = TextCodec::TrimControl(line);
    if (!s.starts_with("XDG_DOCUMENTS_DIR="))
      continue;
    s.remove_prefix(18);
    if (s.size() >= 2 && s.front() == '"' && s.back() == '"')
      s = s.substr(1, s.size() - 2);
    std::string value(s);
    if (value.starts_with("$HOME"))
      value = home + value.substr(5);
    return value.starts_with("/") ? value : std::string();
  }
  return "";
}

} // namespace

std::string QoroFile::DecodeText(std::string_view bytes) {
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
  return text;
}

namespace {

// The text ends at its first NUL; CR LF, CR and LF become CR LF (a text already so is kept as it is); the
// one final line break is removed.
std::string NormalizeLineBreaks(std::string text) {
  const size_t nul = text.find('\0');
  if (nul != std::string::npos)
    text.resize(nul);
  size_t added = 0;
  for (size_t i = 0; i < text.size(); ++i) {
    if (text[i] == '\r') {
      if (i + 1 < text.size() && text[i + 1] == '\n')
        ++i;
      else
        ++added;
    } else if (text[i] == '\n') {
      ++added;
    }
  }
  if (added > 0) {
    // Into a buffer of the exact size: growing the text where it lies would double its capacity.
    std::string out;
    out.reserve(text.size() + added);
    for (size_t i = 0; i < text.size(); ++i) {
      const char c = text[i];
      if (c == '\r' || c == '\n') {
        out += "\r\n";
        if (c == '\r' && i + 1 < text.size() && text[i + 1] == '\n')
          ++i;
      } else {
        out.push_back(c);
      }
    }
    text = std::move(out);
  }
  if (text.size() >= 2 && text.compare(text.size() - 2, 2, "\r\n") == 0)
    text.resize(text.size() - 2);
  return text;
}

} // namespace

std::string QoroFile::LoadTextFromStream(std::string_view bytes) { return NormalizeLineBreaks(DecodeText(bytes)); }

std::string QoroFile::LoadTextFromOwnedBytes(std::string&& bytes) {
  const bool bom = bytes.starts_with("\xEF\xBB\xBF") || bytes.starts_with("\xFF\xFE") || bytes.starts_with("\xFE\xFF");
  if (!bom && TextCodec::IsValidUtf8(bytes))
    return NormalizeLineBreaks(std::move(bytes));
  std::string text = DecodeText(bytes);
  std::string().swap(bytes);
  return NormalizeLineBreaks(std::move(text));
}

std::string TQoroPath::DirAddSlash(const std::string& dir) {
  if (!dir.empty() && dir.back() == '/')
    return dir;
  return dir + "/";
}

std::string TQoroPath::GetAppDir() {
  std::lock_guard<std::mutex> guard(FLock);
  if (FAppDir.size() < 3) {
    std::string dir = EnvValue("QORO_APP_DIR");
    if (dir.empty()) {
      std::error_code ec;
      const fs::path exe = fs::read_symlink("/proc/self/exe", ec);
      dir = ec ? fs::current_path().string() : exe.parent_path().string();
    }
    FAppDir = DirAddSlash(dir);
  }
  return FAppDir;
}

std::string TQoroPath::GetSysTempDir() {
  std::lock_guard<std::mutex> guard(FLock);
  if (FSysTempDir.size() < 3) {
    std::string dir = EnvValue("QORO_TEMP_DIR");
    if (dir.empty())
      dir = EnvValue("TMPDIR");
    if (dir.empty())
      dir = "/tmp";
    FSysTempDir = DirAddSlash(dir);
  }
  return FSysTempDir;
}

std::string TQoroPath::GetDocumentsRoot() {
  std::string dir = EnvValue("QORO_DOCUMENTS_DIR");
  if (dir.empty())
    dir = EnvValue("XDG_DOCUMENTS_DIR");
  const std::string home = EnvValue("HOME");
  if (dir.empty() && !home.empty())
    dir = DocumentsFromUserDirs(home);
  if (dir.empty())
    dir = (home.empty() ? std::string("/tmp") : home) + "/Documents";
  // Own files are saved only under full paths: a relative setting is taken from the working folder now.
  std::error_code ec;
  const fs::path absolute = fs::absolute(dir, ec);
  return DirAddSlash(ec ? dir : absolute.string());
}

std::string TQoroPath::GetDocDir(const std::string& appTag) {
  std::lock_guard<std::mutex> guard(FLock);
  if (FDocumentDir.size() < 3)
    FDocumentDir = appTag.empty() ? GetDocumentsRoot() : DirAddSlash(GetDocumentsRoot() + appTag);
  return FDocumentDir;
}

TQoroPath& GetQoroPath() {
  static TQoroPath path;
  return path;
}

void QoroDirectory::CreateDirectoryIfNotExists(const std::string& dir) {
  if (dir.empty())
    throw std::runtime_error("Can not create a folder without a name");
  std::error_code ec;
  if (fs::is_directory(dir, ec))
    return;
  // Create parent by parent so that every folder we make is private to the user.
  fs::path partial;
  for (const fs::path& piece : fs::path(dir)) {
    partial /= piece;
    if (piece.empty() || fs::is_directory(partial, ec))
      continue;
    if (::mkdir(partial.c_str(), 0700) != 0 && errno != EEXIST)
      throw std::runtime_error("Can not create folder " + partial.string() + ": " + std::generic_category().message(errno));
  }
  if (!fs::is_directory(dir, ec))
    throw std::runtime_error("Can not create folder " + dir);
}

void QoroDirectory::CreateOwnDirectory(const std::string& root, const std::string& dir) {
  const std::string base = TQoroPath::DirAddSlash(root);
  const std::string target = TQoroPath::DirAddSlash(dir);
  if (root.empty() || !target.starts_with(base))
    throw std::runtime_error("Can not create folder " + dir + ": it is not inside " + root);
  CreateDirectoryIfNotExists(base);
  std::string partial = base;
  for (const fs::path& piece : fs::path(target.substr(base.size()))) {
    const std::string name = piece.string();
    if (name.empty() || name == ".")
      continue;
    if (name == "..")
      throw std::runtime_error("Can not create folder " + dir + ": it is not inside " + root);
    partial += name;
    struct stat info {};
    if (::lstat(partial.c_str(), &info) == 0) {
      if (S_ISLNK(info.st_mode))
        throw QoroFile::LinkRefusal(partial);
      if (!S_ISDIR(info.st_mode))
        throw std::runtime_error("Can not create folder " + partial + ": a file of that name is in the way");
    } else if (::mkdir(partial.c_str(), 0700) != 0 && errno != EEXIST) {
      throw std::runtime_error("Can not create folder " + partial + ": " + std::generic_category().message(errno));
    }
    partial += '/';
  }
}

bool QoroDirectory::IsStrictlyInside(const std::string& root, const std::string& dir) {
  if (root.empty() || dir.empty())
    return false;
  std::error_code ec;
  // Resolve "..", "." and every link of the part that exists, so that neither a ".." step nor a link
  // can lead out of the root.
  const fs::path canonicalRoot = fs::weakly_canonical(fs::absolute(root, ec), ec);
  if (ec)
    return false;
  const fs::path canonicalDir = fs::weakly_canonical(fs::absolute(dir, ec), ec);
  if (ec)
    return false;
  const fs::path relative = canonicalDir.lexically_normal().lexically_relative(canonicalRoot.lexically_normal());
  if (relative.empty() || relative == ".")
    return false;
  const std::string first = relative.begin()->string();
  return first != ".." && first != "." && !first.empty();
}

void QoroDirectory::DeleteDirectoryIfExists(const std::string& root, const std::string& dir) {
  // The guard comes first: a path outside the root is a caller's fault whether or not it exists.
  if (!IsStrictlyInside(root, dir))
    throw std::runtime_error("Refusing to delete \"" + dir + "\": it is not inside \"" + root + "\"");
  std::error_code ec;
  if (!fs::exists(fs::symlink_status(dir, ec)))
    return;
  // remove_all removes a link itself and never follows it.
  fs::remove_all(dir, ec);
  if (ec)
    throw std::runtime_error("Can not delete folder \"" + dir + "\": " + ec.message());
}

std::string QoroFile::GetNewFileName(const std::string& fileName) {
  if (fileName.empty())
    return "";
  const fs::path full = fs::absolute(fileName);
  const auto taken = [](const fs::path& p) {
    std::error_code ec;
    return fs::exists(fs::symlink_status(p, ec));
  };
  if (!taken(full))
    return full.string();
  const fs::path folder = full.parent_path();
  const std::string stem = full.stem().string();
  const std::string extension = full.extension().string();
  for (int n = 1; n <= 10000; ++n) {
    const fs::path candidate = folder / (stem + "(" + std::to_string(n) + ")" + extension);
    if (!taken(candidate))
      return candidate.string();
  }
  return "";
}

bool QoroFile::IsLink(const std::string& path) {
  std::string name = path;
  while (name.size() > 1 && name.back() == '/')
    name.pop_back();
  struct stat info {};
  return ::lstat(name.c_str(), &info) == 0 && S_ISLNK(info.st_mode);
}

TFileError QoroFile::LinkRefusal(const std::string& path) {
  std::string name = path;
  while (name.size() > 1 && name.back() == '/')
    name.pop_back();
  return TFileError("\"" + name + "\" is a symbolic link; the program keeps its own files there and does not follow it", name, 0,
                    TFileError::frLink);
}

void QoroFile::RefuseLink(const std::string& path) {
  if (IsLink(path))
    throw LinkRefusal(path);
}

namespace {

const char* FileKindName(mode_t fileMode) {
  if (S_ISFIFO(fileMode))
    return "a named pipe";
  if (S_ISDIR(fileMode))
    return "a folder";
  if (S_ISCHR(fileMode) || S_ISBLK(fileMode))
    return "a device";
  if (S_ISSOCK(fileMode))
    return "a socket";
  if (S_ISLNK(fileMode))
    return "a symbolic link";
  return "not a plain file";
}

// Opens an own file (see QoroFile::OpenNoFollow); -1 with errno ENOENT when it is missing and missingOk.
int OpenOwnFile(const std::string& fileName, int flags, unsigned mode, const std::string& what, bool missingOk) {
  int file;
  // O_NONBLOCK: opening a named pipe must not wait for a writer (or a reader) that never comes.
  do
    file = ::open(fileName.c_str(), flags | O_NOFOLLOW | O_CLOEXEC | O_NONBLOCK, static_cast<mode_t>(mode));
  while (file < 0 && errno == EINTR);
  if (file < 0) {
    const int error = errno;
    if (error == ENOENT && missingOk)
      return -1;
    // O_NOFOLLOW gives ELOOP for a link (also a dangling one), a pipe without a reader ENXIO, a folder
    // EISDIR: ask again to name the cause plainly.
    QoroFile::RefuseNotPlainFile(fileName);
    throw TFileError(what + " " + fileName + ": " + std::strerror(error), fileName, error);
  }
  struct stat info {};
  if (::fstat(file, &info) != 0) {
    const int error = errno;
    ::close(file);
    throw TFileError(what + " " + fileName + ": " + std::strerror(error), fileName, error);
  }
  if (!S_ISREG(info.st_mode)) {
    ::close(file);
    throw QoroFile::NotPlainFileRefusal(fileName, info.st_mode);
  }
  if (info.st_nlink > 1) {
    ::close(file);
    throw QoroFile::HardLinkRefusal(fileName, info.st_nlink);
  }
  const int status = ::fcntl(file, F_GETFL);
  if (status >= 0)
    ::fcntl(file, F_SETFL, status & ~O_NONBLOCK);
  return file;
}

} // namespace

TFileError QoroFile::NotPlainFileRefusal(const std::string& path, unsigned fileMode) {
  std::string name = path;
  while (name.size() > 1 && name.back() == '/')
    name.pop_back();
  return TFileError("\"" + name + "\" is " + FileKindName(static_cast<mode_t>(fileMode)) +
                        ", not a plain file; the program keeps its own files there and does not use it",
                    name, 0, TFileError::frNotPlainFile);
}

TFileError QoroFile::HardLinkRefusal(const std::string& path, unsigned long links) {
  return TFileError("\"" + path + "\" is a file with " + std::to_string(links) + " hard links; the program keeps its own files there and does not use it",
                    path, 0, TFileError::frHardLinks);
}

void QoroFile::RefuseNotPlainFile(const std::string& path) {
  std::string name = path;
  while (name.size() > 1 && name.back() == '/')
    name.pop_back();
  struct stat info {};
  if (::lstat(name.c_str(), &info) != 0)
    return;
  if (S_ISREG(info.st_mode)) {
    if (info.st_nlink > 1)
      throw HardLinkRefusal(name, info.st_nlink);
    return;
  }
  if (S_ISLNK(info.st_mode))
    throw LinkRefusal(name);
  throw NotPlainFileRefusal(name, info.st_mode);
}

int QoroFile::OpenNoFollow(const std::string& fileName, int flags, unsigned mode, const std::string& what) {
  return OpenOwnFile(fileName, flags, mode, what, false);
}

int QoroFile::OpenOwnFileIfExists(const std::string& fileName, int flags, const std::string& what) {
  return OpenOwnFile(fileName, flags, 0, what, true);
}

std::optional<std::string> QoroFile::ReadOwnFile(const std::string& fileName, uint64_t maxBytes) {
  const int file = OpenOwnFileIfExists(fileName, O_RDONLY, "Can not read");
  if (file < 0)
    return std::nullopt;
  const auto tooLarge = [&] {
    ::close(file);
    const bool mebibytes = maxBytes % (1u << 20) == 0;
    return TFileTooLarge("The file " + fileName + " is larger than the " +
                         (mebibytes ? std::to_string(maxBytes >> 20) + " MiB" : std::to_string(maxBytes) + " bytes") +
                         " such a file may hold; it is not read");
  };
  struct stat info {};
  if (::fstat(file, &info) == 0 && static_cast<uint64_t>(info.st_size) > maxBytes)
    throw tooLarge();
  std::string bytes;
  char buffer[65536];
  for (;;) {
    // A file that grows while it is read is held to the same bound.
    if (bytes.size() > maxBytes)
      throw tooLarge();
    const ssize_t got = ::read(file, buffer, sizeof buffer);
    if (got < 0 && errno == EINTR)
      continue;
    if (got < 0) {
      const int error = errno;
      ::close(file);
      throw TFileError("Can not read " + fileName + ": " + std::strerror(error), fileName, error);
    }
    if (got == 0)
      break;
    bytes.append(buffer, static_cast<size_t>(got));
  }
  ::close(file);
  return bytes;
}

namespace {

// Reads size bytes at offset (fewer at the end of the file).
std::string ReadAt(int fd, const std::string& fileName, off_t offset, size_t size) {
  std::string bytes(size, '\0');
  size_t got = 0;
  while (got < size) {
    const ssize_t n = ::pread(fd, bytes.data() + got, size - got, offset + static_cast<off_t>(got));
    if (n < 0 && errno == EINTR)
      continue;
    if (n < 0) {
      const int error = errno;
      throw TFileError("Can not read " + fileName + ": " + std::strerror(error), fileName, error);
    }
    if (n == 0)
      break;
    got += static_cast<size_t>(n);
  }
  bytes.resize(got);
  return bytes;
}

} // namespace

std::string QoroFile::ReadTail(int fd, const std::string& fileName, const TTailLimits& limits) {
  struct stat info {};
  if (::fstat(fd, &info) != 0) {
    const int error = errno;
    throw TFileError("Can not read " + fileName + ": " + std::strerror(error), fileName, error);
  }
  const off_t size = info.st_size;
  // One byte before the window tells whether the window starts a line.
  const off_t from = size > static_cast<off_t>(limits.MaxBytes) ? size - static_cast<off_t>(limits.MaxBytes) - 1 : 0;
  const std::string window = ReadAt(fd, fileName, from, static_cast<size_t>(size - from));
  std::string_view text(window);
  std::string head;
  if (from == 0) {
    if (text.starts_with(Utf8Bom)) {
      head = Utf8Bom;
      text.remove_prefix(Utf8Bom.size());
    }
  } else {
    if (ReadAt(fd, fileName, 0, Utf8Bom.size()) == Utf8Bom)
      head = Utf8Bom;
    // The line the window cuts (also one the byte before ends) is left out with its end.
    const size_t end = text.find_first_of("\r\n");
    if (end == std::string_view::npos)
      return head;
    const bool crlf = text[end] == '\r' && end + 1 < text.size() && text[end + 1] == '\n';
    text.remove_prefix(end + (crlf ? 2 : 1));
  }
  // The lines with their ends, newest last; longer ones than the limit are left out.
  std::vector<std::string_view> lines;
  while (!text.empty()) {
    size_t end = text.find_first_of("\r\n");
    const size_t length = end == std::string_view::npos ? text.size() : end;
    if (end == std::string_view::npos)
      end = text.size();
    else
      end += text[end] == '\r' && end + 1 < text.size() && text[end + 1] == '\n' ? 2 : 1;
    if (length <= limits.MaxLineBytes)
      lines.push_back(text.substr(0, end));
    text.remove_prefix(end);
  }
  const size_t first = lines.size() > limits.MaxLines ? lines.size() - limits.MaxLines : 0;
  std::string tail = head;
  for (size_t i = first; i < lines.size(); ++i)
    tail.append(lines[i]);
  return tail;
}

std::optional<std::string> QoroFile::ReadOwnFileTail(const std::string& fileName, const TTailLimits& limits) {
  const int file = OpenOwnFileIfExists(fileName, O_RDONLY, "Can not read");
  if (file < 0)
    return std::nullopt;
  try {
    std::string tail = ReadTail(file, fileName, limits);
    ::close(file);
    return tail;
  } catch (...) {
    ::close(file);
    throw;
  }
}

void QoroFile::SaveBytesAtomic(const std::string& fileName, std::string_view bytes, unsigned mode) {
  // An empty or relative name would put the file, and its temporary, wherever the working folder is.
  if (fileName.empty() || !fs::path(fileName).is_absolute())
    throw std::runtime_error("Can not save \"" + fileName + "\": not a full path");
  if (fileName.back() == '/')
    throw std::runtime_error("Can not save \"" + fileName + "\": not a file name");
  RefuseNotPlainFile(fileName);
  const std::string tempName = fileName + ".tmp";
  const auto fail = [&](const std::string& what, int error) {
    ::unlink(tempName.c_str());
    throw TFileSaveError("Can not save \"" + fileName + "\": " + what + ": " + std::strerror(error), fileName, error);
  };
  // A stale temporary file may be a left-over of a crash, or made by someone else with a wider mode:
  // never write through it.
  if (::unlink(tempName.c_str()) != 0 && errno != ENOENT)
    fail("remove stale " + tempName, errno);
  const int file = ::open(tempName.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC | O_NOFOLLOW, static_cast<mode_t>(mode));
  if (file < 0)
    fail("create " + tempName, errno);
  const char* data = bytes.data();
  size_t left = bytes.size();
  while (left > 0) {
    const ssize_t written = ::write(file, data, left);
    if (written < 0 && errno == EINTR)
      continue;
    if (written <= 0) {
      const int error = written < 0 ? errno : EIO;
      ::close(file);
      fail("write", error);
    }
    data += written;
    left -= static_cast<size_t>(written);
  }
  if (::fsync(file) != 0) {
    const int error = errno;
    ::close(file);
    fail("flush", error);
  }
  if (::close(file) != 0)
    fail("close", errno);
  if (::rename(tempName.c_str(), fileName.c_str()) != 0)
    fail("rename", errno);
  const std::string folder = fs::path(fileName).parent_path().string();
  const int dirFile = ::open(folder.empty() ? "." : folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (dirFile >= 0) {
    ::fsync(dirFile);
    ::close(dirFile);
  }
}

std::exception_ptr CopyOfFailure(const std::exception_ptr& error) {
  if (!error)
    return nullptr;
  try {
    std::rethrow_exception(error);
  } catch (const TFileSaveError& e) {
    return std::make_exception_ptr(TFileSaveError(e));
  } catch (const TFileError& e) {
    return std::make_exception_ptr(TFileError(e));
  } catch (const std::exception& e) {
    return std::make_exception_ptr(std::runtime_error(e.what()));
  } catch (...) {
    return std::make_exception_ptr(std::runtime_error("an unknown error"));
  }
}
