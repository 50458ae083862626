#pragma once
// The links of the pages a crawl task has downloaded, kept so that a page met again at a smaller depth has
// its links queued again at that depth instead of being downloaded again; met while it is still being
// fetched or analysed, the URL record waits here (in memory) until its links are known.
//
// In memory the store holds, per page, a 64-bit hash of its address (case ignored), the depth it was
// analysed at and where its record starts in the data file; the links themselves are only on disk. The data
// file, "PageLinks.cache" in the task folder, is only ever appended to, one record a line:
//
//   ~depth<SEP>address{<SEP>link<SEP>text}<TAB>checksum       the page analysed at depth, its links
//   ~-1<SEP>address<TAB>checksum                              the page is to be downloaded again
//
// (<SEP> is the byte 0x01; a link's address is written as one byte, 0x20 plus the count of the bytes it
// shares with the address before it (the page's for the first link, at most 223), and the rest of it; a
// link's text likewise after the text before it. A byte below 0x20 in an address or text is written as 0x10
// and the byte plus 0x40. The checksum: 8 hexadecimal digits of a hash of the text before the tab. Records
// of older versions are JSON objects, {"u":address,"d":depth,"l":[[link,text],...]}, whose links to the
// page's own scheme, host and port are written from the "/" on, with a checksum of 8 or 16 digits; they
// still read back. Each line ends in CR LF.) How much of it belongs to the task's committed state is in
// "PageLinksLength.cache", one decimal number, which is staged and replaced with the task's other cache
// files as one set (a checkpoint, a stop). A
// start takes the data file up to that length and cuts off the rest: what was appended after the last commit
// belongs to pages that the committed queues still hold. A record that does not read back (a damaged line,
// another address, a missing file) is taken as absent, and its page is downloaded again.
//
// So that a start reads what it keeps in memory and not every link, each line of the data file has an entry
// in "PageLinksIndex.cache", appended with it: 16 bytes in the machine's byte order, the key (the 64-bit
// hash), the line's length (32 bits), the depth (16 bits; -1 for a page to be downloaded again, -2 for a line
// that is no record) and a 16-bit check of the first 14. A line starts where the line of the entry before
// ends. A start takes the entries as long as they are whole and their lines end within the committed length,
// reads the data file only past the last of them (a task from before the index, a damaged index) and adds
// their entries. A record is read, and checked, when its page is met again.
#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <unordered_set>
#include <utility>
#include <vector>

#include "DataModule.DataCache.Storage.h"
#include "DataModule.Types.h"

struct TStoredLink {
  std::string URL;
  std::string Text;
};

class TPageLinkStore {
public:
  static constexpr const char* DataFileName = "PageLinks.cache";
  static constexpr const char* LengthFileName = "PageLinksLength.cache";
  static constexpr const char* IndexFileName = "PageLinksIndex.cache";

  // What a download worker does with a URL.
  enum class TClaim {
    Download, // fetch the page
    Skip,     // the page is being fetched at this depth or a smaller one, or fetched and met at the maximum
              // depth: nothing to do
    Replay,   // the page was fetched before: hand on its links (given) one level deeper
    Wait      // the page is being fetched or analysed at a greater depth: the store keeps the URL record, and
              // its analyser hands the links on one level below this depth once they are known (see Waiting)
  };

  // folder: the task folder, ending with "/".
  explicit TPageLinkStore(std::string folder);
  ~TPageLinkStore();
  TPageLinkStore(const TPageLinkStore&) = delete;
  TPageLinkStore& operator=(const TPageLinkStore&) = delete;

  // At every start, after an interrupted set commit was finished or undone: reads the committed part of the
  // data file, cuts off the rest and forgets every page in flight. A file that cannot be opened or read
  // throws std::runtime_error. Once cancel is set, the reading ends with TCacheLoadCancelled, the store
  // stays closed and the file as it was.
  void Open(const std::atomic<bool>* cancel = nullptr);
  // Links are followed only from pages of smaller depth (the analyser's maximum depth).
  void SetMaxDepth(int32_t depth);

