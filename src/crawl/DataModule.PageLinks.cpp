#include "DataModule.PageLinks.h"

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstring>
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
#include "Utils.TextCodec.h"
#include "Utils.URL.h"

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
  std::snprintf(sum, sizeof sum, "\t%08llx\r\n", static_cast<unsigned long long>(Checksum(record) >> 32));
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
  // Eight digits: the upper half of the hash; sixteen: all of it (records written before).
  if (tab == std::string_view::npos || (line.size() - tab != 9 && line.size() - tab != 17))
    return nullptr;
  const std::string_view record = line.substr(0, tab);
  char sum[17];
  if (line.size() - tab == 9)
    std::snprintf(sum, sizeof sum, "%08llx", static_cast<unsigned long long>(Checksum(record) >> 32));
  else
    std::snprintf(sum, sizeof sum, "%016llx", static_cast<unsigned long long>(Checksum(record)));
  if (line.substr(tab + 1) != sum)
    return nullptr;
  nlohmann::json value = nlohmann::json::parse(record, nullptr, false);
  if (!value.is_object() || !value.contains("u") || !value["u"].is_string() || !value.contains("d") || !value["d"].is_number_integer())
    return nullptr;
  return value;
}

// One entry of the index file; its line starts where the line of the entry before ends.
constexpr size_t IndexEntrySize = 16;
constexpr int32_t NoRecord = -2;

struct TIndexEntry {
  uint64_t Key;
  uint32_t Length;
  int16_t Depth;
};

uint16_t EntryCheck(const char* bytes) { return static_cast<uint16_t>(Checksum(std::string_view(bytes, 14)) >> 48); }

void AppendEntry(std::string& out, const TIndexEntry& entry) {
  char bytes[IndexEntrySize];
  std::memcpy(bytes, &entry.Key, 8);
  std::memcpy(bytes + 8, &entry.Length, 4);
  std::memcpy(bytes + 12, &entry.Depth, 2);
  const uint16_t check = EntryCheck(bytes);
  std::memcpy(bytes + 14, &check, 2);
  out.append(bytes, IndexEntrySize);
}

bool ReadEntry(const char* bytes, TIndexEntry& entry) {
  uint16_t check;
  std::memcpy(&check, bytes + 14, 2);
  if (check != EntryCheck(bytes))
    return false;
  std::memcpy(&entry.Key, bytes, 8);
  std::memcpy(&entry.Length, bytes + 8, 4);
  std::memcpy(&entry.Depth, bytes + 12, 2);
  return true;
}

// A depth as an entry holds it (a depth beyond its range is kept as the largest).
int16_t EntryDepth(int32_t depth) { return static_cast<int16_t>(std::clamp<int32_t>(depth, NoRecord, INT16_MAX)); }

// Writes all of data at offset.
void WriteAt(int file, const std::string& data, uint64_t offset, const std::string& fileName) {
  size_t done = 0;
  while (done < data.size()) {
    const ssize_t n = ::pwrite(file, data.data() + done, data.size() - done, static_cast<off_t>(offset + done));
    if (n < 0) {
      if (errno == EINTR)
        continue;
      throw FileError("Can not write", fileName, errno);
    }
    done += static_cast<size_t>(n);
  }
}

int OpenOrCreate(const std::string& fileName) {
  int file = QoroFile::OpenOwnFileIfExists(fileName, O_RDWR | O_CLOEXEC, "Can not open");
  if (file < 0) {
    file = ::open(fileName.c_str(), O_RDWR | O_CREAT | O_EXCL | O_CLOEXEC | O_NOFOLLOW, 0600);
    if (file < 0)
      throw FileError("Can not create", fileName, errno);
  }
  return file;
}

} // namespace

TPageLinkStore::TPageLinkStore(std::string folder) : FFolder(std::move(folder)) {}

TPageLinkStore::~TPageLinkStore() { Close(); }

