#pragma once
// Files and folders.
#include <cstdint>
#include <limits>
#include <mutex>
#include <optional>
#include <stdexcept>
#include <exception>
#include <string>
#include <string_view>
#include <utility>

// An own file larger than its reader takes: it is refused without being read.
class TFileTooLarge : public std::runtime_error {
public:
  using std::runtime_error::runtime_error;
};

// A file that could not be used: which one, and why: the system's error number, or (ErrorNumber 0) the
// program's own refusal of what is in the file's place. The text is for the log; a window says it in its
// own words from these.
class TFileError : public std::runtime_error {
public:
  enum TRefusal {
    frNone,
    frLink,         // a symbolic link
    frNotPlainFile, // a folder, a named pipe, a device...
    frHardLinks,    // a plain file with more than one name
  };
  TFileError(const std::string& what, std::string fileName, int errorNumber, TRefusal refusal = frNone)
      : std::runtime_error(what), FileName(std::move(fileName)), ErrorNumber(errorNumber), Refusal(refusal) {}
  std::string FileName;
  int ErrorNumber;
  TRefusal Refusal;
};

// A file that could not be saved.
class TFileSaveError : public TFileError {
public:
  using TFileError::TFileError;
};

// A copy of the failure error holds, made by the caller: a failure kept by one thread and shown by another is
// read from an object of the reader's own (the one thread may drop its failure at any time). File errors keep
// their type; any other failure keeps its text.
std::exception_ptr CopyOfFailure(const std::exception_ptr& error);

// How much of a file's end ReadTail reads: at most MaxLines lines from its last MaxBytes bytes, each at most
// MaxLineBytes long.
struct TTailLimits {
  size_t MaxBytes;
  size_t MaxLines;
  size_t MaxLineBytes;
};

class QoroFile {
public:
  // The one text decoder of every HTTP body: byte-order mark (UTF-8, UTF-16 LE/BE), else strict UTF-8,
  // else the whole content in the legacy code page; the text ends at its first NUL; line breaks
  // (CR LF, CR, LF) become CR LF and the one final line break is removed.
  static std::string LoadTextFromStream(std::string_view bytes);
  // The same text, made from bytes the caller gives up: UTF-8 bytes become the text where they lie, and
  // other bytes are freed as soon as their decoded text exists, so a body of megabytes is held about once.
  static std::string LoadTextFromOwnedBytes(std::string&& bytes);
  // Only the decoding step of LoadTextFromStream: byte-order mark, else strict UTF-8, else the legacy
  // code page; the text is otherwise left as it is.
  static std::string DecodeText(std::string_view bytes);
  // A name for a new file: the absolute form of fileName when nothing of that name exists, else the
  // first free "name(N).ext" in the same folder for N from 1 to 10,000; "" when fileName is empty or
  // all of those exist.
  static std::string GetNewFileName(const std::string& fileName);
  // Replaces fileName with bytes so that a crash or a full disk leaves either the old or the new
  // content, never a torn file: the bytes go to "<fileName>.tmp" (a stale one is removed first; the new
  // one is created exclusively with mode), which is flushed to disk and renamed over fileName, and the
  // rename is made durable. A failure of the system's calls throws TFileSaveError with the system's
  // message, others std::runtime_error; the old file is then unchanged and no temporary file is left behind.
  // The target must be an absolute path whose last part, when it exists, is a plain file (a link, a named
  // pipe or a folder is refused, never replaced or written through); the temporary file lies beside it.
  static void SaveBytesAtomic(const std::string& fileName, std::string_view bytes, unsigned mode = 0600);

