#pragma once
// The download distributer: it stands between the task's URL cache and its page cache, takes each URL and
// routes it by host to one of a fixed set of download workers, each with its own URL queue. All URLs of a
// host go to the same worker for the whole run, so a site is fetched one page after another with that
// worker's pause between pages while different sites are fetched in parallel. A host not yet seen goes to
// the worker with the shortest queue. The target of a redirect a worker met goes the same way, to the worker
// of its host. To the crawl task it looks like one stage.
#include <atomic>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <unordered_set>
#include <vector>

#include "DataProcess.DownloadPage.h"

// Makes a new download worker with its own HTTP client.
using TDownloadPageCreator = std::function<std::unique_ptr<TDownloadPage>()>;

// One worker slot: the worker, its private URL queue and the hosts routed to it in this run.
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
  // m_Domain in lower case.
  bool HasOwnDomain(const std::string& m_Domain) const;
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
  // Before the workers are made: every worker's queue serves its smallest depth first and its worker takes
  // a URL only while gate admits its depth, so that no worker runs far ahead on deep pages while shallower
  // ones wait in other queues.
  void SetDepthGate(std::shared_ptr<TDepthGate> gate);

  // Makes the workers at the first call (ThreadCount of them; the count never changes afterwards), then
  // hands the parameters to each.
  void SetParam(const TDownloadPageParam& m_Param);
  // Makes count workers with one shared block list; does nothing when workers exist.
  void CreateDolnloadPageList(int count);

  // Starts every worker (each with a fresh queue and an empty host list), then the routing loop. Without
  // workers: "DataProcessList is empty, can not start. If you use TDownloadPageDistributer please call
  // TDownloadPageDistributer.SetParam".
  void Start();
  // Shuts every worker's queue down. The URLs still waiting there, and one the routing loop may hold, are
  // kept for TakeQueuedURLs. The routing loop itself ends when its input is shut down.
  void Stop();
  // Aborts the fetch each worker has in hand (see TDownloadPage::AbortTransfer); until the next Start every
  // fetch ends at once and its URL is kept for TakeQueuedURLs.
  void AbortTransfers();
  // The URLs that were still queued for the workers at the last Stop, in worker order, then those whose
  // fetch was aborted. The crawl task puts them back into its URL cache before saving it, so a resumed task
  // fetches them. A later Start drops what nobody took.
  std::vector<std::unique_ptr<TURL>> TakeQueuedURLs();

  // True when the routing loop and every worker have ended.
  bool Finshed() const;
  // True while the routing loop hands a URL over, while a worker has a URL in hand, and while URLs wait in
  // a worker's queue (so the run is never judged over with URLs still to fetch).
  bool DataProcessing() const;
  int64_t TotalAmount() const;
  int64_t ErrorAmount() const;
  // URLs the workers handled without a download (TDownloadPage::KnownAmount).
  int64_t KnownAmount() const;
  TModuleStatus ModuleStatus() const { return FModuleStatus.load(); }

  size_t WorkerCount() const;
  // The worker of slot index (tests, counters).
  const TDownloadPage& Worker(size_t index) const;
  // The hosts routed to slot index in this run.
  std::vector<std::string> WorkerDomains(size_t index) const;
  // The URLs waiting in slot index's queue.
  size_t WorkerRemain(size_t index) const;
  // The workers' own queues, in worker order (for a checkpoint: they hold URLs, and the URL each worker
  // has in hand, that already passed the task's URL cache).
  std::vector<std::shared_ptr<TDataCache<TURL>>> WorkerQueues() const;
  // The shared block list (absent before the workers exist).
  IBlockedDomainPtr BlockedDomain() const;

private:
  void ProcessLoop();
  void Route(std::unique_ptr<TURL> url);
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

  // Held while a URL is routed and while Stop shuts the queues down, so a URL is either in a worker's
  // queue before the shut-down (and drained) or kept by the stopping flag.
  std::mutex FBusyLock;
  bool FStopping = false;
  std::vector<std::unique_ptr<TURL>> FQueuedAtStop;

  std::mutex FThreadLock;
  std::thread FThread;
};
