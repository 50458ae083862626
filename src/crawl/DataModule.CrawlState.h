#pragma once
// The crawl state of one task in its folder: the queue and key files of its three caches and the links of
// the pages it downloaded, written as one set. Every commit stages the files, then a manifest
// ("CacheSet.manifest") that names the task and each file's length and checksum, and puts them in place
// together, so a kill at any moment leaves the whole old set or the whole new one. A start checks what it
// finds against the manifest: a missing, foreign or changed file is damage like a torn one. A damaged queue
// set is kept aside as "<name>.damaged" and dropped (the task crawls again from its start); damaged page
// links are kept aside and started afresh (their pages are downloaded again, no result is lost).
#include <atomic>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "DataModule.CacheDamage.h"
#include "DataModule.DataCache.h"
#include "DataModule.PageLinks.h"
#include "DataModule.Types.h"

template <class T> using TRecordParts = std::vector<const std::vector<std::unique_ptr<T>>*>;

// What a checkpoint writes instead of the caches' own queues: copies taken while the loop was held still.
struct TCrawlStateCopy {
  TRecordParts<TURL> OriginalURLs;
  size_t OriginalURLKeys = 0;
  TRecordParts<TURL> URLs;
  size_t URLKeys = 0;
  TRecordParts<THTMLPage> Pages;
  size_t PageKeys = 0;
  // What the page links' data file holds of the set.
  TCacheFileSum Links;
};

// What a start found wrong with the state in the folder.
struct TCrawlStateDamage {
  // The queues and key sets: when any is named, the whole set was dropped and the task crawls again from
  // its start.
  TCacheDamages Queue;
  // The copies kept aside of the set dropped, each once ("URLData.cache.damaged"; names without folder).
  std::vector<std::string> QueueKept;
  // The page links: kept aside and started afresh; the queues stand.
  TCacheDamages PageLinks;
  std::vector<std::string> PageLinksKept;
  // The task had begun, and no file of its queue set was there at all: nothing could be kept aside.
  bool Gone = false;
};

class TCrawlState {
public:
  // taskPath ends with "/".
  TCrawlState(std::string taskPath, std::shared_ptr<TDataCache<TURL>> originalURLs, std::shared_ptr<TDataCache<TURL>> urls,
              std::shared_ptr<TDataCache<THTMLPage>> pages, std::shared_ptr<TPageLinkStore> pageLinks);
  TCrawlState(const TCrawlState&) = delete;
  TCrawlState& operator=(const TCrawlState&) = delete;

  // The files of the set, in save order: the five queue and key files, the page links' length, and the
  // manifest last.
  std::vector<std::string> FileNames() const;
  // The task the manifest names: the task folder's own name.
  std::string TaskName() const;

  // At a start, before the stages run: finishes or undoes a commit a kill interrupted, checks the set
  // against its manifest, loads the three caches and opens the page links. A damaged queue set leaves the
  // caches empty, queues and key sets; damaged page links are started afresh. A set without its manifest
  // is checked for the files every save writes: one missing is damage once the task has begun (begun: its
  // source fed it or it found results; any file of the set there says so too), and a set with every such
  // file is read as it is (a folder of an older version). A folder that holds no sound set afterwards (none
  // was there, or it was dropped) gets the empty set committed at once, so that whatever the task does from
  // here on is a set's. Each damaged file is kept aside once. Throws TCacheLoadCancelled once cancel is set
  // (the caches are then empty and the files as they were), and the file system's error when the folder
  // cannot be read.
  TCrawlStateDamage Load(const std::atomic<bool>* cancel, bool begun);
  // What the last Load found.
  TCrawlStateDamage LastDamage() const;

  // Commits what the caches hold (a stop): on success the records written leave the caches. Every file is
  // tried; false with the failures in errors when the set was not replaced (the records stay in memory).
  bool CommitQueued(TSaveErrors& errors);
  // Commits a checkpoint's copies; beforeCommit runs just before the set is put in place (and may throw:
  // nothing is then committed). False with the failures in errors when the set was not replaced.
  bool CommitCopy(const TCrawlStateCopy& copy, const std::function<void()>& beforeCommit, TSaveErrors& errors);

  // True when a queue file of the folder holds a record (or damage), as the next start would read it.
  bool HasQueuedRecords() const;
  // True when the next start would find the queue set damaged by what it can tell without reading the files:
  // a manifest that is not the program's or is another task's, a file it names missing or of another
  // length, or (without a manifest) a file every save writes missing once the task has begun.
  bool LooksDamaged(bool begun) const;

private:
  // Stages the page links' length file and the manifest after the caches' files, then puts the set in
  // place; the staged files are removed when anything failed.
  bool CommitStaged(std::vector<std::string>& staged, const TCacheFileSum& links, const std::function<void()>& beforeCommit,
                    TSaveErrors& errors);
  void StagePageLinks(uint64_t length, std::vector<std::string>& staged, TSaveErrors& errors);
  // Stages the manifest of the set about to be committed: each file as staged, or as it stands when it was
  // not; links: what the page links' data file holds of the set.
  void StageManifest(const TCacheFileSum& links, std::vector<std::string>& staged, TSaveErrors& errors);
  // The five queue and key files.
  std::vector<std::string> QueueFileNames() const;
  // Sets what each file of the set is checked against. Returns the damage of the set as a whole: a
  // manifest that is not the program's, or another task's.
  TCacheDamages ExpectCommittedSet(TCacheSetManifest& manifest, bool& checked);
  // Without a manifest: each file every save writes that is missing, once the task has begun.
  TCacheDamages MissingWithoutManifest(bool begun) const;
  // Keeps aside every file of a set dropped as a whole, but those already kept.
  void KeepDroppedSet(const TCacheDamages& alreadyKept, const std::atomic<bool>* cancel, std::vector<std::string>& kept);
  // Opens the page links, checked against the manifest; when they differ (or the set as a whole is
  // damaged) they are started afresh.
  TCacheDamages OpenPageLinks(const TCacheSetManifest& manifest, bool checked, bool setDamaged, const std::atomic<bool>* cancel,
                              std::vector<std::string>& kept);
  // Keeps fileName aside (see KeepDamagedCopy); adds the copy's name to kept.
  void Keep(const std::string& fileName, const std::atomic<bool>* cancel, std::vector<std::string>& kept);

  const std::string FTaskPath;
  const std::shared_ptr<TDataCache<TURL>> FOriginalURLs;
  const std::shared_ptr<TDataCache<TURL>> FURLs;
  const std::shared_ptr<TDataCache<THTMLPage>> FPages;
  const std::shared_ptr<TPageLinkStore> FPageLinks;
  mutable std::mutex FLock;
  TCrawlStateDamage FLastDamage; // under FLock
};
