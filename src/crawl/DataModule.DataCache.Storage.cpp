#include "DataModule.DataCache.Storage.h"

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <map>
#include <mutex>
#include <optional>
#include <sys/stat.h>
#include <stdexcept>
#include <system_error>
#include <unistd.h>

#include "Utils.Async.h"
#include "Utils.IO.h"
#include "Utils.Net.h"
#include "Utils.TextCodec.h"

namespace {

constexpr std::string_view Utf8Bom = "\xEF\xBB\xBF";

TFileError FileError(const std::string& what, const std::string& fileName, int error) {
  return TFileError(what + " " + fileName + ": " + std::generic_category().message(error), fileName, error);
}

// The position of the next CR or LF at or after from (data.size() when there is none). Lines end in CR LF,
// so looking for LF first and then for a CR before it is fast.
size_t NextBreak(std::string_view data, size_t from) {
  if (from >= data.size())
    return data.size();
  const char* begin = data.data() + from;
  const char* lf = static_cast<const char*>(std::memchr(begin, '\n', data.size() - from));
  const char* limit = lf ? lf : data.data() + data.size();
  const char* cr = static_cast<const char*>(std::memchr(begin, '\r', static_cast<size_t>(limit - begin)));
  return static_cast<size_t>((cr ? cr : limit) - data.data());
}

std::atomic<TCacheSaveStepHook> GSaveStepHook{nullptr};
std::atomic<TCacheLoadStepHook> GLoadStepHook{nullptr};

void SaveStep(const std::string& step) {
  if (const TCacheSaveStepHook hook = GSaveStepHook.load())
    hook(step);
}

// Before every block a load reads: the test hook, then the cancellation.
void LoadStep(const std::string& fileName, const std::atomic<bool>* cancel) {
  if (const TCacheLoadStepHook hook = GLoadStepHook.load())
    hook(fileName);
  if (cancel && cancel->load())
    throw TCacheLoadCancelled();
}

struct TFileCloser {
  int File;
  ~TFileCloser() { ::close(File); }
};

// Reads an open file from where it stands to its end, a block at a time, and hands each block to take;
// before() runs before every read when given (a load's step: its test hook and its cancellation).
void ReadBlocks(int file, const std::string& fileName, const std::function<void(std::string_view block)>& take,
                const std::function<void()>& before = nullptr) {
  std::string block(1 << 20, '\0');
  for (;;) {
    if (before)
      before();
    const ssize_t n = ::read(file, block.data(), block.size());
    if (n < 0) {
      if (errno == EINTR)
        continue;
      throw FileError("Can not read", fileName, errno);
    }
    if (n == 0)
      return;
    take(std::string_view(block.data(), static_cast<size_t>(n)));
  }
}

// Why an open cache file is not what the program writes, by its first and last bytes: every one begins
// with the byte-order mark and ends with a line break, or holds the mark alone. None when it may be.
std::optional<TCacheFault> ShapeDamage(int file, const std::string& fileName) {
  struct stat info {};
  if (::fstat(file, &info) != 0)
    throw FileError("Can not read", fileName, errno);
  const auto size = static_cast<size_t>(info.st_size);
  if (size == 0)
    return TCacheFault::cfEmpty;
  char head[3] = {};
  if (size < Utf8Bom.size() || ::pread(file, head, sizeof head, 0) != static_cast<ssize_t>(sizeof head) ||
      std::string_view(head, sizeof head) != Utf8Bom)
    return TCacheFault::cfNoByteOrderMark;
  char last = 0;
  if (size > Utf8Bom.size() && (::pread(file, &last, 1, static_cast<off_t>(size - 1)) != 1 || last != '\n'))
    return TCacheFault::cfLastLineCut;
  // Zeroed blocks, as a crash or a sparse copy leaves them, are found at either end without reading
  // through the file; a NUL byte elsewhere ends the read at its line.
  constexpr size_t Edge = 64 << 10;
  std::string block(std::min(size, Edge), '\0');
  for (const size_t at : {size_t{0}, size - block.size()}) {
    if (::pread(file, block.data(), block.size(), static_cast<off_t>(at)) != static_cast<ssize_t>(block.size()))
      throw FileError("Can not read", fileName, errno);
    if (block.find('\0') != std::string::npos)
      return TCacheFault::cfNulBytes;
  }
  return std::nullopt;
}

// The files staged in this process and the expectations of the next loads, by full path.
struct TLedger {
  std::mutex Lock;
  std::map<std::string, TCacheFileSum> Staged;
  std::map<std::string, TCacheFileSum> Expected;
};

TLedger& Ledger() {
  static TLedger ledger;
  return ledger;
}

// The entry of fileName in one of the ledger's tables, taken out of it when take is set.
bool LedgerSum(std::map<std::string, TCacheFileSum> TLedger::*table, const std::string& fileName, TCacheFileSum& sum, bool take) {
  TLedger& ledger = Ledger();
  std::lock_guard<std::mutex> guard(ledger.Lock);
  auto& entries = ledger.*table;
  const auto found = entries.find(fileName);
  if (found == entries.end())
    return false;
  sum = found->second;
  if (take)
    entries.erase(found);
  return true;
}

bool ExpectedSum(const std::string& fileName, TCacheFileSum& sum) { return LedgerSum(&TLedger::Expected, fileName, sum, false); }

std::string Hex(uint64_t value) {
  char text[17];
  std::snprintf(text, sizeof text, "%016llx", static_cast<unsigned long long>(value));
  return text;
}

bool ParseHex(std::string_view text, uint64_t& value) {
  if (text.size() != 16)
    return false;
  value = 0;
  for (const char c : text) {
    const int digit = c >= '0' && c <= '9' ? c - '0' : c >= 'a' && c <= 'f' ? c - 'a' + 10 : -1;
    if (digit < 0)
      return false;
    value = value << 4 | static_cast<uint64_t>(digit);
  }
  return true;
}

bool ParseDecimal(std::string_view text, uint64_t& value) {
  if (text.empty() || text.size() > 19 || text.find_first_not_of("0123456789") != std::string_view::npos)
    return false;
  value = std::stoull(std::string(text));
  return true;
}

std::vector<std::string_view> SplitTabs(std::string_view line) {
  std::vector<std::string_view> parts;
  for (size_t from = 0;;) {
    const size_t tab = line.find('\t', from);
    parts.push_back(line.substr(from, tab == std::string_view::npos ? std::string_view::npos : tab - from));
    if (tab == std::string_view::npos)
      return parts;
    from = tab + 1;
  }
}

} // namespace