void TPageLinkStore::Close() {
  if (FFile >= 0)
    ::close(FFile);
  FFile = -1;
  if (FIndex >= 0)
    ::close(FIndex);
  FIndex = -1;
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
  FWaiting.clear();
  FAskedFor.clear();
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
  FFile = OpenOrCreate(DataFile());
  try {
    FIndex = OpenOrCreate(IndexFile());
  } catch (...) {
    Close();
    throw;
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
  Flush();
  if (::ftruncate(FIndex, static_cast<off_t>(FIndexWritten)) != 0)
    throw FileError("Can not write", IndexFile(), errno);
}

void TPageLinkStore::Apply(uint64_t key, int32_t depth, uint64_t offset) {
  const auto found = FEntries.find(key);
  if (depth == -1) {
    if (found != FEntries.end()) {
      FEntries.erase(found);
      --FStored;
    }
  } else if (depth >= 0 && found == FEntries.end()) {
    FEntries.emplace(key, TEntry{static_cast<int64_t>(offset), depth});
    ++FStored;
  }
}

void TPageLinkStore::Load(uint64_t committed, const std::atomic<bool>* cancel) {
  FWritten = 0;
  FIndexWritten = 0;
  FIndexSum = TStreamSum();
  FProbes.clear();
  FBuffer.clear();
  FIndexBuffer.clear();
  std::string block(1 << 20, '\0');
  // 1. The index, as long as its entries are whole, follow each other and stay within the committed part.
  uint64_t covered = 0;
  bool indexEnds = false;
  while (!indexEnds) {
    if (cancel && cancel->load())
      throw TCacheLoadCancelled();
    const ssize_t n = ::pread(FIndex, block.data(), block.size(), static_cast<off_t>(FIndexWritten));
    if (n < 0 && errno == EINTR)
      continue;
    if (n < 0)
      throw FileError("Can not read", IndexFile(), errno);
    if (static_cast<size_t>(n) < IndexEntrySize)
      break;
    for (size_t at = 0; at + IndexEntrySize <= static_cast<size_t>(n); at += IndexEntrySize) {
      TIndexEntry entry;
      if (!ReadEntry(block.data() + at, entry) || entry.Length == 0 || entry.Length > committed - covered) {
        indexEnds = true;
        break;
      }
      Apply(entry.Key, entry.Depth, covered);
      FIndexSum.Add(std::string_view(block.data() + at, IndexEntrySize));
      if (entry.Depth != NoRecord) {
        if (FProbes.empty())
          FProbes.push_back({covered, entry.Key});
        else if (FProbes.size() == 1)
          FProbes.push_back({covered, entry.Key});
        else
          FProbes.back() = {covered, entry.Key};
      }
      covered += entry.Length;
      FIndexWritten += IndexEntrySize;
    }
  }
  FWritten = covered;
  // 2. The data file past the index: its records are read and checked, and get their entries.
  std::string line;
  uint64_t lineStart = covered, position = covered;
  size_t bad = 0;
  const auto apply = [&](uint64_t start, uint64_t length) {
    const nlohmann::json record = ParseLine(line);
    TIndexEntry entry{0, static_cast<uint32_t>(length), NoRecord};
    if (record.is_null()) {
      ++bad;
    } else if (record["d"].get<int32_t>() < 0 || record.contains("l")) {
      entry.Key = KeyOf(record["u"].get_ref<const std::string&>());
      entry.Depth = EntryDepth(std::max(record["d"].get<int32_t>(), -1));
      Apply(entry.Key, entry.Depth, start);
    }
    AppendEntry(FIndexBuffer, entry);
  };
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
    for (ssize_t i = 0; i < n; ++i) {
      const char c = block[static_cast<size_t>(i)];
      ++position;
      if (c == '\n') {
        if (!line.empty() && line.back() == '\r')
          line.pop_back();
        // A line too long for an entry is no record either.
        if (position - lineStart <= UINT32_MAX)
          apply(lineStart, position - lineStart);
        line.clear();
        lineStart = position;
        FWritten = position;
      } else if (line.size() <= MaxCacheLineBytes()) {
        line.push_back(c);
      }
    }
  }
  // A last line without its break is cut off with the rest.
  if (bad > 0)
    QoroLogWrapper::Error(DataFile() + ": " + std::to_string(bad) + " unreadable record(s) skipped; their pages are downloaded again.");
}

