#include "DataModule.PageLinks.h"

#include <cerrno>
#include <cstdio>
#include <fcntl.h>
#include <nlohmann/json.hpp>
#include <stdexcept>
#include <system_error>
#include <unistd.h>

#include "DataModule.DataCache.Storage.h"
#include "DataModule.Unique.h"
#include "Project.Log.h"
#include "Utils.IO.h"

namespace {

constexpr size_t FlushSize = 1 << 16;

std::runtime_error FileError(const std::string& what, const std::string& fileName, int error) {
  return std::runtime_error(what + " " + fileName + ": " + std::generic_category().message(error));
}

uint64_t Checksum(std::string_view text) {
  uint64_t hash = 1469598103934665603ull;
  for (const char c : text)
    hash = (hash ^ static_cast<unsigned char>(c)) * 1099511628211ull;
  return hash;
}

// The record text followed by its checksum and the line break.
void AppendLine(std::string& out, const std::string& record) {
  char sum[24];
  std::snprintf(sum, sizeof sum, "\t%016llx\r\n", static_cast<unsigned long long>(Checksum(record)));
  out += record;
  out += sum;
}

std::string PageRecord(const std::string& url, int32_t depth, const std::string* linkList) {
  std::string record = "{\"u\":" + nlohmann::json(url).dump(-1, ' ', false, nlohmann::json::error_handler_t::replace) +
                       ",\"d\":" + std::to_string(depth);
  if (linkList)
    record += ",\"l\":" + *linkList;
  record += "}";
  return record;
}

// The record of a line (checksum checked); null when the line is no record.
nlohmann::json ParseLine(std::string_view line) {
  const size_t tab = line.rfind('\t');
  if (tab == std::string_view::npos || line.size() - tab != 17)
    return nullptr;
  const std::string_view record = line.substr(0, tab);
  char sum[17];
  std::snprintf(sum, sizeof sum, "%016llx", static_cast<unsigned long long>(Checksum(record)));
  if (line.substr(tab + 1) != sum)
    return nullptr;
  nlohmann::json value = nlohmann::json::parse(record, nullptr, false);
  if (!value.is_object() || !value.contains("u") || !value["u"].is_string() || !value.contains("d") || !value["d"].is_number_integer())
    return nullptr;
  return value;
}

} // namespace

TPageLinkStore::TPageLinkStore(std::string folder) : FFolder(std::move(folder)) {}

TPageLinkStore::~TPageLinkStore() { Close(); }

void TPageLinkStore::Close() {
  if (FFile >= 0)
    ::close(FFile);
  FFile = -1;
}

uint64_t TPageLinkStore::KeyOf(std::string_view url) { return static_cast<uint64_t>(TUnicodeCase::HashText(url)); }

void TPageLinkStore::SetMaxDepth(int32_t depth) {
  std::lock_guard<std::mutex> guard(FLock);
  FMaxDepth = depth;
}

bool TPageLinkStore::IsOpen() const {
  std::lock_guard<std::mutex> guard(FLock);
  return FFile >= 0;
}

size_t TPageLinkStore::Count() const {
  std::lock_guard<std::mutex> guard(FLock);
  return FStored;
}

void TPageLinkStore::Open(const std::atomic<bool>* cancel) {
  std::lock_guard<std::mutex> guard(FLock);
  Close();
  FEntries.clear();
  FStored = 0;
  FBuffer.clear();
  // The committed length; without it nothing of the data file is trusted.
  uint64_t committed = 0;
  try {
    bool first = true;
    ReadCacheFileLines(LengthFile(), [&](std::string_view line) {
      if (!first)
        return;
      first = false;
      if (line.empty() || line.size() > 18 || line.find_first_not_of("0123456789") != std::string_view::npos)
        return;
      committed = std::stoull(std::string(line));
    });
  } catch (const std::exception& e) {
    QoroLogWrapper::Error(std::string("The page links are not used, their length file could not be read: ") + e.what());
    committed = 0;
  }
  FFile = QoroFile::OpenOwnFileIfExists(DataFile(), O_RDWR | O_CLOEXEC, "Can not open");
  if (FFile < 0) {
    FFile = ::open(DataFile().c_str(), O_RDWR | O_CREAT | O_EXCL | O_CLOEXEC | O_NOFOLLOW, 0600);
    if (FFile < 0)
      throw FileError("Can not create", DataFile(), errno);
  }
  const off_t size = ::lseek(FFile, 0, SEEK_END);
  if (size < 0)
    throw FileError("Can not read", DataFile(), errno);
  if (static_cast<uint64_t>(size) < committed) {
    QoroLogWrapper::Error(DataFile() + " is shorter than its committed length; the pages it lacks are downloaded again.");
    committed = static_cast<uint64_t>(size);
  }
  try {
    Load(committed, cancel);
  } catch (const TCacheLoadCancelled&) {
    Close();
    FEntries.clear();
    FStored = 0;
    throw;
  }
  // What follows the committed part was written after the last commit: its pages are still queued there.
  if (::ftruncate(FFile, static_cast<off_t>(FWritten)) != 0)
    throw FileError("Can not write", DataFile(), errno);
}