std::string SaveErrorText(const std::exception_ptr& error) { return ExceptionMessage(error); }

void TStreamSum::Block(const char* at) {
  for (int lane = 0; lane < 4; ++lane) {
    uint64_t word;
    std::memcpy(&word, at + 8 * lane, 8);
    FLane[lane] = Mix(FLane[lane], word);
  }
}

void TStreamSum::Add(std::string_view data) {
  FLength += data.size();
  const char* at = data.data();
  size_t left = data.size();
  if (FTailBytes > 0) {
    const size_t take = std::min(left, sizeof FTail - FTailBytes);
    std::memcpy(FTail + FTailBytes, at, take);
    FTailBytes += take;
    at += take;
    left -= take;
    if (FTailBytes < sizeof FTail)
      return;
    Block(FTail);
    FTailBytes = 0;
  }
  for (; left >= sizeof FTail; at += sizeof FTail, left -= sizeof FTail)
    Block(at);
  std::memcpy(FTail, at, left);
  FTailBytes = left;
}

uint64_t TStreamSum::Value() const {
  uint64_t hash = FLane[0];
  for (int lane = 1; lane < 4; ++lane)
    hash = Mix(hash, FLane[lane]);
  char tail[32] = {};
  std::memcpy(tail, FTail, FTailBytes);
  for (size_t at = 0; at < FTailBytes; at += 8) {
    uint64_t word;
    std::memcpy(&word, tail + at, 8);
    hash = Mix(hash, word);
  }
  hash ^= FLength;
  hash ^= hash >> 33;
  hash *= 0xFF51AFD7ED558CCDull;
  hash ^= hash >> 33;
  hash *= 0xC4CEB9FE1A85EC53ull;
  hash ^= hash >> 33;
  return hash;
}

