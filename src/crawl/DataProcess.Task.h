#pragma once
// The crawl pipeline of one collection task. It lives in the task's folder, owns the three caches with
// their files, the three stages with their parameters and the result file, wires them together and starts,
// stops and saves them as one unit:
//
//   original-URL cache -> URL filter -> URL cache -> distributer -> workers -> page cache -> page analyser
//   page analyser -> result file, cloud sink (when on), the window's result list
//   page analyser -> original-URL cache (links, one level deeper)
//
// Seeds enter at the URL cache (URLs()), so they are not filtered. The pipeline funnels the stages' status
// changes into one listener and answers the window's counter questions.
#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <exception>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "DataModule.CrawlState.h"
#include "DataModule.DataCache.h"
#include "DataModule.Output.h"
#include "DataModule.PageBudget.h"
#include "DataModule.PageLinks.h"
#include "DataModule.Types.h"
#include "DataProcess.DownloadPage.Distributer.h"
#include "DataProcess.PageAnalyse.h"
#include "DataProcess.URLFilter.h"

// What a crawl window hands to its task: its views and its log. Every entry may be absent.
struct TFromWebTaskUIOuputParam {
  std::shared_ptr<IDataCacheInput<TURL>> FOriginalURLs;
  std::shared_ptr<IDataCacheInput<TURL>> FURLs;
  std::shared_ptr<IDataCacheInput<THTMLPage>> FPages;
  std::shared_ptr<IDataCacheInput<TDigResult>> FResults;
  TLogProc FLogProc;
};

// A stage status change as the task and its window see it.
using TModuleStatusEvent = std::function<void(TModuleType m_ModuleType, TModuleStatus m_Status)>;

// Makes the cloud result sink when a task's results go to the cloud collection service too.
using TCloudOutputFactory = std::function<std::shared_ptr<TDataOutput>()>;

template <class T> class TStopGuardInput;

// Marks a Start or Stop of a task (any object) as running on the calling thread for the scope's life.
// Such calls wait on the main thread serving its queue, and a step run there may ask for Start or Stop of
// the same task again: that nested call finds Entered() false and must not go on, since the outer call
// below it on the stack cannot resume until the nested one returns.
class TTaskRunScope {
public:
  explicit TTaskRunScope(const void* task);
  ~TTaskRunScope();
  TTaskRunScope(const TTaskRunScope&) = delete;
  TTaskRunScope& operator=(const TTaskRunScope&) = delete;
  bool Entered() const { return FEntered; }

private:
  const void* FTask;
  bool FEntered;
};

class TDataProcessTask {
public:
  static constexpr const char* OriginalURLDataFileName = "OriginalURLData.cache";
  static constexpr const char* OriginalURLUniqueFileName = "OriginalURLUNIQUE.cache";
  static constexpr const char* URLDataFileName = "URLData.cache";
  static constexpr const char* URLUniqueFileName = "URLUnique.cache";
  static constexpr const char* PageDataFileName = "PageURLData.cache";

  // Creates the task folder when it is missing (failing with the file system's error) and builds the
  // pipeline. m_IsMock makes every worker download through the mock client (three canned pages).
  TDataProcessTask(const std::string& m_DataPath, const TSourceDataType& m_SourceDataType, bool m_IsMock);
  // The same with a worker factory of the caller's (tests, benchmarks).
  TDataProcessTask(const std::string& m_DataPath, const TSourceDataType& m_SourceDataType, TDownloadPageCreator m_WorkerFactory);
  ~TDataProcessTask();
  TDataProcessTask(const TDataProcessTask&) = delete;
  TDataProcessTask& operator=(const TDataProcessTask&) = delete;

  // A worker with a network client (60000 ms time-outs).
  static TDownloadPageCreator NetWorkerFactory();
  // A worker with the mock client: the three canned pages in turn, every request succeeding after
  // delayMs (2000 in a debug run).
  static TDownloadPageCreator MockWorkerFactory(int delayMs);
  // The three canned pages of the mock client.
  static std::vector<std::string> MockPages();

