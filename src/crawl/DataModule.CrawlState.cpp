#include "DataModule.CrawlState.h"

#include <algorithm>
#include <filesystem>
#include <unistd.h>

#include "Project.Log.h"
#include "Utils.IO.h"

TCrawlState::TCrawlState(std::string taskPath, std::shared_ptr<TDataCache<TURL>> originalURLs, std::shared_ptr<TDataCache<TURL>> urls,
                         std::shared_ptr<TDataCache<THTMLPage>> pages, std::shared_ptr<TPageLinkStore> pageLinks)
    : FTaskPath(std::move(taskPath)), FOriginalURLs(std::move(originalURLs)), FURLs(std::move(urls)), FPages(std::move(pages)),
      FPageLinks(std::move(pageLinks)) {}

std::vector<std::string> TCrawlState::FileNames() const {
  std::vector<std::string> names = QueueFileNames();
  names.push_back(FPageLinks->LengthFile());
  names.push_back(TQoroPath::DirAddSlash(FTaskPath) + CacheSetManifestName);
  return names;
}

std::string TCrawlState::TaskName() const {
  std::string path = FTaskPath;
  while (path.size() > 1 && path.back() == '/')
    path.pop_back();
  return std::filesystem::path(path).filename().string();
}

TCrawlStateDamage TCrawlState::LastDamage() const {
  std::lock_guard<std::mutex> guard(FLock);
  return FLastDamage;
}

// ---- Commit --------------------------------------------------------------------------------------------

void TCrawlState::StagePageLinks(uint64_t length, std::vector<std::string>& staged, TSaveErrors& errors) {
  // Never opened (no successful start in this process): the length in the folder stands.
  if (!FPageLinks->IsOpen())
    return;
  try {
    FPageLinks->StageLength(length);
    staged.push_back(FPageLinks->LengthFile());
  } catch (const std::exception&) {
    errors.push_back(std::current_exception());
  }
}

void TCrawlState::StageManifest(const TCacheFileSum& links, std::vector<std::string>& staged, TSaveErrors& errors) {
  try {
    TCacheSetManifest manifest;
    manifest.Task = TaskName();
    for (const std::string& name : FileNames()) {
      const std::string base = std::filesystem::path(name).filename().string();
      if (base == CacheSetManifestName)
        continue;
      TCacheFileSum sum;
      const bool isStaged = std::find(staged.begin(), staged.end(), name) != staged.end();
      // A file this commit does not replace stands as it is.
      if ((isStaged && TakeStagedSum(name, sum)) || (!isStaged && SumOfFile(name, sum)))
        manifest.Files.emplace_back(base, sum);
    }
    if (FPageLinks->IsOpen())
      manifest.Files.emplace_back(TPageLinkStore::DataFileName, links);
    StageCacheSetManifest(FTaskPath, manifest, staged);
  } catch (const std::exception&) {
    errors.push_back(std::current_exception());
  }
}

bool TCrawlState::CommitStaged(std::vector<std::string>& staged, const TCacheFileSum& links, const std::function<void()>& beforeCommit,
                               TSaveErrors& errors) {
  StagePageLinks(links.Length, staged, errors);
  if (errors.empty() && !staged.empty())
    StageManifest(links, staged, errors);
  if (errors.empty() && !staged.empty()) {
    try {
      if (beforeCommit)
        beforeCommit();
      CommitCacheFileSet(FTaskPath, staged);
    } catch (const std::exception&) {
      errors.push_back(std::current_exception());
    }
  }
  if (!errors.empty() || staged.empty())
    for (const std::string& name : staged)
      ::unlink(TCacheFileWriter::TempName(name).c_str());
  return errors.empty();
}