bool TakeStagedSum(const std::string& fileName, TCacheFileSum& sum) { return LedgerSum(&TLedger::Staged, fileName, sum, true); }

void ExpectCacheFile(const std::string& fileName, const TCacheFileSum& sum) {
  TLedger& ledger = Ledger();
  std::lock_guard<std::mutex> guard(ledger.Lock);
  ledger.Expected[fileName] = sum;
}

void ExpectNothingOf(const std::string& fileName) {
  TLedger& ledger = Ledger();
  std::lock_guard<std::mutex> guard(ledger.Lock);
  ledger.Expected.erase(fileName);
}

const TCacheFileSum* TCacheSetManifest::Find(const std::string& name) const {
  for (const auto& [file, sum] : Files)
    if (file == name)
      return &sum;
  return nullptr;
}

void SetCacheSaveStepHook(TCacheSaveStepHook hook) { GSaveStepHook.store(hook); }

void SetCacheLoadStepHook(TCacheLoadStepHook hook) { GLoadStepHook.store(hook); }

TCacheFileWriter::TCacheFileWriter(const std::string& fileName, bool byteOrderMark)
    : FFileName(fileName), FTempName(TempName(fileName)) {
  // A leftover of an interrupted save (of any mode, even another owner's) is never written through.
  if (::unlink(FTempName.c_str()) != 0 && errno != ENOENT)
    throw FileError("Can not remove", FTempName, errno);
  FFile = ::open(FTempName.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC | O_NOFOLLOW, 0600);
  if (FFile < 0)
    throw FileError("Can not create", FTempName, errno);
  FBuffer.reserve(FlushSize + 4096);
  if (byteOrderMark)
    FBuffer.append(Utf8Bom);
}

TCacheFileWriter::~TCacheFileWriter() {
  if (FFile >= 0) {
    ::close(FFile);
    ::unlink(FTempName.c_str());
  }
}

void TCacheFileWriter::Flush() {
  size_t done = 0;
  while (done < FBuffer.size()) {
    const ssize_t n = ::write(FFile, FBuffer.data() + done, FBuffer.size() - done);
    if (n < 0) {
      if (errno == EINTR)
        continue;
      throw FileError("Can not write", FTempName, errno);
    }
    done += static_cast<size_t>(n);
  }
  FSum.Add(FBuffer);
  FBuffer.clear();
}

void TCacheFileWriter::Stage() {
  Flush();
  {
    TLedger& ledger = Ledger();
    std::lock_guard<std::mutex> guard(ledger.Lock);
    ledger.Staged[FFileName] = TCacheFileSum{FSum.Length(), FSum.Value()};
  }
  if (::fsync(FFile) != 0)
    throw FileError("Can not write", FTempName, errno);
  const int file = FFile;
  FFile = -1;
  if (::close(file) != 0) {
    const int error = errno;
    ::unlink(FTempName.c_str());
    throw FileError("Can not write", FTempName, error);
  }
  SaveStep("staged " + FFileName);
}

void TCacheFileWriter::Commit() {
  Stage();
  if (::rename(FTempName.c_str(), FFileName.c_str()) != 0) {
    const int error = errno;
    ::unlink(FTempName.c_str());
    throw FileError("Can not replace", FFileName, error);
  }
  SyncFolder(std::filesystem::path(FFileName).parent_path().string());
}

