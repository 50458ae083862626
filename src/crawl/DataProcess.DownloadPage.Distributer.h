#pragma once
// The download distributer: it stands between the task's URL cache and its page cache, takes each URL and
// keeps it in the lane of its host until a download worker is free for it. A host has at most one URL at a
// worker at a time, so a site is fetched one page after another with the worker's pause after each page,
// while different sites are fetched in parallel; a free worker takes the host whose next URL is the
// shallowest (among equals the one served longest ago), never more than a level below the shallowest URL
// still to be fetched. A fetch that keeps its worker waiting longer than a second (SetSlowAfterMs) no longer
// counts against the worker count: another worker (made when none is free, up to MaxStandIns beyond the
// task's count) takes the next host, so a slow or dead host delays only its own pages. To the crawl task it
// looks like one stage. The target of a redirect a worker met goes the same way, into the lane of its host.
#include <array>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <set>
#include <thread>
#include <tuple>
#include <unordered_map>
#include <unordered_set>
#include <vector>

#include "DataProcess.DownloadPage.h"

// Makes a new download worker with its own HTTP client.
using TDownloadPageCreator = std::function<std::unique_ptr<TDownloadPage>()>;

// One worker slot: the worker, its private URL queue (which the distributer gives one URL at a time) and
// the hosts it served in this run.
class TDownloadPageItem {
public:
  // Calls the factory at once; the worker's input is the slot's own queue (no files, growing, no key set of
  // its own: the URL cache in front of it de-duplicates).
  explicit TDownloadPageItem(const TDownloadPageCreator& creator);
  ~TDownloadPageItem();
  TDownloadPageItem(const TDownloadPageItem&) = delete;
  TDownloadPageItem& operator=(const TDownloadPageItem&) = delete;

  TDownloadPage& DownloadPage() { return *FDownloadPage; }
  const TDownloadPage& DownloadPage() const { return *FDownloadPage; }

  // Records the lower-case host of every URL, then queues the URLs (the queue owns them; after a shut-down
  // they are dropped there).
  void AddData(std::vector<std::unique_ptr<TURL>>&& m_URLs);
  // URLs waiting in the queue.
  size_t Remain() const;
  // The worker's own queue.
  const std::shared_ptr<TDataCache<TURL>>& URLs() const { return FURLs; }
  std::vector<std::string> Domains() const;

  void SetParam(const TDownloadPageParam& m_Param);
  void RegisterOutputData(const std::shared_ptr<IDataCacheInput<THTMLPage>>& m_OutputData);
  // Clears the host list, starts a fresh queue and starts the worker (waiting until its loop runs).
  void Start();
  // Shuts the queue down, which ends the worker's loop once its URL in hand is done, and returns what was
  // still waiting.
  std::vector<std::unique_ptr<TURL>> Stop();
  bool Finshed() const { return FDownloadPage->Finshed(); }
  bool DataProcessing() const { return FDownloadPage->DataProcessing(); }

private:
  std::unique_ptr<TDownloadPage> FDownloadPage;
  std::shared_ptr<TDataCache<TURL>> FURLs;
  // Written only by the routing thread; read by anyone.
  mutable std::mutex FDomainsLock;
  std::vector<std::string> FDomains;
  std::unordered_set<std::string> FDomainSet;
};

class TDownloadPageDistributer {
public:
  explicit TDownloadPageDistributer(TDownloadPageCreator m_DownloadPageCreator);
  // Ends the routing loop (shutting its input down when it still runs) and the workers.
  ~TDownloadPageDistributer();
  TDownloadPageDistributer(const TDownloadPageDistributer&) = delete;
  TDownloadPageDistributer& operator=(const TDownloadPageDistributer&) = delete;

  std::string ClassName() const { return "TDownloadPageDistributer"; }

  // The task's URL cache.
  void RegisterInputData(std::shared_ptr<IDataCacheOutput<TURL>> m_InputData);
  // Outputs reach the workers when they are made (the first SetParam); later ones do not.
  void RegisterOutputData(std::shared_ptr<IDataCacheInput<THTMLPage>> m_OutputData);
  // Status listener handed to every worker when it is made.
  void SetOnModuleStatusChange(TModuleStatusInsetEvent listener);
  // The window's log, handed to every worker when it is made.
  void SetLogProc(TLogProc logProc);
  // The task's page links and the output for the links of pages met again, handed to every worker when it
  // is made (see TDownloadPage::SetPageLinks).
  void SetPageLinks(std::shared_ptr<TPageLinkStore> store, std::shared_ptr<IDataCacheInput<TURL>> linkOutput);
  // The task's page budget, handed to every worker when it is made (see TDownloadPage::SetPageBudget).
  void SetPageBudget(std::shared_ptr<TPageBudget> budget);
  // Before Start: a URL is handed to a worker only while gate admits its depth (the distributer publishes
  // the smallest depth it still has to hand on or has at workers, slow fetches left out), so that no worker
  // runs far ahead on deep pages while shallower ones wait.
  void SetDepthGate(std::shared_ptr<TDepthGate> gate);