bool TCrawlState::CommitQueued(TSaveErrors& errors) {
  try {
    // A commit that failed half way in this process is finished first, so its marker never names files
    // staged afresh below.
    RecoverCacheFileSet(FTaskPath, FileNames());
  } catch (const std::exception& e) {
    QoroLogWrapper::Error(FTaskPath + ": " + e.what());
  }
  std::vector<std::string> staged;
  for (const auto& cache : {FOriginalURLs, FURLs})
    for (auto& error : cache->StageSave(staged))
      errors.push_back(std::move(error));
  for (auto& error : FPages->StageSave(staged))
    errors.push_back(std::move(error));
  if (!CommitStaged(staged, FPageLinks->Written(), {}, errors))
    return false;
  for (const auto& cache : {FOriginalURLs, FURLs})
    cache->FinishSave();
  FPages->FinishSave();
  return true;
}

bool TCrawlState::CommitCopy(const TCrawlStateCopy& copy, const std::function<void()>& beforeCommit, TSaveErrors& errors) {
  try {
    RecoverCacheFileSet(FTaskPath, FileNames());
  } catch (const std::exception& e) {
    QoroLogWrapper::Error(FTaskPath + ": " + e.what());
  }
  std::vector<std::string> staged;
  for (auto& error : FOriginalURLs->StageCheckpoint(copy.OriginalURLs, copy.OriginalURLKeys, staged))
    errors.push_back(std::move(error));
  for (auto& error : FURLs->StageCheckpoint(copy.URLs, copy.URLKeys, staged))
    errors.push_back(std::move(error));
  for (auto& error : FPages->StageCheckpoint(copy.Pages, copy.PageKeys, staged))
    errors.push_back(std::move(error));
  return CommitStaged(staged, copy.Links, beforeCommit, errors);
}

bool TCrawlState::HasQueuedRecords() const {
  for (const auto& name : {FOriginalURLs->FileNames().front(), FURLs->FileNames().front(), FPages->FileNames().front()})
    if (CacheFileHasRecords(FTaskPath, name))
      return true;
  return false;
}

// ---- Load ----------------------------------------------------------------------------------------------

void TCrawlState::Keep(const std::string& fileName, const std::atomic<bool>* cancel, std::vector<std::string>& kept) {
  const std::string copy = KeepDamagedCopy(fileName, cancel);
  if (!copy.empty())
    kept.push_back(std::filesystem::path(copy).filename().string());
}

std::vector<std::string> TCrawlState::QueueFileNames() const {
  std::vector<std::string> names;
  for (const auto& cache : {FOriginalURLs, FURLs})
    for (auto& name : cache->FileNames())
      names.push_back(std::move(name));
  for (auto& name : FPages->FileNames())
    names.push_back(std::move(name));
  return names;
}

TCacheDamages TCrawlState::ExpectCommittedSet(TCacheSetManifest& manifest, bool& checked) {
  checked = false;
  TCacheDamages damage;
  try {
    checked = ReadCacheSetManifest(FTaskPath, manifest);
    if (checked && manifest.Task != TaskName()) {
      damage.push_back(TCacheDamage{CacheSetManifestName, TCacheFault::cfForeign, 0, "\"" + manifest.Task + "\""});
      checked = false;
    }
  } catch (const std::exception& e) {
    damage.push_back(TCacheDamage{CacheSetManifestName, TCacheFault::cfChanged, 0, e.what()});
  }
  for (const std::string& name : FileNames()) {
    const TCacheFileSum* sum = checked ? manifest.Find(std::filesystem::path(name).filename().string()) : nullptr;
    if (sum)
      ExpectCacheFile(name, *sum);
    else
      ExpectNothingOf(name);
  }
  return damage;
}

TCacheDamages TCrawlState::MissingWithoutManifest(bool begun) const {
  // Any file of the state says the task has begun, the page links' too, but for the empty files that opening
  // the page-link store makes before the first save (a kill inside that save leaves them alone).
  bool present = std::filesystem::exists(FPageLinks->LengthFile());
  for (const std::string& name : {FPageLinks->DataFile(), FPageLinks->IndexFile()}) {
    std::error_code error;
    const auto size = std::filesystem::file_size(name, error);
    present = present || (!error && size > 0);
  }
  TCacheDamages missing;
  for (const std::string& name : QueueFileNames()) {
    if (std::filesystem::exists(name))
      present = true;
    else
      missing.push_back(TCacheDamage{std::filesystem::path(name).filename().string(), TCacheFault::cfMissing, 0, ""});
  }
  return present || begun ? missing : TCacheDamages();
}

