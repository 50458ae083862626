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

// The compact record (see the header): a mark, the depth, the page and its links, each field after a field
// separator; a link's address and text are each written as the count of the bytes they share with the
// address or text before them (one byte) and the rest. A byte below 0x20 in a text is escaped.
constexpr char CompactMark = '~';
constexpr char FieldSeparator = '\x01';
constexpr char EscapeByte = '\x10';
constexpr unsigned SharedBase = 0x20;
constexpr size_t MaxShared = 0xFF - SharedBase;

void AppendEscaped(std::string& out, std::string_view text) {
  size_t plain = 0;
  for (size_t i = 0; i < text.size(); ++i) {
    const unsigned char c = static_cast<unsigned char>(text[i]);
    if (c >= 0x20)
      continue;
    out.append(text.substr(plain, i - plain));
    out += EscapeByte;
    out += static_cast<char>(c + 0x40);
    plain = i + 1;
  }
  out.append(text.substr(plain));
}

bool Unescape(std::string_view text, std::string& out) {
  out.clear();
  out.reserve(text.size());
  for (size_t i = 0; i < text.size(); ++i) {
    const unsigned char c = static_cast<unsigned char>(text[i]);
    if (c >= 0x20) {
      out += static_cast<char>(c);
      continue;
    }
    if (c != static_cast<unsigned char>(EscapeByte) || i + 1 == text.size())
      return false;
    const unsigned char escaped = static_cast<unsigned char>(text[++i]);
    if (escaped < 0x40 || escaped >= 0x60)
      return false;
    out += static_cast<char>(escaped - 0x40);
  }
  return true;
}

// text as a field after before: the bytes they share, then the rest.
void AppendShared(std::string& out, std::string_view before, std::string_view text) {
  const size_t most = std::min({before.size(), text.size(), MaxShared});
  size_t shared = 0;
  while (shared < most && before[shared] == text[shared])
    ++shared;
  out += FieldSeparator;
  out += static_cast<char>(SharedBase + shared);
  AppendEscaped(out, text.substr(shared));
}

// The field that follows before; false when it does not read back.
bool ReadShared(std::string_view field, const std::string& before, std::string& text, std::string& rest) {
  if (field.empty() || static_cast<unsigned char>(field[0]) < SharedBase)
    return false;
  const size_t shared = static_cast<unsigned char>(field[0]) - SharedBase;
  if (shared > before.size() || !Unescape(field.substr(1), rest))
    return false;
  text.assign(before, 0, shared);
  text += rest;
  return true;
}

std::string PageRecord(const std::string& url, int32_t depth, const std::string* linkList) {
  std::string record(1, CompactMark);
  record += std::to_string(depth);
  record += FieldSeparator;
  AppendEscaped(record, url);
  if (linkList)
    record += *linkList;
  return record;
}

// A record as read back.
struct TRecord {
  std::string URL;
  int32_t Depth = 0;
  bool HasLinks = false;
};

// The links of a compact record's fields after its page (the text after the page's field).
bool ReadCompactLinks(std::string_view fields, const std::string& page, std::vector<TStoredLink>& links) {
  links.clear();
  std::string address = page, text, rest;
  while (!fields.empty()) {
    // Each link is two fields: its address and its text.
    std::string_view parts[2];
    for (std::string_view& part : parts) {
      if (fields.empty() || fields[0] != FieldSeparator)
        return false;
      fields.remove_prefix(1);
      const size_t end = fields.find(FieldSeparator);
      part = fields.substr(0, end);
      fields.remove_prefix(part.size());
    }
    std::string nextAddress, nextText;
    if (!ReadShared(parts[0], address, nextAddress, rest) || !ReadShared(parts[1], text, nextText, rest))
      return false;
    address = std::move(nextAddress);
    text = std::move(nextText);
    links.push_back({address, text});
  }
  return true;
}