void SyncFolder(const std::string& folder) {
  // Makes renames and removals in the folder durable.
  const int dirFile = ::open(folder.empty() ? "." : folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (dirFile >= 0) {
    ::fsync(dirFile);
    ::close(dirFile);
  }
}

namespace {

std::string InFolder(const std::string& folder, const std::string& name) {
  return folder.empty() || folder.back() == '/' ? folder + name : folder + "/" + name;
}

std::string BaseName(const std::string& fileName) { return std::filesystem::path(fileName).filename().string(); }

} // namespace

void CommitCacheFileSet(const std::string& folder, const std::vector<std::string>& fileNames) {
  const std::string marker = InFolder(folder, CacheSetMarkerName);
  try {
    TCacheFileWriter writer(marker);
    for (const std::string& name : fileNames)
      writer.Append(BaseName(name) + "\r\n");
    writer.Append("end\r\n");
    writer.Commit();
  } catch (...) {
    for (const std::string& name : fileNames)
      ::unlink(TCacheFileWriter::TempName(name).c_str());
    throw;
  }
  SaveStep("marker");
  // From here on the new set wins: a rename that fails now is finished by the next recovery.
  std::string failed;
  for (const std::string& name : fileNames) {
    if (::rename(TCacheFileWriter::TempName(name).c_str(), name.c_str()) != 0 && errno != ENOENT && failed.empty())
      failed = FileError("Can not replace", name, errno).what();
    SaveStep("renamed " + name);
  }
  SyncFolder(folder);
  if (!failed.empty())
    throw std::runtime_error(failed);
  ::unlink(marker.c_str());
  SyncFolder(folder);
  SaveStep("committed");
}

namespace {

// The file names a complete marker of folder lists; false when there is no complete marker.
bool ReadCompleteMarker(const std::string& folder, std::vector<std::string>& named) {
  bool complete = false;
  try {
    ReadCacheFileLines(InFolder(folder, CacheSetMarkerName), [&](std::string_view line) {
      if (line == "end")
        complete = true;
      else if (!complete)
        named.emplace_back(line);
    });
  } catch (const std::exception& e) {
    QoroLogWrapper::Error(std::string("The cache set marker could not be read: ") + e.what());
  }
  return complete;
}

} // namespace

void RecoverCacheFileSet(const std::string& folder, const std::vector<std::string>& setFileNames) {
  const std::string marker = InFolder(folder, CacheSetMarkerName);
  // The manifest belongs to every set of the folder: it is finished (or removed) with the files it names.
  std::vector<std::string> fileNames = setFileNames;
  if (const std::string manifest = InFolder(folder, CacheSetManifestName);
      std::find(fileNames.begin(), fileNames.end(), manifest) == fileNames.end())
    fileNames.push_back(manifest);
  std::vector<std::string> named;
  const bool complete = ReadCompleteMarker(folder, named);
  // Only plain files are put in place: a set with a link (or a pipe, a folder) among its staged files is
  // left alone, and the old files stand.
  std::string refused;
  if (complete)
    for (const std::string& name : fileNames) {
      if (std::find(named.begin(), named.end(), BaseName(name)) == named.end())
        continue;
      try {
        QoroFile::RefuseNotPlainFile(TCacheFileWriter::TempName(name));
      } catch (const std::exception& e) {
        refused = e.what();
        break;
      }
    }
  if (!refused.empty())
    QoroLogWrapper::Error(folder + ": an interrupted save of the cache files is not finished, the files before it are kept: " + refused);
  if (complete && refused.empty()) {
    size_t finished = 0;
    for (const std::string& name : fileNames) {
      if (std::find(named.begin(), named.end(), BaseName(name)) == named.end())
        continue;
      if (::rename(TCacheFileWriter::TempName(name).c_str(), name.c_str()) == 0)
        ++finished;
      else if (errno != ENOENT)
        QoroLogWrapper::Error(FileError("Can not replace", name, errno).what());
    }
    if (finished > 0)
      QoroLogWrapper::Debug(folder + ": an interrupted save of the cache files was finished (" + std::to_string(finished) + " file(s))", "All");
    SyncFolder(folder);
  }
  // Without a complete marker the staged files never became the set: the old files stand.
  ::unlink(marker.c_str());
  ::unlink(TCacheFileWriter::TempName(marker).c_str());
  for (const std::string& name : fileNames)
    ::unlink(TCacheFileWriter::TempName(name).c_str());
  SyncFolder(folder);
}

void StageCacheSetManifest(const std::string& folder, const TCacheSetManifest& manifest, std::vector<std::string>& staged) {
  const std::string name = InFolder(folder, CacheSetManifestName);
  TCacheFileWriter writer(name);
  std::string text(Utf8Bom);
  text += "task\t" + manifest.Task + "\r\n";
  for (const auto& [file, sum] : manifest.Files)
    text += "file\t" + file + "\t" + std::to_string(sum.Length) + "\t" + Hex(sum.Sum) + "\r\n";
  TStreamSum sum;
  sum.Add(text);
  text += "end\t" + Hex(sum.Value()) + "\r\n";
  writer.Append(std::string_view(text).substr(Utf8Bom.size()));
  writer.Stage();
  staged.push_back(name);
}

bool ReadCacheSetManifest(const std::string& folder, TCacheSetManifest& manifest) {
  const std::string name = InFolder(folder, CacheSetManifestName);
  const int file = QoroFile::OpenOwnFileIfExists(name, O_RDONLY, "Can not read");
  if (file < 0)
    return false;
  const TFileCloser closer{file};
  // A manifest names a handful of files: anything larger is no manifest of the program's.
  constexpr size_t MaxBytes = 64 << 10;
  std::string text(MaxBytes + 1, '\0');
  size_t got = 0;
  while (got < text.size()) {
    const ssize_t n = ::read(file, text.data() + got, text.size() - got);
    if (n < 0 && errno == EINTR)
      continue;
    if (n < 0)
      throw FileError("Can not read", name, errno);
    if (n == 0)
      break;
    got += static_cast<size_t>(n);
  }
  if (got > MaxBytes)
    throw std::runtime_error("it is larger than any the program writes");
  text.resize(got);
  const size_t endLine = text.rfind("end\t");
  uint64_t expected = 0;
  if (!text.starts_with(Utf8Bom) || endLine == std::string::npos || endLine + 22 != text.size() ||
      !text.ends_with("\r\n") || !ParseHex(std::string_view(text).substr(endLine + 4, 16), expected))
    throw std::runtime_error("it is not what the program writes (no end line)");
  TStreamSum sum;
  sum.Add(std::string_view(text).substr(0, endLine));
  if (sum.Value() != expected)
    throw std::runtime_error("its checksum is wrong");
  manifest = TCacheSetManifest();
  std::string_view body = std::string_view(text).substr(Utf8Bom.size(), endLine - Utf8Bom.size());
  bool task = false;
  while (!body.empty()) {
    const size_t end = body.find("\r\n");
    if (end == std::string_view::npos)
      throw std::runtime_error("it is not what the program writes (a cut line)");
    const std::vector<std::string_view> parts = SplitTabs(body.substr(0, end));
    body.remove_prefix(end + 2);
    TCacheFileSum file;
    if (parts.size() == 2 && parts[0] == "task" && !task) {
      manifest.Task = parts[1];
      task = true;
    } else if (parts.size() == 4 && parts[0] == "file" && !parts[1].empty() && ParseDecimal(parts[2], file.Length) &&
               ParseHex(parts[3], file.Sum)) {
      manifest.Files.emplace_back(std::string(parts[1]), file);
    } else {
      throw std::runtime_error("it is not what the program writes (a line it never writes)");
    }
  }
  if (!task)
    throw std::runtime_error("it names no task");
  return true;
}

bool SumOfFile(const std::string& fileName, TCacheFileSum& out) {
  const int file = QoroFile::OpenOwnFileIfExists(fileName, O_RDONLY, "Can not read");
  if (file < 0)
    return false;
  const TFileCloser closer{file};
  TStreamSum sum;
  ReadBlocks(file, fileName, [&](std::string_view block) { sum.Add(block); });
  out = TCacheFileSum{sum.Length(), sum.Value()};
  return true;
}

bool CacheFileHasRecords(const std::string& folder, const std::string& fileName) {
  std::string inEffect = fileName;
  std::vector<std::string> named;
  if (ReadCompleteMarker(folder, named) && std::find(named.begin(), named.end(), BaseName(fileName)) != named.end() &&
      std::filesystem::exists(TCacheFileWriter::TempName(fileName)))
    inEffect = TCacheFileWriter::TempName(fileName);
  int file = -1;
  try {
    file = QoroFile::OpenOwnFileIfExists(inEffect, O_RDONLY, "Can not read");
  } catch (const std::exception&) {
    // Not readable as an own file: the start that loads it says why.
    return false;
  }
  if (file < 0)
    return false;
  const TFileCloser closer{file};
  // The program writes the byte-order mark alone for an empty queue; anything else is records, or damage
  // that the start which reads it finds (the work behind it is then done again).
  struct stat info {};
  if (::fstat(file, &info) != 0 || info.st_size != static_cast<off_t>(Utf8Bom.size()))
    return true;
  char head[3] = {};
  return ::pread(file, head, sizeof head, 0) != static_cast<ssize_t>(sizeof head) || std::string_view(head, sizeof head) != Utf8Bom;
}

std::string KeepDamagedCopy(const std::string& fileName, const std::atomic<bool>* cancel) {
  // An earlier copy is the user's to look at: it stays, and this one takes the next free number.
  std::string copyName = fileName + ".damaged";
  for (int number = 2; number < 1000; ++number) {
    struct stat info {};
    if (::lstat(copyName.c_str(), &info) != 0 && errno == ENOENT)
      break;
    copyName = fileName + ".damaged." + std::to_string(number);
  }
  try {
    // Copied byte for byte, block by block: a damaged file may be large.
    TCacheFileWriter copy(copyName, false);
    const int file = QoroFile::OpenOwnFileIfExists(fileName, O_RDONLY, "Can not read");
    if (file >= 0) {
      const TFileCloser closer{file};
      ReadBlocks(
          file, fileName, [&](std::string_view block) { copy.Append(block); }, [&] { LoadStep(fileName, cancel); });
    }
    copy.Commit();
    return copyName;
  } catch (const TCacheLoadCancelled&) {
    throw;
  } catch (const std::exception& e) {
    QoroLogWrapper::Error(std::string("A damaged cache file could not be kept aside: ") + e.what());
    return "";
  }
}

size_t MaxCacheLineBytes() {
  // The longest record is a page: its content, every byte of it escaped at worst as \u00XX, and a little
  // more.
  return static_cast<size_t>(6 * QoroNet::MaxBodySize()) + (1 << 20);
}

bool ReadCacheFileLines(const std::string& fileName, const std::function<void(std::string_view line)>& onLine,
                        const std::function<void()>& onOverlong, const std::atomic<bool>* cancel, TStreamSum* sum) {
  const int file = QoroFile::OpenOwnFileIfExists(fileName, O_RDONLY, "Can not read");
  if (file < 0)
    return false;
  const TFileCloser closer{file};

  std::string pending; // the unfinished line carried over from the previous block
  bool overlong = false; // the unfinished line grew past the limit: its bytes are dropped
  const size_t maxLine = MaxCacheLineBytes();
  const auto lineEnds = [&](std::string_view line) {
    if (overlong || line.size() > maxLine) {
      overlong = false;
      if (onOverlong)
        onOverlong();
    } else {
      onLine(line);
    }
  };
  bool first = true;
  bool skipLf = false; // the previous block ended with CR: a leading LF belongs to it
  const auto takeBlock = [&](std::string_view data) {
    if (sum)
      sum->Add(data);
    if (first) {
      first = false;
      // A byte-order mark split over two reads cannot happen: the first read returns at least 3 bytes of
      // any file that long, regular files being read whole block by block.
      if (data.starts_with(Utf8Bom))
        data.remove_prefix(Utf8Bom.size());
    }
    if (skipLf && !data.empty() && data.front() == '\n')
      data.remove_prefix(1);
    skipLf = false;
    size_t start = 0;
    for (size_t i = NextBreak(data, 0); i < data.size(); i = NextBreak(data, i + 1)) {
      const char c = data[i];
      if (pending.empty()) {
        lineEnds(data.substr(start, i - start));
      } else {
        pending.append(data.substr(start, i - start));
        lineEnds(pending);
        pending.clear();
      }
      if (c == '\r') {
        if (i + 1 < data.size()) {
          if (data[i + 1] == '\n')
            ++i;
        } else {
          skipLf = true;
        }
      }
      start = i + 1;
    }
    if (!overlong)
      pending.append(data.substr(start));
    if (pending.size() > maxLine) {
      overlong = true;
      pending.clear();
      pending.shrink_to_fit();
    }
  };
  ReadBlocks(file, fileName, takeBlock, [&] { LoadStep(fileName, cancel); });
  if (!pending.empty() || overlong)
    lineEnds(pending);
  return true;
}

const char* WaitResultName(TWaitResult result) {
  switch (result) {
  case TWaitResult::wrSignaled: return "wrSignaled";
  case TWaitResult::wrTimeout: return "wrTimeout";
  case TWaitResult::wrAbandoned: return "wrAbandoned";
  case TWaitResult::wrError: return "wrError";
  case TWaitResult::wrIOCompletion: return "wrIOCompletion";
  }
  return "wrError";
}

namespace {

// Ends a read at the first fault of a file.
struct TStopReading {};

} // namespace

TQueueLoadResult CacheStorageDetail::LoadRecordLines(const std::string& fileName,
                                                     const std::function<void(std::string_view line)>& readLine,
                                                     const std::atomic<bool>* cancel) {
  TQueueLoadResult result;
  std::optional<TCacheDamage> damage;
  const std::string baseName = std::filesystem::path(fileName).filename().string();
  TCacheFileSum expected;
  const bool checked = ExpectedSum(fileName, expected);
  {
    const int file = QoroFile::OpenOwnFileIfExists(fileName, O_RDONLY, "Can not read");
    if (file < 0) {
      if (!checked)
        return result;
      result.Damage.push_back(TCacheDamage{baseName, TCacheFault::cfMissing, 0, ""});
      QoroLogWrapper::Error(fileName + " is damaged: " + CacheFaultLogText(result.Damage.back()));
      return result;
    }
    const TFileCloser closer{file};
    struct stat info {};
    // A file of another length is known before a byte of it is read, however large it is.
    if (checked && ::fstat(file, &info) == 0 && static_cast<uint64_t>(info.st_size) != expected.Length)
      damage = TCacheDamage{baseName, TCacheFault::cfChanged, 0,
                            std::to_string(info.st_size) + " bytes where it wrote " + std::to_string(expected.Length)};
    else if (const std::optional<TCacheFault> fault = ShapeDamage(file, fileName))
      damage = TCacheDamage{baseName, *fault, 0, ""};
  }
  TStreamSum sum;
  if (!damage) {
    size_t lineNo = 0;
    const auto fault = [&](TCacheFault kind, const std::string& what) {
      damage = TCacheDamage{baseName, kind, lineNo, what};
      throw TStopReading();
    };
    try {
      ReadCacheFileLines(
          fileName,
          [&](std::string_view line) {
            ++lineNo;
            if (line.empty())
              fault(TCacheFault::cfForeignLine, "an empty line");
            if (line.find('\0') != std::string_view::npos)
              fault(TCacheFault::cfForeignLine, "a NUL byte");
            try {
              readLine(line);
            } catch (const TCacheLoadCancelled&) {
              throw;
            } catch (const std::exception& e) {
              fault(TCacheFault::cfForeignLine, e.what());
            }
            ++result.Loaded;
          },
          [&] {
            ++lineNo;
            fault(TCacheFault::cfOverlongLine, std::to_string(MaxCacheLineBytes()) + " bytes");
          },
          cancel, checked ? &sum : nullptr);
      if (checked && (sum.Length() != expected.Length || sum.Value() != expected.Sum))
        damage = TCacheDamage{baseName, TCacheFault::cfChanged, 0, "its checksum differs"};
    } catch (const TStopReading&) {
    }
  }
  if (damage) {
    const std::string copy = KeepDamagedCopy(fileName, cancel);
    QoroLogWrapper::Error(fileName + " is damaged: " + CacheFaultLogText(*damage) + "; nothing of it is used" +
                          (copy.empty() ? std::string() : ", the file as it was is kept as " + copy));
    if (!copy.empty())
      result.Kept.push_back(std::filesystem::path(copy).filename().string());
    result.Damage.push_back(std::move(*damage));
  }
  return result;
}
