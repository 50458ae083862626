#include "DataModule.Output.h"

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <deque>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include "Project.Log.h"
#include "Utils.IO.h"
#include "Utils.Net.h"
#include "Utils.TextCodec.h"

namespace {

constexpr std::string_view Utf8Bom = "\xEF\xBB\xBF";
constexpr size_t ChunkSize = 64 * 1024;

TFileError FileError(const std::string& what, const std::string& fileName, int error) {
  return TFileError(what + " " + fileName + ": " + std::strerror(error), fileName, error);
}

std::atomic<TDataOutputCSVFile::TWriteCall> GWriteCall{nullptr};
std::atomic<TDataOutputCSVFile::TCountHold> GCountHold{nullptr};

// Writes all of data at the end of the file; false (errno set) when the system refuses. The result file's
// own writes go through the write call of the moment (resultFile).
bool WriteAll(int fd, std::string_view data, bool resultFile = false) {
  const TDataOutputCSVFile::TWriteCall call = resultFile ? GWriteCall.load() : nullptr;
  while (!data.empty()) {
    const ssize_t written = call ? call(fd, data.data(), data.size()) : ::write(fd, data.data(), data.size());
    if (written < 0) {
      if (errno == EINTR)
        continue;
      return false;
    }
    if (written == 0) {
      errno = EIO;
      return false;
    }
    data.remove_prefix(static_cast<size_t>(written));
  }
  return true;
}

// Walks the text of the result file: skips a leading byte-order mark and copies each line with CR LF (CR LF,
// CR and LF each end one; a last line without an end is ended too).
class TLineScanner {
public:
  explicit TLineScanner(std::string* out) : FOut(out) {}

  void Feed(std::string_view data) {
    if (!FHeadDone) {
      FHead.append(data);
      if (FHead.size() < Utf8Bom.size())
        return;
      FinishHead();
      return;
    }
    Scan(data);
  }

  void Finish() {
    if (!FHeadDone)
      FinishHead();
    if (FLineOpen) {
      Emit("\r\n");
      FLineOpen = false;
    }
  }

private:
  void FinishHead() {
    FHeadDone = true;
    std::string head;
    head.swap(FHead);
    std::string_view rest(head);
    if (rest.substr(0, Utf8Bom.size()) == Utf8Bom)
      rest.remove_prefix(Utf8Bom.size());
    Scan(rest);
  }

  void Scan(std::string_view data) {
    size_t pos = 0;
    if (FPendingCR && !data.empty()) {
      FPendingCR = false;
      if (data[0] == '\n')
        pos = 1; // the LF of a CR LF split between two reads
    }
    while (pos < data.size()) {
      const size_t end = data.find_first_of("\r\n", pos);
      if (end == std::string_view::npos) {
        Emit(data.substr(pos));
        FLineOpen = true;
        return;
      }
      Emit(data.substr(pos, end - pos));
      Emit("\r\n");
      FLineOpen = false;
      pos = end + 1;
      if (data[end] == '\r') {
        if (pos < data.size()) {
          if (data[pos] == '\n')
            ++pos;
        } else {
          FPendingCR = true;
        }
      }
    }
  }

  void Emit(std::string_view text) {
    if (FOut)
      FOut->append(text);
  }