  // The cloud sink maker used by SetRunParam for tasks whose results go to the cloud. Empty (the default):
  // a TDataOutputCloud from CloudSettings(). A factory that returns no sink makes such a task log one line
  // and upload nothing.
  static void SetCloudOutputFactory(TCloudOutputFactory factory);

  // The task folder, ending with "/".
  const std::string& TaskPath() const { return FTaskPath; }
  // The URL cache: where the task's source puts its seeds.
  std::shared_ptr<TDataCache<TURL>> URLs() const { return FURLs; }
  std::shared_ptr<TDataCache<TURL>> OriginalURLs() const { return FOriginalURLs; }
  std::shared_ptr<TDataCache<THTMLPage>> Pages() const { return FPages; }

  // Set before the first Start. Called on the stage's thread, one change at a time.
  void SetOnModuleStatusChange(TModuleStatusEvent listener);

  // Copies the three parameter sets. When the page analysis parameters send results to the cloud, the
  // cloud sink is made (once for the task's life) and becomes the next result output. Call it before
  // SetUIOutputParam, so that the window's result list comes after the cloud sink.
  void SetRunParam(const TURLFilterParam& m_URLFilterParam, const TDownloadPageParam& m_DownloadPageParam,
                   const TPageAnalyseParam& m_PageAnalyseParam);
  void GetRunParam(TURLFilterParam& m_URLFilterParam, TDownloadPageParam& m_DownloadPageParam, TPageAnalyseParam& m_PageAnalyseParam) const;

  // Connects the window's views and log. Each view is registered once, at its first call with that entry
  // present; a later call (a window opened again) replaces the views behind the registrations and the log,
  // and an entry absent then disconnects that view. The page view must be given before the first Start:
  // the workers take their outputs when they are made.
  void SetUIOutputParam(const TFromWebTaskUIOuputParam& m_Param);

  // Opens the result file when it could not be opened before (failing with the reason), applies the
  // parameters (the workers are made at the first Start), finishes or undoes a save of the cache
  // files that was interrupted, loads the three caches from the task folder, at the first Start hands the
  // results of the result file to the analyser (so none is written twice) and starts the URL filter, the
  // distributer with its workers and the page analyser, each waited for until its loop runs. A cache file
  // that cannot be read, a stage that does not come up, or the records of a failed save that still cannot
  // be written, fail. A Start asked for on a thread inside a Start or Stop of this pipeline (a step that
  // a main-thread wait runs) fails with std::logic_error.
  //
  // A cache file that is not what the program writes is damaged: it is kept as "<name>.damaged" and the
  // whole saved set is dropped, queues and key sets, so the run starts over (StartFoundDamage; the task's
  // source feeds from its beginning again, and the results already in the result file are not written
  // again). A Start that CancelStart (or a Stop) reaches while it loads throws TCacheLoadCancelled and
  // leaves the files and the task as they were.
  void Start();
  // Makes a Start under way end as soon as it can (TCacheLoadCancelled); does nothing while none runs.
  // Any thread; never waits.
  void CancelStart();
  // True when the last Start found a damaged cache file and started over.
  bool StartFoundDamage() const { return !FState->LastDamage().Queue.empty(); }
  // The damaged cache files the last Start found, each with its fault (none when it found none).
  TCacheDamages QueueDamage() const;
  // The same, the queues apart from the page links, with the copies kept aside.
  TCrawlStateDamage StateDamage() const { return FState->LastDamage(); }
  // Ends the run: the workers' queues are shut down first (no worker starts another download), then the
  // caches, and what is still queued is written to the task folder: the URLs still waiting for a worker go
  // back into the URL cache first, and a record a stage was working on when the caches closed goes back to
  // the cache it came from or went to, so that a resumed task loses nothing; the stop never waits for the
  // analyser to make room in a full cache. A body paused for room in the page budget, or finding none, is
  // ended, and downloads still under way after the abort grace are aborted; their URLs go back too. The five
  // files are replaced as one set, so a kill at any moment leaves the old set or the new one. The files are
  // written only by the first Stop after a successful Start; any other Stop, concurrent or later, from
  // whichever thread, writes nothing, unless the save failed: each file's failure is logged, the records
  // stay in memory and the next Stop tries again. Never throws for a failed save. Any thread; a Stop asked
  // for on a thread inside a Start or Stop of this pipeline is logged and does nothing.
  // A Stop also cancels a Start under way (CancelStart) and then ends what it left.
  void Stop();