bool TCrawlState::LooksDamaged(bool begun) const {
  TCacheSetManifest manifest;
  try {
    if (!ReadCacheSetManifest(FTaskPath, manifest))
      return !MissingWithoutManifest(begun).empty();
  } catch (const std::exception&) {
    return true;
  }
  if (manifest.Task != TaskName())
    return true;
  for (const std::string& name : QueueFileNames()) {
    const TCacheFileSum* sum = manifest.Find(std::filesystem::path(name).filename().string());
    std::error_code error;
    const uintmax_t size = std::filesystem::file_size(name, error);
    if (sum && (error || size != sum->Length))
      return true;
  }
  return false;
}

void TCrawlState::KeepDroppedSet(const TCacheDamages& alreadyKept, const std::atomic<bool>* cancel, std::vector<std::string>& kept) {
  std::vector<std::string> files = FileNames();
  files.push_back(FPageLinks->DataFile());
  for (const std::string& name : files) {
    const std::string base = std::filesystem::path(name).filename().string();
    const bool keptAlready =
        std::any_of(alreadyKept.begin(), alreadyKept.end(), [&](const TCacheDamage& damage) { return damage.FileName == base; });
    if (!keptAlready && std::filesystem::exists(name))
      Keep(name, cancel, kept);
  }
}

TCacheDamages TCrawlState::OpenPageLinks(const TCacheSetManifest& manifest, bool checked, bool setDamaged, const std::atomic<bool>* cancel,
                                         std::vector<std::string>& kept) {
  const auto named = [](const char* file, TCacheFault fault) { return TCacheDamages{TCacheDamage{file, fault, 0, ""}}; };
  const auto afresh = [this, cancel] {
    ::unlink(FPageLinks->DataFile().c_str());
    ::unlink(FPageLinks->IndexFile().c_str());
    ::unlink(FPageLinks->LengthFile().c_str());
    FPageLinks->Open(cancel);
  };
  TCacheDamages damage;
  const TCacheFileSum* lengthSum = checked ? manifest.Find(TPageLinkStore::LengthFileName) : nullptr;
  const TCacheFileSum* dataSum = checked ? manifest.Find(TPageLinkStore::DataFileName) : nullptr;
  // The length file is checked before the data file is opened: opening cuts the data file to that length.
  if (lengthSum) {
    TCacheFileSum found;
    if (!SumOfFile(FPageLinks->LengthFile(), found))
      damage = named(TPageLinkStore::LengthFileName, TCacheFault::cfMissing);
    else if (!(found == *lengthSum))
      damage = named(TPageLinkStore::LengthFileName, TCacheFault::cfChanged);
  }
  if (!damage.empty() || setDamaged) {
    if (!damage.empty())
      for (const std::string& name : {FPageLinks->LengthFile(), FPageLinks->DataFile()})
        if (std::filesystem::exists(name))
          Keep(name, cancel, kept);
    afresh();
  } else {
    FPageLinks->Open(cancel);
    if (dataSum && (!(FPageLinks->Written() == *dataSum) || !FPageLinks->RecordsAgreeWithIndex())) {
      const bool present = std::filesystem::exists(FPageLinks->DataFile());
      damage = named(TPageLinkStore::DataFileName, present ? TCacheFault::cfChanged : TCacheFault::cfMissing);
      if (present)
        Keep(FPageLinks->DataFile(), cancel, kept);
      afresh();
    }
  }
  // The links of the pages are only a saving of downloads: without them those pages are downloaded again.
  if (!damage.empty())
    QoroLogWrapper::Error(FTaskPath + ": the links of the pages downloaded are not used (" + CacheDamageLogText(damage) +
                          "); those pages are downloaded again");
  return damage;
}