  std::string* FOut;
  std::string FHead;
  bool FHeadDone = false;
  bool FPendingCR = false;
  bool FLineOpen = false;
};

// Reads the whole file from its start through the scanner; out (when given) receives the converted
// text and is handed to flush whenever it grows past one chunk.
template <class TFlush>
void ScanFile(TLineScanner& scanner, int fd, const std::string& fileName, std::string* out, TFlush flush) {
  std::string buffer(ChunkSize, '\0');
  off_t offset = 0;
  while (true) {
    const ssize_t got = ::pread(fd, buffer.data(), buffer.size(), offset);
    if (got < 0) {
      if (errno == EINTR)
        continue;
      throw FileError("Cannot read the result file", fileName, errno);
    }
    if (got == 0)
      break;
    offset += got;
    scanner.Feed(std::string_view(buffer.data(), static_cast<size_t>(got)));
    if (out && out->size() >= ChunkSize)
      flush();
  }
  scanner.Finish();
  if (out)
    flush();
}

// Hands each whole line of text (CR LF ended, as TLineScanner writes it) to take, without its end; the
// unfinished rest stays in text. A line that grows past maxLine before its end is skipped whole (skipping
// carries that over to the next call) and never held.
void TakeWholeLines(std::string& text, bool& skipping, size_t maxLine, const std::function<void(std::string_view)>& take) {
  size_t start = 0;
  if (skipping) {
    const size_t end = text.find("\r\n");
    if (end == std::string::npos) {
      text.clear();
      return;
    }
    start = end + 2;
    skipping = false;
  }
  for (size_t end = text.find("\r\n", start); end != std::string::npos; end = text.find("\r\n", start)) {
    if (end - start <= maxLine)
      take(std::string_view(text).substr(start, end - start));
    start = end + 2;
  }
  text.erase(0, start);
  if (text.size() > maxLine) {
    skipping = true;
    text.clear();
  }
}

// The lines of the result file's first size bytes, which end with a line end (or hold no line): CR LF, a
// lone CR and a lone LF each end one. -1 when stop was set before the end.
int64_t CountLines(int fd, const std::string& fileName, off_t size, const std::atomic<bool>& stop) {
  std::string buffer(16 * ChunkSize, '\0');
  int64_t lines = 0;
  char previous = 0;
  for (off_t offset = 0; offset < size;) {
    if (stop.load())
      return -1;
    const size_t want = static_cast<size_t>(std::min<off_t>(static_cast<off_t>(buffer.size()), size - offset));
    const ssize_t got = ::pread(fd, buffer.data(), want, offset);
    if (got < 0 && errno == EINTR)
      continue;
    if (got < 0)
      throw FileError("Cannot read the result file", fileName, errno);
    if (got == 0)
      break;
    const char* begin = buffer.data();
    const char* end = begin + got;
    for (const void* at = std::memchr(begin, '\r', static_cast<size_t>(got)); at;) {
      const char* cr = static_cast<const char*>(at);
      ++lines;
      at = cr + 1 < end ? std::memchr(cr + 1, '\r', static_cast<size_t>(end - cr - 1)) : nullptr;
    }
    for (const void* at = std::memchr(begin, '\n', static_cast<size_t>(got)); at;) {
      const char* lf = static_cast<const char*>(at);
      if ((lf == begin ? previous : lf[-1]) != '\r')
        ++lines;
      at = lf + 1 < end ? std::memchr(lf + 1, '\n', static_cast<size_t>(end - lf - 1)) : nullptr;
    }
    previous = end[-1];
    offset += got;
  }
  return lines;
}

// Values, title and page URL of a result all come from one page, so no line the program writes is longer
// than twice the largest page it takes.
size_t MaxResultLineBytes() { return static_cast<size_t>(2 * QoroNet::MaxBodySize()) + 65536; }

// Where the file's whole lines end: just after its last CR or LF at or past from, or from when there is
// none before size.
off_t WholeLinesEnd(int fd, const std::string& fileName, off_t from, off_t size) {
  std::string buffer(ChunkSize, '\0');
  for (off_t end = size; end > from;) {
    const off_t start = std::max<off_t>(from, end - static_cast<off_t>(buffer.size()));
    const size_t want = static_cast<size_t>(end - start);
    const ssize_t got = ::pread(fd, buffer.data(), want, start);
    if (got < 0 && errno == EINTR)
      continue;
    if (got != static_cast<ssize_t>(want))
      throw FileError("Cannot read the result file", fileName, got < 0 ? errno : EIO);
    for (size_t i = want; i > 0; --i)
      if (buffer[i - 1] == '\r' || buffer[i - 1] == '\n')
        return start + static_cast<off_t>(i);
    end = start;
  }
  return from;
}

void AppendQuoted(std::string& line, std::string_view value) {
  line.push_back('"');
  for (const char c : value) {
    if (c == '"')
      line += "\"\"";
    else if (c == '\r' || c == '\n')
      line.push_back(' ');
    else
      line.push_back(c);
  }
  line.push_back('"');
}

} // namespace