  // True when a Start would find work queued: records still in memory (a save that failed), or a record in
  // one of the three queue files of the folder, or damage there, also a saved state that is gone once the
  // task has begun (a Start then starts over). Call it while the task is not running.
  bool HasQueuedWork() const;
  // Tells whether the task's source has fed the crawl (a site-scan task: a start URL): what it fed is in
  // the saved state, so once it has, a state that is missing is lost work, not a task that never ran.
  // Set before the first Start; asked on the calling thread of Start and HasQueuedWork.
  void SetSourceBegun(std::function<bool()> begun) { FSourceBegun = std::move(begun); }

  // Why the last save of the queue files failed; "" when it succeeded or none failed. While it is not
  // empty the records of the run are only in memory: the next Stop or Start tries the save again.
  std::string SaveError() const;
  // The error behind SaveError, for the user's words (none when the save worked).
  std::exception_ptr SaveErrorCause() const;
  // True from the beginning of a Stop until the next Start succeeds: the caches are shut down, so a
  // pipeline whose save failed, and which holds its records, never runs dry by itself.
  bool Stopped() const { return FStopped.load(); }

  // True when, read in this order, the original-URL cache is empty, the filter idle, the URL cache empty,
  // the distributer idle (no worker busy, no URL waiting in a worker's queue), the page cache empty and the
  // analyser idle.
  bool AllDataCacheAndProcessAreOver() const;
  // True when the URL filter, the distributer with every worker and the page analyser have all ended.
  bool AllDataProcesserFinshed() const;
  // A number that changes whenever a record moves: the records pushed into the caches plus the records the
  // stages took. Two idle checks with the same total saw a pipeline that stood still in between.
  int64_t ActivityTotal() const;

  // Counters by cache; 0 for any other value and while a cache has no queue (before the first Start).
  int64_t GetDataCount(TDataCacheType m_DataCacheType) const;
  int64_t GetDataCapacity(TDataCacheType m_DataCacheType) const;
  int64_t GetAllDataCount(TDataCacheType m_DataCacheType) const;
  // Counters by stage; the workers' summed for mt_DownloadPage; 0 for any other value.
  int64_t GetProcessingCount(TModuleType m_ModuleType) const;
  int64_t GetProcessingErrorCount(TModuleType m_ModuleType) const;
  // Rows of the result file: those found when it was opened plus those written since; -1 while a large
  // file's rows are still being counted (not known yet: ResultFile().WaitForCount() waits for them).
  int32_t GetResultCount() const;
  // Results found but not in the result file yet (its writes failed): they are only in memory.
  size_t GetUnwrittenResultCount() const;
  // Copies the result file to a CSV file.
  void OutputCSVFile(const std::string& m_FileName);
  // The result file; when it could not be opened, its OpenError says why and Start fails with it. While
  // its WriteError is set, results wait in memory to be written: they are written first by the next
  // result, checkpoint or Start (which fails while they still cannot be written).
  const TDataOutputCSVFile& ResultFile() const { return *FResults; }
  // How long results may wait for the result file before the run should end (default 5000 ms).
  void SetResultWriteGraceMs(int ms) { FResultWriteGraceMs.store(ms); }
  // True when results have waited for the result file longer than that: crawling on would only find more
  // results that go nowhere.
  bool ResultWritesFailing() const;