void TPageLinkStore::Flush() {
  // The data first: an entry is taken only for a line within the committed length, which is staged after
  // both are on the disk.
  WriteAt(FFile, FBuffer, FWritten, DataFile());
  FWritten += FBuffer.size();
  FBuffer.clear();
  WriteAt(FIndex, FIndexBuffer, FIndexWritten, IndexFile());
  FIndexWritten += FIndexBuffer.size();
  FIndexSum.Add(FIndexBuffer);
  FIndexBuffer.clear();
}

void TPageLinkStore::Append(uint64_t key, int32_t depth, std::string_view line) {
  AppendEntry(FIndexBuffer, TIndexEntry{key, static_cast<uint32_t>(line.size()), EntryDepth(depth)});
  FBuffer.append(line);
  if (FBuffer.size() >= FlushSize)
    Flush();
}

bool TPageLinkStore::ReadLine(uint64_t offset, std::string& line) {
  if (offset >= FWritten)
    Flush();
  line.clear();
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
  return true;
}

bool TPageLinkStore::ReadRecord(int64_t offset, const std::string& url, std::vector<TStoredLink>* links) {
  std::string line;
  if (offset < 0 || !ReadLine(static_cast<uint64_t>(offset), line))
    return false;
  const nlohmann::json record = ParseLine(line);
  if (record.is_null() || !TUnicodeCase::SameText(record["u"].get_ref<const std::string&>(), url) || !record.contains("l") ||
      !record["l"].is_array())
    return false;
  if (!links)
    return true;
  links->clear();
  std::string origin; // the page's scheme, host and port, before a link kept as its path
  for (const auto& link : record["l"]) {
    if (!link.is_array() || link.size() != 2 || !link[0].is_string() || !link[1].is_string())
      return false;
    std::string address = link[0].get<std::string>();
    if (address.rfind('/', 0) == 0) {
      if (origin.empty())
        origin = QoroURL::GetRootPath(record["u"].get_ref<const std::string&>());
      if (origin.empty())
        return false;
      address.insert(0, origin, 0, origin.size() - 1);
    }
    links->push_back({std::move(address), link[1].get<std::string>()});
  }
  return true;
}

TPageLinkStore::TClaim TPageLinkStore::Claim(const std::string& url, int32_t depth, std::vector<TStoredLink>& links) {
  return Claim(TURL(url, "", nullptr, depth), links);
}

TPageLinkStore::TClaim TPageLinkStore::Claim(const TURL& met, std::vector<TStoredLink>& links) {
  const std::string& url = met.URL();
  const int32_t depth = met.Depth();
  std::lock_guard<std::mutex> guard(FLock);
  if (FFile < 0)
    return TClaim::Download;
  const uint64_t key = KeyOf(url);
  const auto [found, added] = FEntries.try_emplace(key, TEntry{-1, depth});
  if (added)
    return TClaim::Download;
  TEntry& entry = found->second;
  if (entry.Offset < 0) {
    // Being fetched or analysed: a record at the same or a greater depth has nothing to add. One met
    // nearer waits for the page's links (at the maximum depth it would hand on none).
    if (entry.Depth <= depth || depth >= FMaxDepth)
      return TClaim::Skip;
    if (entry.Failed) {
      entry = TEntry{-1, depth};
      return TClaim::Download;
    }
    std::unique_ptr<TURL>& waiting = FWaiting[key];
    if (waiting && waiting->Depth() <= depth)
      return TClaim::Skip;
    waiting = met.CreateClone();
    return TClaim::Wait;
  }
  // Fetched before: its links go on one level below this depth, unless that is too deep (then its record
  // is only checked once).
  const bool tooDeep = depth >= FMaxDepth;
  if (tooDeep && entry.Checked)
    return TClaim::Skip;
  bool read = false;
  try {
    read = ReadRecord(entry.Offset, url, tooDeep ? nullptr : &links);
  } catch (const std::exception& e) {
    QoroLogWrapper::Error(std::string("The stored links of a page could not be read, it is downloaded again: ") + e.what());
  }
  if (read) {
    entry.Checked = true;
    return tooDeep ? TClaim::Skip : TClaim::Replay;
  }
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
  const TEntry entry{static_cast<int64_t>(FWritten + FBuffer.size()), depth, true};
  std::string line;
  AppendLine(line, PageRecord(url, depth, linkList));
  Append(key, depth, line);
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
    Append(found->first, -1, line);
  }
  FEntries.erase(found);
}

