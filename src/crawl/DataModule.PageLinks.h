#pragma once
// The links of the pages a crawl task has downloaded, kept so that a page met again at a smaller depth has
// its links queued again at that depth instead of being downloaded again.
//
// In memory the store holds, per page, a 64-bit hash of its address (case ignored), the depth it was
// analysed at and where its record starts in the data file; the links themselves are only on disk. The data
// file, "PageLinks.cache" in the task folder, is only ever appended to, one record a line:
//
//   {"u":address,"d":depth,"l":[[link,text],...]}<TAB>checksum      the page analysed at depth, its links
//   {"u":address,"d":-1}<TAB>checksum                              the page is to be downloaded again
//
// (the checksum: 16 hexadecimal digits of a hash of the text before the tab; each line ends in CR LF). How
// much of it belongs to the task's committed state is in "PageLinksLength.cache", one decimal number, which
// is staged and replaced with the task's other cache files as one set (a checkpoint, a stop). A start reads
// the data file up to that length and cuts off the rest: what was appended after the last commit belongs to
// pages that the committed queues still hold. A record that does not read back (a damaged line, another
// address, a missing file) is taken as absent, and its page is downloaded again.
//
// A page met again after its download has its links handed on one level below the depth it is met at, also
// when that is not smaller than before (the key sets drop the links queued already): so a crawl whose
// queues were lost (a damaged queue file, started again from its start URLs) walks the pages it has
// downloaded without downloading them, and reaches what was still to be downloaded.
//
// Pages at the analyser's maximum depth have no links followed and are not kept: met again at a smaller
// depth, such a page is downloaded again (the depth order of the queues makes that rare, and a crawl's
// deepest level is its largest: keeping the links of all of it would cost a link extraction and about a
// kilobyte of disk a page for nothing in nearly every case).
#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <unordered_map>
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

  // What a download worker does with a URL.
  enum class TClaim {
    Download, // fetch the page
    Skip,     // the page is being fetched at this depth or a smaller one, or fetched and met at the maximum
              // depth: nothing to do
    Replay    // the page was fetched before: hand on its links (given) one level deeper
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
  // The analyser is done with the page url of depth: linkList is the text LinkList made of the links it
  // handed on (called after handing them on), nullptr when it followed none because the page is at the
  // maximum depth or the links could not be taken.
  void PageAnalysed(const std::string& url, int32_t depth, const std::string* linkList);
  // The page is to be downloaded again, also after a restart (its results could not be written).
  void Forget(const std::string& url);
  // The record text of links.
  static std::string LinkList(const std::vector<std::unique_ptr<TURL>>& links);

  // The bytes of the data file written so far (what is buffered is written first). A checkpoint reads it
  // while the loop is held still.
  uint64_t WrittenLength();
  // The same with the checksum of those bytes (after Open: the committed part it read and kept), for the
  // task's manifest.
  TCacheFileSum Written();
  // Makes the data file durable and stages the length file with length for a set commit (see
  // CommitCacheFileSet). Throws std::runtime_error.
  void StageLength(uint64_t length);
  std::string LengthFile() const { return FFolder + LengthFileName; }
  std::string DataFile() const { return FFolder + DataFileName; }

  // True once Open succeeded.
  bool IsOpen() const;
  // Pages kept with their links.
  size_t Count() const;

private:
  struct TEntry {
    int64_t Offset; // the record in the data file; -1 while the page is being fetched
    int32_t Depth;
  };
  static uint64_t KeyOf(std::string_view url);
  // Under FLock.
  void Append(std::string_view record);
  void Flush();
  bool ReadLinks(int64_t offset, const std::string& url, std::vector<TStoredLink>& links);
  void Load(uint64_t committed, const std::atomic<bool>* cancel);
  void Close();

  const std::string FFolder;
  mutable std::mutex FLock;
  std::unordered_map<uint64_t, TEntry> FEntries;
  size_t FStored = 0;
  int32_t FMaxDepth = 1;
  int FFile = -1;
  uint64_t FWritten = 0; // bytes in the file
  TStreamSum FSum;       // of those bytes
  std::string FBuffer;   // appended after them
};