// ---- TDataOutput

void TDataOutput::AddData(std::vector<std::unique_ptr<TDigResult>>&& items) {
  const std::vector<std::unique_ptr<TDigResult>> batch(std::move(items));
  OutputResults(batch);
}

// ---- TDataOutputCSVFile

TDataOutputCSVFile::TDataOutputCSVFile(const std::string& outputPath, const TSourceDataType& sourceDataType, bool keepOpenError)
    : FOutputFileName((outputPath.empty() ? std::string() : TQoroPath::DirAddSlash(outputPath)) +
                      std::string(OutputFileName)),
      FSourceDataType(sourceDataType) {
  try {
    Open();
  } catch (const std::exception& e) {
    if (!keepOpenError)
      throw;
    FOpenError = e.what();
    FOpenCause = std::current_exception();
  }
}

void TDataOutputCSVFile::Open() {
  FInUseElsewhere = false;
  // Appending only: every write lands at the end whatever was read before. Never through a link: the
  // file would be someone else's.
  const int file = QoroFile::OpenNoFollow(FOutputFileName, O_RDWR | O_CREAT | O_APPEND, 0600, "Cannot open the result file");
  try {
    struct stat info {};
    if (::fstat(file, &info) != 0)
      throw FileError("Cannot read the result file", FOutputFileName, errno);
    if (!S_ISREG(info.st_mode))
      throw TFileError("Cannot open the result file " + FOutputFileName + ": it is not a plain file", FOutputFileName, 0,
                       TFileError::frNotPlainFile);
    ::fchmod(file, 0600); // the results are the user's alone, also in a file an older version made
    if (::flock(file, LOCK_EX | LOCK_NB) != 0) {
      if (errno == EWOULDBLOCK) {
        FInUseElsewhere = true;
        throw std::runtime_error("The result file " + FOutputFileName +
                                 " is locked: another task or another running copy of the program writes to it");
      }
      throw FileError("Cannot lock the result file", FOutputFileName, errno);
    }
    off_t size = info.st_size;
    if (size == 0 && !WriteAll(file, Utf8Bom, true))
      throw FileError("Cannot write the result file", FOutputFileName, errno);
    // Every result is written as a whole line with its line end: a last line without one, no longer than
    // a result line can be, is what a write cut short (a crash, a power cut) leaves, half a result. It is
    // no result: neither counted nor listed nor taken as found; it is cut off (its text kept in the log),
    // and the next result starts a line of its own. A longer unended tail is no result line of the
    // program's at all: it is left, ended, and counted as the line it is.
    char head[3] = {};
    const off_t bom = size >= 3 && ::pread(file, head, sizeof head, 0) == 3 && std::string_view(head, 3) == Utf8Bom ? 3 : 0;
    const off_t from = std::max(bom, size - static_cast<off_t>(MaxResultLineBytes()) - 1);
    off_t whole = WholeLinesEnd(file, FOutputFileName, from, size);
    if (whole == from && from > bom) {
      if (!WriteAll(file, "\r\n", true))
        throw FileError("Cannot write the result file", FOutputFileName, errno);
      size += 2;
      whole = size;
    }
    if (whole < size) {
      std::string cut(static_cast<size_t>(std::min<off_t>(size - whole, 1024)), '\0');
      if (::pread(file, cut.data(), cut.size(), whole) != static_cast<ssize_t>(cut.size()))
        cut.clear();
      if (::ftruncate(file, whole) != 0)
        throw FileError("Cannot write the result file", FOutputFileName, errno);
      QoroLogWrapper::Error("The result file " + FOutputFileName + " ended in a cut line (" + std::to_string(size - whole) +
                            " bytes without a line end, left by a write that did not finish); it was removed: " +
                            TextCodec::SanitizeUtf8(cut));
      size = whole;
      if (size == 0) {
        if (!WriteAll(file, Utf8Bom, true))
          throw FileError("Cannot write the result file", FOutputFileName, errno);
        size = 3;
      }
    }
    // A file of a usual size is counted at once; a large one is counted off the caller's thread (the
    // window comes up meanwhile), and AllDataCount is -1 until it is done.
    if (size <= static_cast<off_t>(CountAtOnceBytes)) {
      FFoundCount.store(CountLines(file, FOutputFileName, size, FCountStop));
    } else {
      FFoundCount.store(-1);
      FCountThread = std::thread([this, file, size] { CountInBackground(file, size); });
    }
  } catch (...) {
    ::close(file);
    throw;
  }
  FFile = file;
}