  // While a run goes on, the cache files are also committed as a checkpoint every this many milliseconds
  // (default 60000; 0 or less: never), from the next Start on. A checkpoint writes what is queued and what
  // the stages and the workers have in hand as still queued, so that a process killed during the run
  // repeats at most that much of its crawl when it is started again. The save of the first Stop comes
  // after the last checkpoint and stands.
  void SetCheckpointIntervalMs(int ms) { FCheckpointIntervalMs.store(ms); }
  // Commits a checkpoint now, while the task runs; false when none was written (not running, or a file
  // failed: logged, and the set in the folder stays as it was).
  bool Checkpoint();
  // The checkpoints of this task object so far: how many were committed; the longest and the last time
  // taken to copy the queues (PauseMs: the URL filter and the page analyser wait that long at most when
  // they hand on a record); the longest any other queue was held still (QueueHoldMs: what a download
  // worker or the distributer may wait); the longest whole checkpoint with its files (TotalMs).
  struct TCheckpointStats {
    int Count = 0;
    double MaxPauseMs = 0;
    double LastPauseMs = 0;
    double MaxQueueHoldMs = 0;
    double MaxTotalMs = 0;
  };
  TCheckpointStats CheckpointStats() const;

  // How long Stop waits for the stages to finish the record in hand before it writes the files
  // (default 10000 ms). A record that comes later is kept in memory and goes back into its cache at the
  // next Start in this process.
  void SetStopWaitMs(int ms) { FStopWaitMs.store(ms); }
  // How long Stop lets the downloads under way finish before it aborts them (default 2000 ms).
  void SetAbortGraceMs(int ms) { FAbortGraceMs.store(ms); }

  // How many threads analyse pages from the next Start on; 0 (the default) means one per processor core,
  // but no more than there are download workers.
  void SetAnalyseThreads(int count) { FAnalyseThreads.store(count); }
  // The number a Start with this many download workers uses.
  int AnalyseThreadsFor(int workers) const;

  // The pages arriving, downloaded and not yet analysed stay within this many bytes (default
  // TPageBudget::DefaultLimit; a single larger page passes alone): a download pauses while there is no room.
  void SetPageBudgetBytes(size_t bytes) { FPageBudget->SetLimit(bytes); }
  // The budget with its gauges (tests, counters).
  TPageBudget& PageBudget() const { return *FPageBudget; }
  // The room of the trees of large pages being parsed (see TPageAnalyse::SetParseBudget): room for the
  // trees of the whole page budget's text, ParseCost times its limit by default.
  void SetParseBudgetBytes(size_t bytes) { FParseBudget->SetLimit(bytes); }
  TPageBudget& ParseBudget() const { return *FParseBudget; }

  // The stages, for tests and counters.
  const TURLFilter& URLFilter() const { return *FURLFilter; }
  const TDownloadPageDistributer& Distributer() const { return *FDownloadPage; }
  const TPageAnalyse& PageAnalyse() const { return *FPageAnalyse; }
  const TPageLinkStore& PageLinks() const { return *FPageLinks; }

  // The status listener of every stage: under the status lock, a URL filter is reported as mt_URLFilter, a
  // download worker as mt_DownloadPage, the page analyser as mt_PageAnalyse; any other sender is ignored.
  void ModuleStatusChanged(IModuleStatusSender* sender, TModuleStatus status);

private:
  void LogToWindow(const std::string& line) const;
  // The task has begun: its source fed the crawl, or the result file holds results.
  bool Begun() const;
  // Waits at most ms until done() holds (true) or not (false); on the main thread it keeps serving the
  // main-thread queue meanwhile.
  bool WaitUntil(const std::function<bool()>& done, int ms) const;
  // At Stop: writes the results still waiting for the result file; when that fails they stay waiting and
  // their pages go back into the URL cache, so that they are found again also after a restart.
  void KeepUnwrittenResults();
  // Hands the records the guards kept, and URLs the workers handed back after the last save, back to their
  // caches.
  void ReturnHeldRecords();
  // At a start: the pages queued for analysis count as in flight in the page links.
  void MarkQueuedPagesInFlight();
  // Writes the three caches' files as one set; every file is tried and each failure logged. False when the
  // set was not replaced (the records are then still in memory).
  bool SaveCaches();
  // The thread that commits the checkpoints of a run: started at the end of a Start, ended (and a
  // checkpoint under way finished) before Stop touches the caches.
  void StartCheckpoints();
  void EndCheckpoints();
  // One checkpoint; FCheckpointLock is held.
  bool CommitCheckpoint();