void TPageLinkStore::Redirected(const std::string& url, const std::string& finalURL, int32_t depth) {
  if (TUnicodeCase::SameText(url, finalURL))
    return;
  std::lock_guard<std::mutex> guard(FLock);
  if (FFile < 0)
    return;
  const uint64_t key = KeyOf(finalURL);
  TRedirect& redirect = FAskedFor[key];
  redirect.Final = finalURL;
  std::vector<std::string>& asked = redirect.Asked;
  if (std::none_of(asked.begin(), asked.end(), [&](const std::string& address) { return TUnicodeCase::SameText(address, url); }))
    asked.push_back(url);
  // The final address is in flight too: met directly meanwhile, it waits for this page as well.
  const auto [found, added] = FEntries.try_emplace(key, TEntry{-1, depth});
  if (!added && found->second.Offset < 0 && depth < found->second.Depth)
    found->second.Depth = depth;
}

void TPageLinkStore::Failed(const std::string& url) {
  std::lock_guard<std::mutex> guard(FLock);
  const uint64_t key = KeyOf(url);
  FWaiting.erase(key);
  const auto found = FEntries.find(key);
  if (found != FEntries.end() && found->second.Offset < 0)
    found->second.Failed = true;
}

std::vector<std::string> TPageLinkStore::TakeAskedFor(const std::string& finalURL) {
  std::lock_guard<std::mutex> guard(FLock);
  if (FAskedFor.empty())
    return {};
  const auto found = FAskedFor.find(KeyOf(finalURL));
  if (found == FAskedFor.end())
    return {};
  std::vector<std::string> asked = std::move(found->second.Asked);
  FAskedFor.erase(found);
  return asked;
}

bool TPageLinkStore::Waiting(const std::string& url, std::unique_ptr<TURL>& met, std::vector<TStoredLink>& links) {
  std::lock_guard<std::mutex> guard(FLock);
  if (FWaiting.empty())
    return false;
  const uint64_t key = KeyOf(url);
  const auto waiting = FWaiting.find(key);
  if (waiting == FWaiting.end())
    return false;
  const auto entry = FEntries.find(key);
  if (entry == FEntries.end() || entry->second.Offset < 0)
    return false;
  bool read = false;
  try {
    read = ReadRecord(entry->second.Offset, url, &links);
  } catch (const std::exception& e) {
    QoroLogWrapper::Error(std::string("The links of a page just analysed could not be read back: ") + e.what());
  }
  if (!read) {
    // Its record is lost: the URL is queued again by the next stop and the page downloaded then.
    QoroLogWrapper::Error("The links of " + url + " could not be handed on at depth " + std::to_string(waiting->second->Depth() + 1));
    return false;
  }
  entry->second.Checked = true;
  met = waiting->second->CreateClone();
  return true;
}

void TPageLinkStore::Handed(const std::string& url, int32_t depth) {
  std::lock_guard<std::mutex> guard(FLock);
  const auto found = FWaiting.find(KeyOf(url));
  if (found != FWaiting.end() && found->second->Depth() >= depth)
    FWaiting.erase(found);
}

std::vector<std::unique_ptr<TURL>> TPageLinkStore::WaitingRecords(bool take) {
  std::lock_guard<std::mutex> guard(FLock);
  std::vector<std::unique_ptr<TURL>> urls;
  urls.reserve(FWaiting.size());
  for (auto& [key, url] : FWaiting)
    urls.push_back(take ? std::move(url) : url->CreateClone());
  if (take)
    FWaiting.clear();
  RenameAsked(urls);
  return urls;
}