void TPageLinkStore::Load(uint64_t committed, const std::atomic<bool>* cancel) {
  FWritten = 0;
  FSum = TStreamSum();
  std::string block;
  std::string line;
  uint64_t lineStart = 0, position = 0;
  size_t bad = 0;
  const auto apply = [&](uint64_t start) {
    const nlohmann::json record = ParseLine(line);
    if (record.is_null()) {
      ++bad;
      return;
    }
    const uint64_t key = KeyOf(record["u"].get_ref<const std::string&>());
    const int32_t depth = record["d"].get<int32_t>();
    const auto found = FEntries.find(key);
    if (depth < 0) {
      if (found != FEntries.end()) {
        FEntries.erase(found);
        --FStored;
      }
    } else if (record.contains("l") && found == FEntries.end()) {
      FEntries.emplace(key, TEntry{static_cast<int64_t>(start), depth});
      ++FStored;
    }
  };
  block.resize(1 << 20);
  while (position < committed) {
    if (cancel && cancel->load())
      throw TCacheLoadCancelled();
    const size_t want = static_cast<size_t>(std::min<uint64_t>(block.size(), committed - position));
    const ssize_t n = ::pread(FFile, block.data(), want, static_cast<off_t>(position));
    if (n < 0 && errno == EINTR)
      continue;
    if (n < 0)
      throw FileError("Can not read", DataFile(), errno);
    if (n == 0)
      break;
    FSum.Add(std::string_view(block.data(), static_cast<size_t>(n)));
    for (ssize_t i = 0; i < n; ++i) {
      const char c = block[static_cast<size_t>(i)];
      ++position;
      if (c == '\n') {
        if (!line.empty() && line.back() == '\r')
          line.pop_back();
        apply(lineStart);
        line.clear();
        lineStart = position;
        FWritten = position;
      } else if (line.size() <= MaxCacheLineBytes()) {
        line.push_back(c);
      }
    }
  }
  // A last line without its break is cut off with the rest, and is no part of the checksum.
  if (FSum.Length() != FWritten) {
    FSum = TStreamSum();
    for (uint64_t at = 0; at < FWritten;) {
      const ssize_t n = ::pread(FFile, block.data(), static_cast<size_t>(std::min<uint64_t>(block.size(), FWritten - at)), static_cast<off_t>(at));
      if (n < 0 && errno == EINTR)
        continue;
      if (n <= 0)
        throw FileError("Can not read", DataFile(), n < 0 ? errno : EIO);
      FSum.Add(std::string_view(block.data(), static_cast<size_t>(n)));
      at += static_cast<uint64_t>(n);
    }
  }
  if (bad > 0)
    QoroLogWrapper::Error(DataFile() + ": " + std::to_string(bad) + " unreadable record(s) skipped; their pages are downloaded again.");
}

void TPageLinkStore::Flush() {
  size_t done = 0;
  while (done < FBuffer.size()) {
    const ssize_t n = ::pwrite(FFile, FBuffer.data() + done, FBuffer.size() - done, static_cast<off_t>(FWritten + done));
    if (n < 0) {
      if (errno == EINTR)
        continue;
      throw FileError("Can not write", DataFile(), errno);
    }
    done += static_cast<size_t>(n);
  }
  FWritten += FBuffer.size();
  FSum.Add(FBuffer);
  FBuffer.clear();
}

void TPageLinkStore::Append(std::string_view record) {
  FBuffer.append(record);
  if (FBuffer.size() >= FlushSize)
    Flush();
}