void TDataOutputCSVFile::SetCountHold(TCountHold hold) { GCountHold.store(hold); }

void TDataOutputCSVFile::CountInBackground(int file, off_t size) {
  int64_t lines = 0;
  try {
    if (const TCountHold hold = GCountHold.load())
      hold();
    lines = CountLines(file, FOutputFileName, size, FCountStop);
  } catch (const std::exception& e) {
    QoroLogWrapper::Error(std::string("The results could not be counted: ") + e.what());
  }
  {
    std::lock_guard<std::mutex> lock(FCountLock);
    FFoundCount.store(std::max<int64_t>(lines, 0));
  }
  FCounted.notify_all();
}

int32_t TDataOutputCSVFile::AllDataCount() const {
  const int64_t found = FFoundCount.load();
  return found < 0 ? -1 : static_cast<int32_t>(found + FWrittenCount.load());
}

int32_t TDataOutputCSVFile::WaitForCount() const {
  std::unique_lock<std::mutex> lock(FCountLock);
  FCounted.wait(lock, [this] { return FFoundCount.load() >= 0; });
  return static_cast<int32_t>(FFoundCount.load() + FWrittenCount.load());
}

void TDataOutputCSVFile::EnsureOpen() {
  std::lock_guard<std::mutex> lock(FLock);
  if (FFile >= 0)
    return;
  try {
    Open();
    FOpenError.clear();
    FOpenCause = nullptr;
  } catch (const std::exception& e) {
    FOpenError = e.what();
    FOpenCause = std::current_exception();
    throw;
  }
}

std::string TDataOutputCSVFile::OpenError() const {
  std::lock_guard<std::mutex> lock(FLock);
  return FFile >= 0 ? std::string() : FOpenError;
}

std::exception_ptr TDataOutputCSVFile::OpenErrorCause() const {
  std::lock_guard<std::mutex> lock(FLock);
  return FFile >= 0 ? nullptr : CopyOfFailure(FOpenCause);
}

bool TDataOutputCSVFile::InUseElsewhere() const {
  std::lock_guard<std::mutex> lock(FLock);
  return FFile < 0 && FInUseElsewhere;
}

void TDataOutputCSVFile::RequireOpen() const {
  if (FFile < 0)
    throw std::runtime_error(FOpenError.empty() ? "Cannot open the result file " + FOutputFileName : FOpenError);
}

TDataOutputCSVFile::~TDataOutputCSVFile() {
  FCountStop.store(true);
  if (FCountThread.joinable())
    FCountThread.join();
  if (FFile >= 0)
    ::close(FFile); // also ends the lock
}

std::string TDataOutputCSVFile::BuildLine(const std::vector<std::string>& values, std::string_view url,
                                          std::string_view title, std::string_view originValue, int32_t depth) {
  std::string line;
  size_t size = url.size() + title.size() + originValue.size() + 24;
  for (const auto& v : values)
    size += v.size() + 3;
  line.reserve(size);
  for (const auto& v : values) {
    AppendQuoted(line, v);
    line.push_back(',');
  }
  line.push_back(',');
  AppendQuoted(line, url);
  line.push_back(',');
  AppendQuoted(line, title);
  line.push_back(',');
  AppendQuoted(line, originValue);
  line.push_back(',');
  line += std::to_string(static_cast<int64_t>(depth) + 1);
  return line;
}