  // How long a fetch may keep its worker before it no longer counts against the worker count.
  static constexpr int DefaultSlowAfterMs = 1000;
  void SetSlowAfterMs(int ms) { FSlowAfterMs.store(ms); }
  // The most workers made beyond ThreadCount for hosts that keep theirs waiting (with browser download, at
  // most ThreadCount more: each worker has its own browser).
  static constexpr int MaxStandIns = 64;

  // Makes the workers at the first call (ThreadCount of them; the count never changes afterwards), then
  // hands the parameters to each (also to workers made later).
  void SetParam(const TDownloadPageParam& m_Param);
  // Makes count workers with one shared block list; does nothing when workers exist.
  void CreateDolnloadPageList(int count);

  // Starts every worker (each with a fresh queue and an empty host list), then the routing loop and the
  // hand-out loop. Without workers: "DataProcessList is empty, can not start. If you use
  // TDownloadPageDistributer please call TDownloadPageDistributer.SetParam".
  void Start();
  // Ends the hand-out and shuts every worker's queue down. The URLs still waiting in the host lanes and the
  // workers' queues, and one the routing loop may hold, are kept for TakeQueuedURLs. The routing loop
  // itself ends when its input is shut down.
  void Stop();
  // Aborts the fetch each worker has in hand (see TDownloadPage::AbortTransfer); until the next Start every
  // fetch ends at once and its URL is kept for TakeQueuedURLs.
  void AbortTransfers();
  // The URLs that were still queued for the workers at the last Stop (the workers' queues in worker order,
  // then the host lanes in the order the hosts came), then those whose fetch was aborted. The crawl task
  // puts them back into its URL cache before saving it, so a resumed task fetches them. A later Start drops
  // what nobody took.
  std::vector<std::unique_ptr<TURL>> TakeQueuedURLs();

  // True when the routing loop and every worker have ended.
  bool Finshed() const;
  // True while the routing loop hands a URL over, while URLs wait in a host lane or a worker's queue and
  // while a worker has a URL in hand (so the run is never judged over with URLs still to fetch).
  bool DataProcessing() const;
  int64_t TotalAmount() const;
  int64_t ErrorAmount() const;
  // URLs the workers handled without a download (TDownloadPage::KnownAmount).
  int64_t KnownAmount() const;
  TModuleStatus ModuleStatus() const { return FModuleStatus.load(); }

  // The task's worker count (ThreadCount at the first SetParam); the workers made for slow hosts come on top.
  size_t WorkerCount() const;
  // Every worker, those made for slow hosts included.
  size_t AllWorkerCount() const;
  // The worker of slot index (tests, counters).
  const TDownloadPage& Worker(size_t index) const;
  // The hosts slot index served in this run.
  std::vector<std::string> WorkerDomains(size_t index) const;
  // The URLs waiting in slot index's queue.
  size_t WorkerRemain(size_t index) const;
  // The workers' own queues, in worker order (for a checkpoint: they hold URLs, and the URL each worker
  // has in hand, that already passed the task's URL cache).
  std::vector<std::shared_ptr<TDataCache<TURL>>> WorkerQueues() const;
  // Copies of the URLs waiting in the host lanes (for a checkpoint, taken after the URL cache's copy and
  // before the workers' queues': a URL goes from the one to the next).
  std::vector<std::unique_ptr<TURL>> CopyLaneURLs() const;
  // The shared block list (absent before the workers exist).
  IBlockedDomainPtr BlockedDomain() const;

private:
  // The URLs of one host not yet handed to a worker, shallowest first, first come first within a depth:
  // those from Head on (a lane of a single URL costs little more than its record, also by the thousand).
  struct TLane {
    std::vector<std::unique_ptr<TURL>> URLs;
    size_t Head = 0;
    bool Empty() const { return Head == URLs.size(); }
    const TURL& Front() const { return *URLs[Head]; }
    std::unique_ptr<TURL> PopFront() {
      std::unique_ptr<TURL> url = std::move(URLs[Head++]);
      if (Head == URLs.size()) {
        URLs.clear();
        Head = 0;
      } else if (Head >= 64 && 2 * Head >= URLs.size()) {
        URLs.erase(URLs.begin(), URLs.begin() + static_cast<std::ptrdiff_t>(Head));
        Head = 0;
      }
      return url;
    }
    uint64_t Order = 0;                   // when the lane was made
    uint64_t Turn = 0;                    // when it was made or last had a URL handed out
    TDownloadPageItem* Worker = nullptr;  // the worker with the host's URL in hand
    TDownloadPageItem* Home = nullptr;    // the worker that had its last URL
    int32_t InHandDepth = 0;
    bool Slow = false;                    // that worker's fetch has taken longer than FSlowAfterMs
    // What the lane counts in the hand-out's sets (see Detach and Attach).
    bool Ready = false;
    std::tuple<int32_t, uint64_t> ReadyKey;
    std::array<int32_t, 2> Counted{};
    int CountedCount = 0;
  };
  using TReadyKey = std::tuple<int32_t, uint64_t, std::string>;
  using TClock = std::chrono::steady_clock;
  enum class THandOut { Handed, Nothing, Gated, NeedWorker };