  // A worker is about to download url at depth. Download marks the page as being fetched at that depth.
  TClaim Claim(const std::string& url, int32_t depth, std::vector<TStoredLink>& links);
  // The same for a URL record, which the store keeps when the claim is Wait.
  TClaim Claim(const TURL& met, std::vector<TStoredLink>& links);
  // The page asked for as url came from finalURL (a redirect): it is being fetched under that address too,
  // and once analysed it is kept under both (see TakeAskedFor).
  void Redirected(const std::string& url, const std::string& finalURL, int32_t depth);
  // The address url answered with a redirect to target, which is asked for as a page of its own: once
  // target's page is kept, url (and the addresses that redirected to url) are kept with it, as asked for
  // under another address (see TakeAskedFor). A target that is url or an address that redirected to url
  // (the chain comes back, a cookie set on the way may change the answer) is asked for again: its next
  // claim is Download.
  void Hop(const std::string& url, const std::string& target);
  // After a claim of url that found its page fetched before (Replay, or Skip at the maximum depth): the
  // addresses that redirected to it are kept at depth with its links now. Gives those addresses (for
  // Waiting); none while the page is in flight or unknown.
  std::vector<std::string> KeepAskedAsKnown(const std::string& url, int32_t depth);
  // The download of url failed: the URL records that waited for its links are dropped, and a record at a
  // smaller depth downloads it again. So with the addresses that redirected to it.
  void Failed(const std::string& url);
  // For the analyser of the page finalURL, before it hands on the page's links: the addresses it was asked
  // for under another address. Each is to be kept as a page of its own (PageAnalysed), with the same links.
  std::vector<std::string> TakeAskedFor(const std::string& finalURL);
  // After PageAnalysed: the nearest URL record of url that waited for its links, and those links (which go
  // on one level below its depth); false when none waits. The record waits until Handed.
  bool Waiting(const std::string& url, std::unique_ptr<TURL>& met, std::vector<TStoredLink>& links);
  // The links of the record of url that waited at depth were handed on.
  void Handed(const std::string& url, int32_t depth);
  // Waiting, then the links as URL records one level below the waiting record's depth to output, then
  // Handed; false when none waits.
  bool HandOnWaiting(const std::string& url, const std::function<void(std::vector<std::unique_ptr<TURL>>&&)>& output);
  // The URL records waiting for a page in flight: a stop queues them again (Take) and a checkpoint writes
  // them as queued (Copy). Taken after the queues they could come from, before the original-URL cache they
  // go to lets go of the links. A record of an address that redirected to a page not analysed yet names that
  // page's final address (which the pages queued at a start are marked under).
  std::vector<std::unique_ptr<TURL>> TakeWaiting();
  std::vector<std::unique_ptr<TURL>> CopyWaiting();
  // The same renaming for URL records a stop or a checkpoint writes as queued.
  void NameAsAnalysed(std::vector<std::unique_ptr<TURL>>& urls);
  // At a start, for each page queued for analysis: it is in flight at its depth (so a URL of it met at a
  // smaller depth waits for it instead of downloading it again).
  void MarkInFlight(const std::string& url, int32_t depth);
  // The analyser is done with the page url of depth: linkList is the text LinkList made of the links it
  // handed on (called after handing them on) or, at the maximum depth, would have handed on; nullptr when
  // the page is not to be kept.
  void PageAnalysed(const std::string& url, int32_t depth, const std::string* linkList);
  // The page is to be downloaded again, also after a restart (its results could not be written).
  void Forget(const std::string& url);
  // The record text of the links of page (the page the record is written for: the first link is written
  // after its address). An empty text is a list of no links.
  static std::string LinkList(const std::vector<std::unique_ptr<TURL>>& links, std::string_view page);
  static std::string LinkList(const std::vector<TStoredLink>& links, std::string_view page);
  // Stored links as URL records one level below met, with met's origin.
  static std::vector<std::unique_ptr<TURL>> LinksBelow(std::vector<TStoredLink>&& links, const TURL& met);