void TDataOutputCSVFile::WriteLine(const std::string& line) {
  struct stat info {};
  if (::fstat(FFile, &info) != 0)
    throw FileError("Cannot write the result file", FOutputFileName, errno);
  std::string whole;
  whole.reserve(line.size() + 2);
  whole += line;
  whole += "\r\n";
  if (!WriteAll(FFile, whole, true)) {
    const int error = errno;
    // Take back a partly written line, so the file never holds half a result.
    if (::ftruncate(FFile, info.st_size) != 0) {
      // Nothing more can be done; the caller learns of the write failure below.
    }
    throw FileError("Cannot write the result file", FOutputFileName, error);
  }
}

void TDataOutputCSVFile::Sync() {
  if (::fdatasync(FFile) != 0)
    throw FileError("Cannot write the result file", FOutputFileName, errno);
}

void TDataOutputCSVFile::SetWriteCall(TWriteCall call) { GWriteCall.store(call); }

void TDataOutputCSVFile::RegisterWrittenOutput(std::shared_ptr<IDataCacheInput<TDigResult>> output) {
  if (!output)
    return;
  std::lock_guard<std::mutex> guard(FForwardLock);
  FWrittenOutputs.push_back(std::move(output));
}

size_t TDataOutputCSVFile::WrittenOutputCount() const {
  std::lock_guard<std::mutex> guard(FForwardLock);
  return FWrittenOutputs.size();
}

void TDataOutputCSVFile::OutputResults(const std::vector<std::unique_ptr<TDigResult>>& results) {
  std::vector<std::unique_ptr<TDigResult>> copies;
  copies.reserve(results.size());
  for (const auto& result : results)
    if (result)
      copies.push_back(result->CreateClone());
  AddData(std::move(copies));
}

void TDataOutputCSVFile::AddData(std::vector<std::unique_ptr<TDigResult>>&& items) {
  std::vector<std::unique_ptr<TDigResult>> batch(std::move(items));
  std::string refused;
  std::string failure;
  std::vector<std::unique_ptr<TDigResult>> written;
  std::lock_guard<std::mutex> forward(FForwardLock);
  {
    std::lock_guard<std::mutex> lock(FLock);
    for (auto& result : batch) {
      if (!result)
        continue;
      const TSourceData* origin = result->URL().Source();
      if (!origin || !FSourceDataType.IsKindOf(*origin)) {
        if (refused.empty())
          refused = "Invalid origin kind " + (origin ? std::string(origin->GraphTypeName()) : std::string("(none)")) +
                    " for a result file of " + FSourceDataType.QualifiedName();
        continue;
      }
      FPending.push_back(std::move(result));
    }
    failure = WriteWaiting(written);
  }
  HandOn(std::move(written));
  if (!failure.empty())
    throw std::runtime_error(failure);
  if (!refused.empty())
    throw TInvalidOriginError(refused);
}

void TDataOutputCSVFile::WritePending() {
  std::string failure;
  std::vector<std::unique_ptr<TDigResult>> written;
  std::lock_guard<std::mutex> forward(FForwardLock);
  {
    std::lock_guard<std::mutex> lock(FLock);
    failure = WriteWaiting(written);
  }
  HandOn(std::move(written));
  if (!failure.empty())
    throw std::runtime_error(failure);
}