bool TPageLinkStore::ReadLinks(int64_t offset, const std::string& url, std::vector<TStoredLink>& links) {
  if (offset < 0)
    return false;
  if (static_cast<uint64_t>(offset) >= FWritten)
    Flush();
  std::string line;
  std::string block(1 << 16, '\0');
  uint64_t position = static_cast<uint64_t>(offset);
  for (;;) {
    const ssize_t n = ::pread(FFile, block.data(), block.size(), static_cast<off_t>(position));
    if (n < 0 && errno == EINTR)
      continue;
    if (n <= 0)
      return false;
    const std::string_view data(block.data(), static_cast<size_t>(n));
    const size_t end = data.find('\n');
    line.append(data.substr(0, end));
    if (end != std::string_view::npos)
      break;
    position += static_cast<uint64_t>(n);
    if (line.size() > MaxCacheLineBytes())
      return false;
  }
  if (!line.empty() && line.back() == '\r')
    line.pop_back();
  const nlohmann::json record = ParseLine(line);
  if (record.is_null() || !TUnicodeCase::SameText(record["u"].get_ref<const std::string&>(), url) || !record.contains("l") ||
      !record["l"].is_array())
    return false;
  links.clear();
  for (const auto& link : record["l"]) {
    if (!link.is_array() || link.size() != 2 || !link[0].is_string() || !link[1].is_string())
      return false;
    links.push_back({link[0].get<std::string>(), link[1].get<std::string>()});
  }
  return true;
}

TPageLinkStore::TClaim TPageLinkStore::Claim(const std::string& url, int32_t depth, std::vector<TStoredLink>& links) {
  std::lock_guard<std::mutex> guard(FLock);
  if (FFile < 0)
    return TClaim::Download;
  const auto [found, added] = FEntries.try_emplace(KeyOf(url), TEntry{-1, depth});
  if (added)
    return TClaim::Download;
  TEntry& entry = found->second;
  if (entry.Offset < 0) {
    // Being fetched: a second record waits for it, unless it is met at a smaller depth meanwhile.
    if (entry.Depth <= depth)
      return TClaim::Skip;
    entry.Depth = depth;
    return TClaim::Download;
  }
  // Fetched before: its links go on one level below this depth, unless that is too deep.
  if (depth >= FMaxDepth)
    return TClaim::Skip;
  bool read = false;
  try {
    read = ReadLinks(entry.Offset, url, links);
  } catch (const std::exception& e) {
    QoroLogWrapper::Error(std::string("The stored links of a page could not be read, it is downloaded again: ") + e.what());
  }
  if (read)
    return TClaim::Replay;
  --FStored;
  entry = TEntry{-1, depth};
  return TClaim::Download;
}

void TPageLinkStore::PageAnalysed(const std::string& url, int32_t depth, const std::string* linkList) {
  std::lock_guard<std::mutex> guard(FLock);
  if (FFile < 0)
    return;
  const uint64_t key = KeyOf(url);
  const auto found = FEntries.find(key);
  if (!linkList) {
    // Nothing to keep: the page is no longer in flight.
    if (found != FEntries.end() && found->second.Offset < 0)
      FEntries.erase(found);
    return;
  }
  if (found != FEntries.end() && found->second.Offset >= 0)
    return; // kept already
  const TEntry entry{static_cast<int64_t>(FWritten + FBuffer.size()), depth};
  std::string line;
  AppendLine(line, PageRecord(url, depth, linkList));
  Append(line);
  if (found != FEntries.end())
    found->second = entry;
  else
    FEntries.emplace(key, entry);
  ++FStored;
}

void TPageLinkStore::Forget(const std::string& url) {
  std::lock_guard<std::mutex> guard(FLock);
  if (FFile < 0)
    return;
  const auto found = FEntries.find(KeyOf(url));
  if (found == FEntries.end())
    return;
  if (found->second.Offset >= 0) {
    --FStored;
    std::string line;
    AppendLine(line, PageRecord(url, -1, nullptr));
    Append(line);
  }
  FEntries.erase(found);
}

std::string TPageLinkStore::LinkList(const std::vector<std::unique_ptr<TURL>>& links) {
  nlohmann::json list = nlohmann::json::array();
  for (const auto& link : links)
    if (link)
      list.push_back({link->URL(), link->Text()});
  return list.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
}

uint64_t TPageLinkStore::WrittenLength() {
  std::lock_guard<std::mutex> guard(FLock);
  if (FFile < 0)
    return 0;
  Flush();
  return FWritten;
}

TCacheFileSum TPageLinkStore::Written() {
  std::lock_guard<std::mutex> guard(FLock);
  if (FFile < 0)
    return {};
  Flush();
  return {FWritten, FSum.Value()};
}

void TPageLinkStore::StageLength(uint64_t length) {
  {
    std::lock_guard<std::mutex> guard(FLock);
    // Everything up to length is on the disk before the length that names it.
    if (FFile >= 0 && ::fsync(FFile) != 0)
      throw FileError("Can not write", DataFile(), errno);
  }
  TCacheFileWriter writer(LengthFile());
  writer.Append(std::to_string(length) + "\r\n");
  writer.Stage();
}