  // The bytes of the data file written so far (what is buffered is written first). A checkpoint reads it
  // while the loop is held still.
  uint64_t WrittenLength();
  // The same with the checksum of the index entries of those bytes, for the task's manifest: it tells the
  // task's own set from another's at a start that reads the index only. The records themselves are each
  // checked when their page is met again.
  TCacheFileSum Written();
  // After Open: the first and the last record the index names read back as the records of its keys (a data
  // file swapped for another or overwritten under a sound index does not).
  bool RecordsAgreeWithIndex();
  // Makes the data file durable and stages the length file with length for a set commit (see
  // CommitCacheFileSet). Throws std::runtime_error.
  void StageLength(uint64_t length);
  std::string LengthFile() const { return FFolder + LengthFileName; }
  std::string DataFile() const { return FFolder + DataFileName; }
  std::string IndexFile() const { return FFolder + IndexFileName; }

  // True once Open succeeded.
  bool IsOpen() const;
  // Pages kept with their links.
  size_t Count() const;

private:
  struct TEntry {
    int64_t Offset; // the record in the data file; -1 while the page is being fetched
    int32_t Depth;
    bool Checked = false; // the record was read back
    bool Failed = false;  // in flight, its download failed
  };
  // The entries by key: open addressing with linear probing, the entries in the slots (a start fills it
  // with one entry a page, sized from the index up front).
  class TEntryTable {
  public:
    TEntry* Find(uint64_t key);
    // The entry of key, and whether it was added (as entry) now.
    std::pair<TEntry*, bool> Insert(uint64_t key, const TEntry& entry);
    void Erase(uint64_t key);
    void Clear();
    // Room for count entries at most three quarters full.
    void Reserve(size_t count);

  private:
    static constexpr int32_t Empty = INT32_MIN; // the depth of an empty slot
    struct TSlot {
      uint64_t Key;
      TEntry Entry;
    };
    size_t Home(uint64_t key) const { return static_cast<size_t>((key * 0x9E3779B97F4A7C15ull) >> 32) & (FSlots.size() - 1); }
    // The slot of key, or the empty one where it would go. The table is not empty.
    size_t Slot(uint64_t key) const;
    std::vector<TSlot> FSlots; // a power of two of them, or none
    size_t FUsed = 0;
  };
  static uint64_t KeyOf(std::string_view url);
  // Under FLock.
  void Append(uint64_t key, int32_t depth, std::string_view line);
  void Flush();
  // The record at offset, when it reads back as the record of url (with its links when links is given).
  bool ReadRecord(int64_t offset, const std::string& url, std::vector<TStoredLink>* links);
  // The line at offset without its break; false when it does not end within the file.
  bool ReadLine(uint64_t offset, std::string& line);
  void Load(uint64_t committed, const std::atomic<bool>* cancel);
  // A record of the data file, from the index or from the file itself.
  void Apply(uint64_t key, int32_t depth, uint64_t offset);
  void Close();

  const std::string FFolder;
  mutable std::mutex FLock;
  TEntryTable FEntries;
  // Of pages in flight: the nearest URL record met while the page was fetched or analysed at a greater depth,
  // and the addresses a page was asked for under before a redirect (by the key of its final address).
  std::unordered_map<uint64_t, std::unique_ptr<TURL>> FWaiting;
  struct TRedirect {
    std::string Final;
    std::vector<std::string> Asked;
  };
  std::unordered_map<uint64_t, TRedirect> FAskedFor;
  // Addresses a chain of redirects came back to, to be asked for again.
  std::unordered_set<uint64_t> FAskAgain;
  // The waiting records, each under the address its page is analysed under (a record of an address asked
  // for goes to the final one while that page is still to be analysed: a start knows it under that one).
  std::vector<std::unique_ptr<TURL>> WaitingRecords(bool take);
  // Under FLock.
  void RenameAsked(std::vector<std::unique_ptr<TURL>>& urls) const;
  size_t FStored = 0;
  int32_t FMaxDepth = 1;
  int FFile = -1;
  uint64_t FWritten = 0; // bytes in the file
  std::string FBuffer;   // appended after them
  int FIndex = -1;
  uint64_t FIndexWritten = 0;
  std::string FIndexBuffer;
  TStreamSum FIndexSum; // of the FIndexWritten bytes of the index
  struct TProbe {
    uint64_t Offset;
    uint64_t Key;
  };
  std::vector<TProbe> FProbes; // the first and the last record the index named at Open
};