std::string TDataOutputCSVFile::WriteWaiting(std::vector<std::unique_ptr<TDigResult>>& written) {
  if (FPending.empty())
    return std::string();
  try {
    RequireOpen();
    while (!FPending.empty()) {
      const TDigResult& result = *FPending.front();
      const std::vector<std::string> originValues = result.URL().Source()->GetValues();
      const std::vector<std::string> values = result.Item() ? result.Item()->GetValues() : std::vector<std::string>();
      WriteLine(BuildLine(values, result.URL().URL(), result.Title(),
                          originValues.empty() ? std::string_view() : std::string_view(originValues.front()), result.Depth()));
      FWrittenCount.fetch_add(1);
      written.push_back(std::move(FPending.front()));
      FPending.pop_front();
    }
  } catch (const std::exception& e) {
    if (FWriteError.empty())
      FFailingSince = std::chrono::steady_clock::now();
    FWriteError = e.what();
    FWriteCause = std::current_exception();
    return FWriteError;
  }
  FWriteError.clear();
  FWriteCause = nullptr;
  return std::string();
}

void TDataOutputCSVFile::HandOn(std::vector<std::unique_ptr<TDigResult>>&& written) {
  if (written.empty())
    return;
  for (size_t i = 0; i < FWrittenOutputs.size(); ++i) {
    try {
      if (i + 1 < FWrittenOutputs.size()) {
        std::vector<std::unique_ptr<TDigResult>> copies;
        copies.reserve(written.size());
        for (const auto& result : written)
          copies.push_back(result->CreateClone());
        FWrittenOutputs[i]->AddData(std::move(copies));
      } else {
        FWrittenOutputs[i]->AddData(std::move(written));
      }
    } catch (const std::exception& e) {
      // One failing output (the cloud, say) does not keep the others from the results.
      QoroLogWrapper::Error("Handing on the results written to " + FOutputFileName + " failed: " + e.what());
    }
  }
}

size_t TDataOutputCSVFile::PendingCount() const {
  std::lock_guard<std::mutex> lock(FLock);
  return FPending.size();
}

std::vector<std::unique_ptr<TURL>> TDataOutputCSVFile::PendingPageURLs() const {
  std::lock_guard<std::mutex> lock(FLock);
  std::vector<std::unique_ptr<TURL>> urls;
  std::vector<std::string_view> seen;
  for (const auto& result : FPending) {
    const std::string_view url = result->URL().URL();
    if (std::find(seen.begin(), seen.end(), url) != seen.end())
      continue;
    seen.push_back(url);
    urls.push_back(result->URL().CreateClone());
  }
  return urls;
}

std::string TDataOutputCSVFile::WriteError() const {
  std::lock_guard<std::mutex> lock(FLock);
  return FPending.empty() ? std::string() : FWriteError;
}

std::exception_ptr TDataOutputCSVFile::WriteErrorCause() const {
  std::lock_guard<std::mutex> lock(FLock);
  return FPending.empty() ? nullptr : CopyOfFailure(FWriteCause);
}

int64_t TDataOutputCSVFile::WriteFailingMs() const {
  std::lock_guard<std::mutex> lock(FLock);
  if (FPending.empty() || FWriteError.empty())
    return -1;
  return std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - FFailingSince).count();
}

void TDataOutputCSVFile::OutputCSVFile(const std::string& fileName) {
  std::lock_guard<std::mutex> lock(FLock);
  RequireOpen();
  struct stat own {};
  struct stat target {};
  if (::fstat(FFile, &own) == 0 && ::stat(fileName.c_str(), &target) == 0 && own.st_dev == target.st_dev &&
      own.st_ino == target.st_ino)
    throw std::runtime_error("Cannot export the results onto the result file itself: " + fileName);

  const int out = ::open(fileName.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0666);
  if (out < 0)
    throw FileError("Cannot create the export file", fileName, errno);
  try {
    std::string pending(Utf8Bom);
    const auto flush = [&] {
      if (!WriteAll(out, pending))
        throw FileError("Cannot write the export file", fileName, errno);
      pending.clear();
    };
    TLineScanner scanner(&pending);
    ScanFile(scanner, FFile, FOutputFileName, &pending, flush);
  } catch (...) {
    ::close(out);
    throw;
  }
  if (::close(out) != 0)
    throw FileError("Cannot write the export file", fileName, errno);
}