TCrawlStateDamage TCrawlState::Load(const std::atomic<bool>* cancel, bool begun) {
  // One damaged file makes the whole set of no use: what the others hold was saved with what is lost, so
  // the run starts over with empty queues and key sets. A save that a kill interrupted is finished or
  // undone first.
  RecoverCacheFileSet(FTaskPath, FileNames());
  TCrawlStateDamage found;
  bool checked = false;
  bool anyFile = false;
  for (const std::string& name : FileNames())
    anyFile = anyFile || std::filesystem::exists(name);
  try {
    // Each file is checked against what the last commit wrote of it (the manifest), so a missing, foreign
    // or changed one is damage like a torn one.
    TCacheSetManifest manifest;
    TCacheDamages setDamage = ExpectCommittedSet(manifest, checked);
    // A folder saved before manifests were written has none: a complete set is read as it is, and the
    // next commit writes one.
    if (!checked && setDamage.empty())
      setDamage = MissingWithoutManifest(begun);
    // Each file is read even so: a file with a fault of its own is named with it, and kept once.
    TQueueLoadResult loaded;
    for (const auto& cache : {FOriginalURLs, FURLs}) {
      TQueueLoadResult one = cache->InitCache(cancel);
      loaded.Damage.insert(loaded.Damage.end(), one.Damage.begin(), one.Damage.end());
      loaded.Kept.insert(loaded.Kept.end(), one.Kept.begin(), one.Kept.end());
    }
    TQueueLoadResult pages = FPages->InitCache(cancel);
    loaded.Damage.insert(loaded.Damage.end(), pages.Damage.begin(), pages.Damage.end());
    loaded.Kept.insert(loaded.Kept.end(), pages.Kept.begin(), pages.Kept.end());
    found.Queue = setDamage;
    found.Queue.insert(found.Queue.end(), loaded.Damage.begin(), loaded.Damage.end());
    found.QueueKept = loaded.Kept;
    if (!setDamage.empty()) {
      // Nothing of the set can be trusted: each file is kept as it is for the user, and dropped.
      KeepDroppedSet(loaded.Damage, cancel, found.QueueKept);
      QoroLogWrapper::Error(FTaskPath + ": the saved crawl state is of no use: " + CacheDamageLogText(setDamage));
    }
    // Damaged page links cost downloads, never the queues: those stay when they are sound.
    found.PageLinks = OpenPageLinks(manifest, checked, !setDamage.empty(), cancel, found.PageLinksKept);
    if (cancel && cancel->load())
      throw TCacheLoadCancelled();
  } catch (const TCacheLoadCancelled&) {
    FOriginalURLs->Discard();
    FURLs->Discard();
    FPages->Discard();
    QoroLogWrapper::Debug(FTaskPath + ": the start was cancelled while the cache files were read", "All");
    throw;
  }
  found.Gone = !anyFile && !found.Queue.empty();
  if (!found.Queue.empty()) {
    FOriginalURLs->Discard();
    FURLs->Discard();
    FPages->Discard();
    QoroLogWrapper::Error(FTaskPath + ": the saved queue is damaged (" + CacheDamageLogText(found.Queue) +
                          "); the task crawls again from its beginning");
  }
  // Without a sound manifest and with nothing loaded, the empty set is the task's state from now on: a
  // kill before the first save then still leaves a set, and what is found missing later was lost.
  if (!checked && (!found.Queue.empty() || !anyFile)) {
    TSaveErrors errors;
    if (!CommitQueued(errors))
      for (const auto& error : errors)
        QoroLogWrapper::Error("The empty crawl state of " + FTaskPath + " was not saved: " + SaveErrorText(error));
  }
  std::lock_guard<std::mutex> guard(FLock);
  FLastDamage = found;
  return found;
}