  // The program's own files below its data folder are never reached through a symbolic link, and are
  // plain files of one name: a named pipe, a device, a socket, a folder or a file with hard links in their
  // place is never opened for use.
  // Opens fileName with flags | O_NOFOLLOW | O_CLOEXEC, without blocking (a named pipe never holds the
  // caller), and checks what it opened; the handle returned is a plain file in blocking mode. A link in
  // its place is refused with LinkRefusal, a plain file with more than one name with HardLinkRefusal,
  // anything else that is not a plain file with NotPlainFileRefusal;
  // any other failure throws std::runtime_error "<what> <fileName>: <system message>".
  static int OpenNoFollow(const std::string& fileName, int flags, unsigned mode, const std::string& what);
  // As OpenNoFollow, but -1 (errno ENOENT) when fileName does not exist.
  static int OpenOwnFileIfExists(const std::string& fileName, int flags, const std::string& what);
  // The whole content of an own file; none when it does not exist. A link or anything else that is not a
  // plain file in its place, or a file that cannot be read, throws std::runtime_error naming it. A file
  // of more than maxBytes (its size taken from the open handle) throws TFileTooLarge before a byte is read.
  static std::optional<std::string> ReadOwnFile(const std::string& fileName,
                                                uint64_t maxBytes = std::numeric_limits<uint64_t>::max());
  // The newest whole lines of the open file fd, read backwards from its end within limits: the lines of
  // its last MaxBytes bytes (a line the window cuts is left out, so the text never starts inside a line or
  // a character), without those longer than MaxLineBytes, the newest MaxLines of them, with their line
  // ends as the file has them (CR LF, CR or LF each end a line; the last may have none). A file that starts
  // with the UTF-8 byte-order mark gives the mark first. However large the file, no more than MaxBytes are
  // read. Throws std::runtime_error naming fileName when it cannot be read.
  static std::string ReadTail(int fd, const std::string& fileName, const TTailLimits& limits);
  // ReadTail of an own file (opened as OpenOwnFileIfExists does); none when it does not exist.
  static std::optional<std::string> ReadOwnFileTail(const std::string& fileName, const TTailLimits& limits);
  // True when path (a trailing "/" ignored) is a symbolic link.
  static bool IsLink(const std::string& path);
  // The error of a link found where the program keeps its own file or folder.
  static TFileError LinkRefusal(const std::string& path);
  // Throws LinkRefusal when path is a symbolic link.
  static void RefuseLink(const std::string& path);
  // The error of something that is not a plain file (of the kind fileMode names) where the program keeps
  // its own file.
  static TFileError NotPlainFileRefusal(const std::string& path, unsigned fileMode);
  // The error of a plain file with more than one name (hard links) where the program keeps its own file:
  // writing it, or changing its mode, would change the file under its other names.
  static TFileError HardLinkRefusal(const std::string& path, unsigned long links);
  // Throws LinkRefusal, NotPlainFileRefusal or HardLinkRefusal when path exists and is not a plain file of
  // one name.
  static void RefuseNotPlainFile(const std::string& path);
};

// The program's folders, computed once and cached. Every root can be overridden by an environment
// variable, so tests and portable set-ups never touch the real home folder:
//   QORO_APP_DIR (program folder), QORO_TEMP_DIR (temporary folder), QORO_DOCUMENTS_DIR (documents folder).
// Folder texts end with "/".
class TQoroPath {
public:
  std::string GetAppDir();
  std::string GetSysTempDir();
  // The documents folder, then tag, each followed by "/". The first call fixes the value for the rest of
  // the process, whatever tag later calls pass.
  std::string GetDocDir(const std::string& appTag);
  // The user's documents folder: XDG_DOCUMENTS_DIR (from the environment or user-dirs.dirs), else
  // $HOME/Documents.
  std::string GetDocumentsRoot();
  static std::string DirAddSlash(const std::string& dir);

private:
  std::mutex FLock;
  std::string FAppDir, FSysTempDir, FDocumentDir;
};
TQoroPath& GetQoroPath();

class QoroDirectory {
public:
  // Creates the folder and every missing parent (mode 0700 for what it creates); throws std::runtime_error
  // with the system's message when that fails.
  static void CreateDirectoryIfNotExists(const std::string& dir);
  // Creates dir and its missing parents below root (mode 0700), where root (created when missing) may be
  // a link but nothing below it may: a link on the way is refused with QoroFile::LinkRefusal, never
  // followed or created through. dir must lie inside root (compared as texts); throws std::runtime_error.
  static void CreateOwnDirectory(const std::string& root, const std::string& dir);
  // Deletes the folder with its content when it exists, but only when it lies strictly inside root
  // (both compared after resolving "..", "." and links): an empty path, the root itself and anything
  // outside it are refused with std::runtime_error, whether or not they exist. Links are removed, never
  // followed.
  static void DeleteDirectoryIfExists(const std::string& root, const std::string& dir);
  // True when dir lies strictly inside root (after resolving both); false for empty texts.
  static bool IsStrictlyInside(const std::string& root, const std::string& dir);
};