namespace {

// Reads the quoted field that starts at line[pos] (a '"'), doubled quotes undone, onto out; pos ends past
// its closing quote. False when the line ends inside it.
bool TakeQuotedField(std::string_view line, size_t& pos, std::string& out) {
  ++pos;
  for (;;) {
    if (pos >= line.size())
      return false;
    if (line[pos] == '"') {
      if (pos + 1 < line.size() && line[pos + 1] == '"') {
        out.push_back('"');
        pos += 2;
        continue;
      }
      ++pos;
      return true;
    }
    out.push_back(line[pos++]);
  }
}

} // namespace

bool TDataOutputCSVFile::ResultKeyOfLine(std::string_view line, std::string& key) {
  // "v1","v2",,"url",... : quoted values up to the empty field that separates them from the page fields.
  key.clear();
  size_t pos = 0;
  size_t values = 0;
  while (pos < line.size()) {
    if (line[pos] == ',')
      return values > 0; // the empty field
    if (line[pos] != '"' || !TakeQuotedField(line, pos, key))
      return false;
    ++values;
    if (pos >= line.size() || line[pos] != ',')
      return false;
    ++pos;
  }
  return false;
}

void TDataOutputCSVFile::ForEachLine(const std::function<void(std::string_view)>& take) const {
  // A longer line is no result line, and is never held.
  const size_t maxLine = MaxResultLineBytes();
  std::string text;
  bool skipping = false;
  TLineScanner scanner(&text);
  ScanFile(scanner, FFile, FOutputFileName, &text, [&] { TakeWholeLines(text, skipping, maxLine, take); });
}

std::vector<std::string> TDataOutputCSVFile::ReadResultKeys() const {
  std::lock_guard<std::mutex> lock(FLock);
  RequireOpen();
  std::vector<std::string> keys;
  std::string key;
  ForEachLine([&](std::string_view line) {
    if (ResultKeyOfLine(line, key))
      keys.push_back(key);
  });
  return keys;
}

std::vector<std::string> TDataOutputCSVFile::ReadLastLines(size_t maxLines) const {
  std::lock_guard<std::mutex> lock(FLock);
  RequireOpen();
  // Only the file's end is read, however large the file is.
  const std::string tail = QoroFile::ReadTail(FFile, FOutputFileName, {TailBytes, maxLines, TailLineBytes});
  std::string text;
  bool skipping = false;
  TLineScanner scanner(&text);
  scanner.Feed(tail);
  scanner.Finish();
  std::vector<std::string> lines;
  TakeWholeLines(text, skipping, TailLineBytes, [&](std::string_view line) { lines.emplace_back(line); });
  return lines;
}

bool TDataOutputCSVFile::ResultFieldsOfLine(std::string_view line, std::vector<std::string>& fields, size_t& valueCount) {
  // "v1","v2",,"url","title","origin",depth
  fields.clear();
  valueCount = 0;
  size_t pos = 0;
  bool valuesDone = false;
  for (;;) {
    if (pos < line.size() && line[pos] == '"') {
      std::string field;
      if (!TakeQuotedField(line, pos, field))
        return false;
      fields.push_back(std::move(field));
    } else {
      const size_t end = std::min(line.find(',', pos), line.size());
      const std::string_view bare = line.substr(pos, end - pos);
      pos = end;
      if (!valuesDone && bare.empty() && !fields.empty()) {
        // The empty field between the values and the page fields.
        valuesDone = true;
        valueCount = fields.size();
      } else if (valuesDone && fields.size() == valueCount + 3 && pos == line.size() && !bare.empty() &&
                 bare.find_first_not_of("0123456789") == std::string_view::npos) {
        fields.emplace_back(bare);
        return true;
      } else {
        return false;
      }
    }
    if (pos >= line.size() || line[pos] != ',')
      return false;
    ++pos;
  }
}