// The links of an older record (a JSON array of [address, text]; an address from "/" on is on the page's
// own scheme, host and port).
bool ReadJSONLinks(const nlohmann::json& list, const std::string& page, std::vector<TStoredLink>& links) {
  links.clear();
  std::string origin;
  for (const auto& link : list) {
    if (!link.is_array() || link.size() != 2 || !link[0].is_string() || !link[1].is_string())
      return false;
    std::string address = link[0].get<std::string>();
    if (address.rfind('/', 0) == 0) {
      if (origin.empty())
        origin = QoroURL::GetRootPath(page);
      if (origin.empty())
        return false;
      address.insert(0, origin, 0, origin.size() - 1);
    }
    links.push_back({std::move(address), link[1].get<std::string>()});
  }
  return true;
}

// The record of a line (checksum checked), with its links when links is given; false when the line is no
// record. A compact record starts with its mark; a record of an older version is a JSON object.
bool ParseLine(std::string_view line, TRecord& record, std::vector<TStoredLink>* links) {
  const size_t tab = line.rfind('\t');
  // Eight digits: the upper half of the hash; sixteen: all of it (records written before).
  if (tab == std::string_view::npos || (line.size() - tab != 9 && line.size() - tab != 17))
    return false;
  const std::string_view text = line.substr(0, tab);
  char sum[17];
  if (line.size() - tab == 9)
    std::snprintf(sum, sizeof sum, "%08llx", static_cast<unsigned long long>(Checksum(text) >> 32));
  else
    std::snprintf(sum, sizeof sum, "%016llx", static_cast<unsigned long long>(Checksum(text)));
  if (line.substr(tab + 1) != sum)
    return false;
  if (!text.empty() && text[0] == CompactMark) {
    const size_t pageStart = text.find(FieldSeparator);
    if (pageStart == std::string_view::npos)
      return false;
    const std::string_view depth = text.substr(1, pageStart - 1);
    const bool negative = !depth.empty() && depth[0] == '-';
    const std::string_view digits = depth.substr(negative ? 1 : 0);
    if (digits.empty() || digits.size() > 9 || digits.find_first_not_of("0123456789") != std::string_view::npos)
      return false;
    record.Depth = std::stoi(std::string(digits)) * (negative ? -1 : 1);
    const size_t pageEnd = std::min(text.find(FieldSeparator, pageStart + 1), text.size());
    if (!Unescape(text.substr(pageStart + 1, pageEnd - pageStart - 1), record.URL))
      return false;
    const std::string_view fields = text.substr(pageEnd);
    // A page to be downloaded again has no links; a page kept has a list, perhaps empty.
    record.HasLinks = record.Depth >= 0;
    if (!record.HasLinks)
      return fields.empty();
    return !links || ReadCompactLinks(fields, record.URL, *links);
  }
  const nlohmann::json value = nlohmann::json::parse(text, nullptr, false);
  if (!value.is_object() || !value.contains("u") || !value["u"].is_string() || !value.contains("d") || !value["d"].is_number_integer())
    return false;
  record.URL = value["u"].get<std::string>();
  record.Depth = value["d"].get<int32_t>();
  record.HasLinks = value.contains("l") && value["l"].is_array();
  return !links || !record.HasLinks || ReadJSONLinks(value["l"], record.URL, *links);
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

size_t TPageLinkStore::TEntryTable::Slot(uint64_t key) const {
  const size_t mask = FSlots.size() - 1;
  size_t at = Home(key);
  while (FSlots[at].Entry.Depth != Empty && FSlots[at].Key != key)
    at = (at + 1) & mask;
  return at;
}

TPageLinkStore::TEntry* TPageLinkStore::TEntryTable::Find(uint64_t key) {
  if (FSlots.empty())
    return nullptr;
  TSlot& slot = FSlots[Slot(key)];
  return slot.Entry.Depth == Empty ? nullptr : &slot.Entry;
}

std::pair<TPageLinkStore::TEntry*, bool> TPageLinkStore::TEntryTable::Insert(uint64_t key, const TEntry& entry) {
  if (FUsed + 1 > FSlots.size() / 4 * 3)
    Reserve(FUsed + 1);
  TSlot& slot = FSlots[Slot(key)];
  if (slot.Entry.Depth != Empty)
    return {&slot.Entry, false};
  slot = TSlot{key, entry};
  ++FUsed;
  return {&slot.Entry, true};
}

void TPageLinkStore::TEntryTable::Erase(uint64_t key) {
  if (FSlots.empty())
    return;
  const size_t mask = FSlots.size() - 1;
  size_t hole = Slot(key);
  if (FSlots[hole].Entry.Depth == Empty)
    return;
  --FUsed;
  // The entries after the hole that would have gone there move back into it, so that no probe ends early.
  for (size_t next = (hole + 1) & mask; FSlots[next].Entry.Depth != Empty; next = (next + 1) & mask) {
    if (((next - Home(FSlots[next].Key)) & mask) >= ((next - hole) & mask)) {
      FSlots[hole] = FSlots[next];
      hole = next;
    }
  }
  FSlots[hole].Entry.Depth = Empty;
}

void TPageLinkStore::TEntryTable::Clear() {
  FSlots.clear();
  FSlots.shrink_to_fit();
  FUsed = 0;
}

void TPageLinkStore::TEntryTable::Reserve(size_t count) {
  size_t size = 16;
  while (size / 4 * 3 < count)
    size *= 2;
  if (size <= FSlots.size())
    return;
  std::vector<TSlot> old(size, TSlot{0, TEntry{-1, Empty}});
  old.swap(FSlots);
  for (const TSlot& slot : old)
    if (slot.Entry.Depth != Empty)
      FSlots[Slot(slot.Key)] = slot;
}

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
  FEntries.Clear();
  FWaiting.clear();
  FAskedFor.clear();
  FAskAgain.clear();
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
    FEntries.Clear();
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
  if (depth == -1) {
    if (FEntries.Find(key)) {
      FEntries.Erase(key);
      --FStored;
    }
  } else if (depth >= 0 && FEntries.Insert(key, TEntry{static_cast<int64_t>(offset), depth}).second) {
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
  // The table gets room for an entry each at once.
  if (const off_t indexSize = ::lseek(FIndex, 0, SEEK_END); indexSize > 0)
    FEntries.Reserve(static_cast<size_t>(indexSize) / IndexEntrySize);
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
    TRecord record;
    TIndexEntry entry{0, static_cast<uint32_t>(length), NoRecord};
    if (!ParseLine(line, record, nullptr)) {
      ++bad;
    } else if (record.Depth < 0 || record.HasLinks) {
      entry.Key = KeyOf(record.URL);
      entry.Depth = EntryDepth(std::max(record.Depth, -1));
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
  TRecord record;
  std::vector<TStoredLink> read;
  if (!ParseLine(line, record, &read) || !record.HasLinks || !TUnicodeCase::SameText(record.URL, url))
    return false;
  if (links)
    *links = std::move(read);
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
  const auto [found, added] = FEntries.Insert(key, TEntry{-1, depth});
  if (added)
    return TClaim::Download;
  TEntry& entry = *found;
  if (entry.Offset < 0 && !FAskAgain.empty() && FAskAgain.erase(key)) {
    entry = TEntry{-1, std::min(entry.Depth, depth)};
    return TClaim::Download;
  }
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
  TEntry* const found = FEntries.Find(key);
  if (!linkList) {
    // Nothing to keep: the page is no longer in flight.
    if (found && found->Offset < 0)
      FEntries.Erase(key);
    return;
  }
  if (found && found->Offset >= 0)
    return; // kept already
  const TEntry entry{static_cast<int64_t>(FWritten + FBuffer.size()), depth, true};
  std::string line;
  AppendLine(line, PageRecord(url, depth, linkList));
  Append(key, depth, line);
  if (found)
    *found = entry;
  else
    FEntries.Insert(key, entry);
  ++FStored;
}

void TPageLinkStore::Forget(const std::string& url) {
  std::lock_guard<std::mutex> guard(FLock);
  if (FFile < 0)
    return;
  const uint64_t key = KeyOf(url);
  const TEntry* const found = FEntries.Find(key);
  if (!found)
    return;
  if (found->Offset >= 0) {
    --FStored;
    std::string line;
    AppendLine(line, PageRecord(url, -1, nullptr));
    Append(key, -1, line);
  }
  FEntries.Erase(key);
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
  const auto [found, added] = FEntries.Insert(key, TEntry{-1, depth});
  if (!added && found->Offset < 0 && depth < found->Depth)
    found->Depth = depth;
}

void TPageLinkStore::Hop(const std::string& url, const std::string& target) {
  const auto isTarget = [&](const std::string& address) { return TUnicodeCase::SameText(address, target); };
  std::lock_guard<std::mutex> guard(FLock);
  if (FFile < 0)
    return;
  const uint64_t targetKey = KeyOf(target);
  bool loop = isTarget(url);
  // The chain so far goes with its last hop.
  std::vector<std::string> asked;
  if (!loop)
    if (const auto earlier = FAskedFor.find(KeyOf(url)); earlier != FAskedFor.end()) {
      asked = std::move(earlier->second.Asked);
      FAskedFor.erase(earlier);
    }
  if (!loop)
    asked.push_back(url);
  const auto back = std::find_if(asked.begin(), asked.end(), isTarget);
  if (back != asked.end()) {
    loop = true;
    asked.erase(back);
  }
  if (loop)
    FAskAgain.insert(targetKey);
  if (asked.empty())
    return;
  TRedirect& redirect = FAskedFor[targetKey];
  redirect.Final = target;
  for (std::string& address : asked) {
    const auto same = [&](const std::string& other) { return TUnicodeCase::SameText(other, address); };
    if (std::none_of(redirect.Asked.begin(), redirect.Asked.end(), same))
      redirect.Asked.push_back(std::move(address));
  }
}

std::vector<std::string> TPageLinkStore::KeepAskedAsKnown(const std::string& url, int32_t depth) {
  std::lock_guard<std::mutex> guard(FLock);
  if (FAskedFor.empty() || FFile < 0)
    return {};
  const uint64_t key = KeyOf(url);
  const auto found = FAskedFor.find(key);
  const TEntry* const entry = FEntries.Find(key);
  if (found == FAskedFor.end() || !entry || entry->Offset < 0)
    return {};
  std::vector<std::string> asked = std::move(found->second.Asked);
  FAskedFor.erase(found);
  std::vector<TStoredLink> links;
  bool read = false;
  try {
    read = ReadRecord(entry->Offset, url, &links);
  } catch (const std::exception& e) {
    QoroLogWrapper::Error(std::string("The stored links of a page could not be read: ") + e.what());
  }
  for (const std::string& address : asked) {
    const uint64_t askedKey = KeyOf(address);
    TEntry* const own = FEntries.Find(askedKey);
    if (own && own->Offset >= 0)
      continue; // kept already
    if (!read) {
      // Without the links the address is asked for again when it is met again.
      if (own)
        FEntries.Erase(askedKey);
      continue;
    }
    const TEntry kept{static_cast<int64_t>(FWritten + FBuffer.size()), depth, true};
    std::string line;
    const std::string list = LinkList(links, address);
    AppendLine(line, PageRecord(address, depth, &list));
    Append(askedKey, depth, line);
    if (own)
      *own = kept;
    else
      FEntries.Insert(askedKey, kept);
    ++FStored;
  }
  if (!read)
    return {};
  return asked;
}

void TPageLinkStore::Failed(const std::string& url) {
  std::lock_guard<std::mutex> guard(FLock);
  const uint64_t key = KeyOf(url);
  std::vector<uint64_t> keys{key};
  if (const auto found = FAskedFor.find(key); found != FAskedFor.end()) {
    for (const std::string& asked : found->second.Asked)
      keys.push_back(KeyOf(asked));
    FAskedFor.erase(found);
  }
  for (const uint64_t failed : keys) {
    FWaiting.erase(failed);
    TEntry* const entry = FEntries.Find(failed);
    if (entry && entry->Offset < 0)
      entry->Failed = true;
  }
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
  TEntry* const entry = FEntries.Find(key);
  if (!entry || entry->Offset < 0)
    return false;
  bool read = false;
  try {
    read = ReadRecord(entry->Offset, url, &links);
  } catch (const std::exception& e) {
    QoroLogWrapper::Error(std::string("The links of a page just analysed could not be read back: ") + e.what());
  }
  if (!read) {
    // Its record is lost: the URL is queued again by the next stop and the page downloaded then.
    QoroLogWrapper::Error("The links of " + url + " could not be handed on at depth " + std::to_string(waiting->second->Depth() + 1));
    return false;
  }
  entry->Checked = true;
  met = waiting->second->CreateClone();
  return true;
}

void TPageLinkStore::Handed(const std::string& url, int32_t depth) {
  std::lock_guard<std::mutex> guard(FLock);
  const auto found = FWaiting.find(KeyOf(url));
  if (found != FWaiting.end() && found->second->Depth() >= depth)
    FWaiting.erase(found);
}

bool TPageLinkStore::HandOnWaiting(const std::string& url, const std::function<void(std::vector<std::unique_ptr<TURL>>&&)>& output) {
  std::unique_ptr<TURL> met;
  std::vector<TStoredLink> links;
  if (!Waiting(url, met, links))
    return false;
  output(LinksBelow(std::move(links), *met));
  // Only now: a checkpoint meanwhile finds the record waiting, or its links queued.
  Handed(url, met->Depth());
  return true;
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
  const auto [found, added] = FEntries.Insert(KeyOf(url), TEntry{-1, depth});
  if (!added && found->Offset < 0 && depth < found->Depth)
    found->Depth = depth;
}

namespace {

// The shared-prefix form of a list of links (see the header), each given as its address and text.
template <class TLinks, class TFields> std::string SharedLinkList(const TLinks& links, std::string_view page, TFields fields) {
  std::string list;
  std::string_view address = page, text;
  for (const auto& link : links) {
    const auto [linkAddress, linkText] = fields(link);
    if (!linkAddress)
      continue;
    AppendShared(list, address, *linkAddress);
    AppendShared(list, text, *linkText);
    address = *linkAddress;
    text = *linkText;
  }
  return list;
}

} // namespace

std::string TPageLinkStore::LinkList(const std::vector<std::unique_ptr<TURL>>& links, std::string_view page) {
  return SharedLinkList(links, page, [](const std::unique_ptr<TURL>& link) {
    return link ? std::pair(&link->URL(), &link->Text()) : std::pair<const std::string*, const std::string*>(nullptr, nullptr);
  });
}

std::string TPageLinkStore::LinkList(const std::vector<TStoredLink>& links, std::string_view page) {
  return SharedLinkList(links, page, [](const TStoredLink& link) { return std::pair(&link.URL, &link.Text); });
}

std::vector<std::unique_ptr<TURL>> TPageLinkStore::LinksBelow(std::vector<TStoredLink>&& links, const TURL& met) {
  std::vector<std::unique_ptr<TURL>> urls;
  urls.reserve(links.size());
  for (TStoredLink& link : links)
    urls.push_back(std::make_unique<TURL>(std::move(link.URL), std::move(link.Text), met.Source(), met.Depth() + 1));
  return urls;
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
    TRecord record;
    if (!ParseLine(line, record, nullptr) || KeyOf(record.URL) != probe.Key)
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