  void ProcessLoop();
  void Route(std::unique_ptr<TURL> url);
  // The hand-out loop: finds the fetches that became slow, makes workers for the other hosts and hands out
  // what the depth gate held back; the routing thread and the workers hand out by themselves meanwhile.
  void HandOutLoop();
  // Under FLaneLock: gives a free worker the next URL of the host chosen, while the worker count allows.
  THandOut HandOutOne();
  // Under FLaneLock: hands out while it can; true when the hand-out loop is needed (a worker to make, the
  // depth gate to look at again, fetches under way that it does not watch yet).
  bool HandOutAll();
  // Under FLaneLock, with a worker free: the host to hand a URL and the worker to take it; none while the
  // depth gate holds every host back.
  std::optional<std::pair<std::string, TDownloadPageItem*>> Choose() const;
  // A worker has done with its URL: its host may have the next one.
  void URLDone(TDownloadPageItem* item);
  // Makes a worker for slow hosts (when stopping, none); true when one was made.
  bool AddStandIn();
  // Makes the worker of slot number index with everything the distributer hands its workers. Under FLock.
  std::unique_ptr<TDownloadPageItem> MakeSlot(int index, const IBlockedDomainPtr& blocked);
  // Under FLaneLock: takes the lane out of the ready set and the depth count, and puts it back as it now is.
  void Detach(TLane& lane, const std::string& host);
  void Attach(TLane& lane, const std::string& host);
  void PublishDepth();
  // From a worker: the target of a redirect goes to the worker that serves its host, as a URL of the cache
  // does.
  void HandOver(std::unique_ptr<TURL> url);
  // Waits for the routing thread of an earlier run.
  void JoinLoop();
  // The slots; they are made once and live as long as the distributer, so the pointers stay valid.
  std::vector<TDownloadPageItem*> Slots() const;

  const TDownloadPageCreator FDownloadPageCreator;
  std::atomic<TModuleStatus> FModuleStatus{ms_Unknown};
  std::atomic<bool> FDataProcessing{false};
  // Counts the URLs workers handed over (after each is queued), so that a busy check that ran while one
  // went from a worker it had not looked at yet to one it had looked at sees that it missed it.
  std::atomic<uint64_t> FHandedOver{0};

  // Guards the slot list, the registrations and the block list. The slots are made once and never
  // removed, so a reference taken under it stays valid.
  mutable std::mutex FLock;
  std::vector<std::unique_ptr<TDownloadPageItem>> FDownloadPageItems;
  TModuleStatusInsetEvent FModuleStatusInsetEvent;
  std::shared_ptr<IDataCacheOutput<TURL>> FURLs;
  std::vector<std::shared_ptr<IDataCacheInput<THTMLPage>>> FDataCacheInputs;
  TLogProc FLogProc;
  IBlockedDomainPtr FBlockedDomain;
  std::shared_ptr<TPageLinkStore> FPageLinks;
  std::shared_ptr<IDataCacheInput<TURL>> FLinkOutput;
  std::shared_ptr<TPageBudget> FPageBudget;
  std::shared_ptr<TDepthGate> FDepthGate;
  std::optional<TDownloadPageParam> FParam;
  int FThreadCount = 0;

  // Held while a URL is routed and while Stop shuts the queues down, so a URL is either in a worker's
  // queue before the shut-down (and drained) or kept by the stopping flag.
  std::mutex FBusyLock;
  bool FStopping = false;
  std::vector<std::unique_ptr<TURL>> FQueuedAtStop;

  std::mutex FThreadLock;
  std::thread FThread;
  std::thread FHandOut;

  // The host lanes and the hand-out's state. Lock order: FBusyLock, FLock, FLaneLock, a worker's queue.
  mutable std::mutex FLaneLock;
  std::condition_variable FLaneWake;
  std::unordered_map<std::string, TLane> FLanes;  // hosts with URLs waiting or one at a worker
  std::set<TReadyKey> FReady;                      // lanes with no URL at a worker, by (depth, turn)
  std::map<int32_t, size_t> FDepths;               // depths waiting or in hand (how many), slow hosts left out
  std::vector<TDownloadPageItem*> FFree;           // workers without a URL, in worker order
  std::unordered_map<TDownloadPageItem*, std::string> FBusyWorkers; // worker -> the host it serves
  uint64_t FTurns = 0;
  size_t FServing = 0; // workers with a URL whose fetch is not slow
  bool FHandingOut = false;
  // When the hand-out loop looks again: max() while it waits for a signal, min() while it runs.
  TClock::time_point FHandOutWakeAt = TClock::time_point::min();
  std::shared_ptr<std::atomic<int32_t>> FGateSlot;
  std::atomic<int> FSlowAfterMs{DefaultSlowAfterMs};
};