  std::string FTaskPath;
  std::mutex FStatusChangeObject;
  TModuleStatusEvent FOnModuleStatusChange;

  std::shared_ptr<TDataCache<TURL>> FOriginalURLs;
  TURLFilterParam FURLFilterParam;
  std::unique_ptr<TURLFilter> FURLFilter;
  std::shared_ptr<TDataCache<TURL>> FURLs;
  TDownloadPageParam FDownloadPageParam;
  std::unique_ptr<TDownloadPageDistributer> FDownloadPage;
  std::shared_ptr<TDataCache<THTMLPage>> FPages;
  TPageAnalyseParam FPageAnalyseParam;
  std::unique_ptr<TPageAnalyse> FPageAnalyse;
  std::shared_ptr<TDataOutputCSVFile> FResults;
  std::shared_ptr<TDataOutput> FResultsToCloud;
  // The links of the pages downloaded, so that a page met again at a smaller depth is not downloaded again.
  std::shared_ptr<TPageLinkStore> FPageLinks;
  // The caches' files and the page links, committed and checked as one set.
  std::unique_ptr<TCrawlState> FState;
  // The bytes of page text between the workers and the end of their analysis.
  std::shared_ptr<TPageBudget> FPageBudget = TPageBudget::Create();
  // The estimated bytes of the trees of the large pages being parsed.
  std::shared_ptr<TPageBudget> FParseBudget = TPageBudget::Create(TPageBudget::DefaultLimit * TPageAnalyse::ParseCost);

  // Between each stage and the cache it feeds: they keep what arrives while the task stops.
  std::shared_ptr<TStopGuardInput<TURL>> FFilterToURLs;
  std::shared_ptr<TStopGuardInput<THTMLPage>> FWorkersToPages;
  std::shared_ptr<TStopGuardInput<TURL>> FAnalyseToOriginalURLs;

  // The window's views, registered at most once each; the views behind them can be replaced.
  mutable std::mutex FUILock;
  std::shared_ptr<TStopGuardInput<TURL>> FUIURLs;
  std::shared_ptr<TStopGuardInput<THTMLPage>> FUIPages;
  std::shared_ptr<TStopGuardInput<TURL>> FUIOriginalURLs;
  std::shared_ptr<TStopGuardInput<TDigResult>> FUIResults;
  TLogProc FLogProc;
  bool FStarted = false;
  std::function<bool()> FSourceBegun;

  mutable std::mutex FParamLock;

  // Held by Start and Stop for their whole run: a Stop waits for a Start in progress, and two Stops
  // never interleave.
  std::mutex FRunLock;
  // True when the files in the folder must not be written: at construction, after a Start that failed
  // before its caches were loaded, and after the first Stop of a run.
  bool FSavedThisRun = true;
  // The last save failed: its records are only in memory.
  std::atomic<bool> FSaveFailed{false};
  mutable std::mutex FSaveErrorLock;
  std::string FSaveError; // under FSaveErrorLock
  std::exception_ptr FSaveErrorCause; // under FSaveErrorLock
  std::atomic<bool> FStopped{true};
  // A Start runs; CancelStart asked it to end. Changed under FCancelLock; the flag is read without it.
  std::mutex FCancelLock;
  bool FStarting = false;
  std::atomic<bool> FCancelStart{false};
  // The result file's keys were handed to the analyser (at the first Start).
  bool FResultKeysLoaded = false;
  std::atomic<int> FCheckpointIntervalMs{60000};
  std::thread FCheckpointer;
  std::mutex FCheckpointLock; // the checkpointer's wake-up and end, and one checkpoint at a time
  std::condition_variable FCheckpointWake;
  bool FCheckpointsEnd = false;      // under FCheckpointLock
  std::atomic<bool> FCheckpointing{false}; // the checkpointer runs
  mutable std::mutex FStatsLock;
  TCheckpointStats FCheckpointStats;
  std::atomic<int> FStopWaitMs{10000};
  std::atomic<int> FAnalyseThreads{0};
  std::atomic<int> FAbortGraceMs{2000};
  std::atomic<int> FResultWriteGraceMs{5000};
};