void TPageLinkStore::RenameAsked(std::vector<std::unique_ptr<TURL>>& urls) const {
  if (FAskedFor.empty())
    return;
  std::unordered_map<uint64_t, const std::string*> finalOf;
  for (const auto& [key, redirect] : FAskedFor)
    for (const std::string& asked : redirect.Asked)
      finalOf.emplace(KeyOf(asked), &redirect.Final);
  for (auto& url : urls)
    if (url)
      if (const auto found = finalOf.find(KeyOf(url->URL())); found != finalOf.end())
        url->SetURL(*found->second);
}

void TPageLinkStore::NameAsAnalysed(std::vector<std::unique_ptr<TURL>>& urls) {
  std::lock_guard<std::mutex> guard(FLock);
  RenameAsked(urls);
}

std::vector<std::unique_ptr<TURL>> TPageLinkStore::TakeWaiting() { return WaitingRecords(true); }

std::vector<std::unique_ptr<TURL>> TPageLinkStore::CopyWaiting() { return WaitingRecords(false); }

void TPageLinkStore::MarkInFlight(const std::string& url, int32_t depth) {
  std::lock_guard<std::mutex> guard(FLock);
  if (FFile < 0)
    return;
  const auto [found, added] = FEntries.try_emplace(KeyOf(url), TEntry{-1, depth});
  if (!added && found->second.Offset < 0 && depth < found->second.Depth)
    found->second.Depth = depth;
}

std::string TPageLinkStore::LinkList(const std::vector<std::unique_ptr<TURL>>& links, std::string_view page) {
  const std::string root = QoroURL::GetRootPath(page);
  // A JSON string: quote, backslash and control characters escaped; text that is no valid UTF-8 goes the
  // library's way (each invalid sequence becomes U+FFFD).
  const auto append = [](std::string& out, std::string_view text) {
    if (!TextCodec::IsValidUtf8(text)) {
      out += nlohmann::json(std::string(text)).dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
      return;
    }
    out += '"';
    for (const char c : text) {
      if (c == '"' || c == '\\') {
        out += '\\';
        out += c;
      } else if (static_cast<unsigned char>(c) < 0x20) {
        char escaped[8];
        std::snprintf(escaped, sizeof escaped, "\\u%04x", static_cast<unsigned>(c));
        out += escaped;
      } else {
        out += c;
      }
    }
    out += '"';
  };
  std::string list = "[";
  for (const auto& link : links) {
    if (!link)
      continue;
    std::string_view address = link->URL();
    // A link to the page's own scheme, host and port is kept as its path.
    if (!root.empty() && address.size() >= root.size() && address.compare(0, root.size(), root) == 0)
      address.remove_prefix(root.size() - 1);
    if (list.size() > 1)
      list += ',';
    list += '[';
    append(list, address);
    list += ',';
    append(list, link->Text());
    list += ']';
  }
  list += ']';
  return list;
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
  // The index has one entry a line of the data, written with it: its checksum names the data's records
  // (their keys and lengths) without a read of every link.
  return {FWritten, FIndexSum.Value()};
}

bool TPageLinkStore::RecordsAgreeWithIndex() {
  std::lock_guard<std::mutex> guard(FLock);
  for (const TProbe& probe : FProbes) {
    std::string line;
    if (!ReadLine(probe.Offset, line))
      return false;
    const nlohmann::json record = ParseLine(line);
    if (record.is_null() || KeyOf(record["u"].get_ref<const std::string&>()) != probe.Key)
      return false;
  }
  return true;
}

void TPageLinkStore::StageLength(uint64_t length) {
  {
    std::lock_guard<std::mutex> guard(FLock);
    // Everything up to length is on the disk before the length that names it, and so are its entries.
    if (FFile >= 0 && ::fsync(FFile) != 0)
      throw FileError("Can not write", DataFile(), errno);
    if (FIndex >= 0 && ::fsync(FIndex) != 0)
      throw FileError("Can not write", IndexFile(), errno);
  }
  TCacheFileWriter writer(LengthFile());
  writer.Append(std::to_string(length) + "\r\n");
  writer.Stage();
}
