#pragma once
// The site-scan task: a crawl task fed from a list of start URLs. Its feeder hands the crawl one start URL
// per pass (one pass a second), and only while the crawl's URL cache is empty; it remembers the next line
// to feed, so that a stopped task resumes where it stopped.
#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "FromURL.Task.Param.h"
#include "FromURL.Types.h"
#include "Pub.Task.h"
#include "Utils.Async.h"

class TFromURLTask final : public TDigTask, public IModuleStatusSender {
public:
  // The crawl pipeline lives in m_DataPath (created when missing); m_IsMock downloads through the mock
  // client. No start URLs yet.
  TFromURLTask(const std::string& m_ID, const std::string& m_DataPath, bool m_IsMock);
  // The same with a worker factory of the caller's (tests).
  TFromURLTask(const std::string& m_ID, const std::string& m_DataPath, TDownloadPageCreator m_WorkerFactory);
  // Ends the feeder and its finishing step first.
  ~TFromURLTask() override;

  std::string ClassName() const override { return "TFromURLTask"; }

  // "0001" to "0100": the task's number and the name of its folder.
  const std::string& ID() const { return FID; }

  // Copies the stage parameters into the pipeline, and the start URLs and the current line. Main thread,
  // while the task is not running.
  void SetRunParam(const TFromURLTaskRunParam& m_Param);
  // The pipeline's stage parameters, the start URLs and the current line.
  void GetRunParam(TFromURLTaskRunParam& m_Param) const;

  // True when there is a start URL left to feed, or work a stop left queued in the task folder (or a saved
  // state that is damaged or gone after lines were fed: the task then crawls again from its first line);
  // never for a task whose parameters could not be read (ParamError).
  bool CanStart() override;
  // Starts the pipeline, then the feeder (from the first line when the pipeline found its saved queue
  // damaged), waits (at most the start wait, 60 s) until the feeder runs
  // ("Wait timed out FromURL wait for starting" otherwise) and sets ts_Running.
  void Start() override;
  // Cancels the feeder, stops the pipeline (which saves the caches) and waits (at most 60 s) until the
  // feeder has left its loop ("Wait timed out FromURL Stop" otherwise). A running task then becomes
  // ts_Stopping, which ends the feeder's finishing step at once: it sets ts_Stopped.
  void Stop() override;
  void SetUIOutputParam(const TFromWebTaskUIOuputParam& m_Param) override;

  // ms_Unknown until the first start, ms_StartProcessing while the feeder runs, ms_Stopped once it has
  // left its loop (its finishing step may still run).
  TModuleStatus FromURLStatus() const { return FFromURLStatus.load(); }
  // The index of the next line to feed.
  int32_t CurrentLine() const { return FCurrentLine.load(); }
  std::vector<std::string> InitURLs() const;
  // Raised on the feeder's thread with (this task, the feeder state) at every change of the feeder state.
  void SetOnFeederStatusChange(TModuleStatusInsetEvent listener);

  // The pause after every pass of the feeder (default 1000 ms). Tests shorten it.
  void SetFeedIntervalMs(int ms) { FFeedIntervalMs.store(ms); }
  // Called on the feeder's thread after a pass that counted a line, with the new current line (tests).
  void SetOnLineFed(std::function<void(int32_t m_CurrentLine)> hook);

  // The seed of one start-URL line: a line without "http://" or "https://" at its start (letter case
  // ignored) gets "http://" put before it; blanks around the line are ignored. The seed has depth 0, an
  // empty link text and the line's host as its origin. None when no host can be read from the line.
  static std::unique_ptr<TURL> CreateInitURL(const std::string& line);

private:
  // Tells the pipeline that a line fed means a saved state (see TDataProcessTask::SetSourceBegun).
  void FedBelongsToState();
  void FeedInitURLs(const TCancelToken& token);
  // One pass: feeds the current line when the URL cache is empty. False once the task was cancelled.
  bool FeedOnce(const TCancelToken& token);
  void SetFromURLStatus(TModuleStatus status);
  // Sleeps one feed interval; a cancellation ends it early.
  void SleepInterval(const TCancelToken& token);
  // Ends the feeder and its finishing step (the destructor's part).
  void EndFeeder();

  const std::string FID;
  std::atomic<TModuleStatus> FFromURLStatus{ms_Unknown};
  std::vector<std::string> FInitURLs; // changed only while no feeder runs
  std::atomic<int32_t> FCurrentLine{0};
  std::atomic<int> FFeedIntervalMs{1000};
  TaskHandle FTask;
  std::atomic<uint64_t> FFeederRuns{0}; // counts the feeder runs that reached ms_StartProcessing

  // Held around "cancelled? feed the seed, count the line" in the feeder and around the cancellation in
  // Stop, so that a start URL is either in the URL cache before the pipeline saves it or not counted.
  std::mutex FFeedLock;
  bool FCancelled = false; // under FFeedLock
  std::condition_variable FWake;
  // The finishing step waits until Start has set ts_Running, so that a quick run's ts_Stopped can never
  // be overwritten by it.
  std::mutex FStartLock;
  std::condition_variable FStartDone;
  bool FStartReturned = true; // under FStartLock

  mutable std::mutex FListenerLock;
  TModuleStatusInsetEvent FOnFeederStatusChange;
  std::function<void(int32_t)> FOnLineFed;
};
