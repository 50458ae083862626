#pragma once
// The search task: the crawl task of one engine set. It owns the searching loop over the engines of its
// set and a crawl pipeline; every search result goes straight into the pipeline's URL cache.
#include <atomic>
#include <memory>
#include <mutex>
#include <string>
#include <thread>

#include "Pub.Task.h"
#include "SearchEngine.Types.h"
#include "SearchEngineTask.Param.h"

class TSearchEngine;

class TSearchEngineTask final : public TDigTask {
public:
  // Builds the pipeline in m_DataPath (created when missing) with the search-result origin, downloading
  // through the mock client exactly when the set holds set_Mock, and the searching loop of the set from
  // the engine factory. The pipeline's URL cache is the loop's first output. Status ts_Initial.
  TSearchEngineTask(TSearchEngineTypes m_SearchEngineTypes, const std::string& m_DataPath);
  // The same with a searching loop and a worker factory of the caller's (tests).
  TSearchEngineTask(TSearchEngineTypes m_SearchEngineTypes, const std::string& m_DataPath, std::unique_ptr<TSearchEngine> m_SearchEngine,
                    TDownloadPageCreator m_WorkerFactory);
  // Ends the searching loop and the finishing step first.
  ~TSearchEngineTask() override;

  // The engine set: it identifies the task and names its folder.
  TSearchEngineTypes SearchEngineTypes() const { return FSearchEngineTypes; }
  const TSearchParam& SearchParam() const { return FSearchParam; }
  TSearchEngine& SearchEngine() { return *FSearchEngine; }

  // Copies the search parameters and hands the stage parameters to the pipeline. Main thread, while the
  // task is not running.
  void SetRunParam(const TSearchEngineTaskRunParam& m_Param);
  // The search parameters and the pipeline's stage parameters.
  void GetRunParam(TSearchEngineTaskRunParam& m_Param) const;

  // True while the searching loop has an engine left, or while a stop has left crawl work queued in the
  // task folder (the searching loop then ends at once and the crawl runs until its queue is done); never
  // for a task whose parameters could not be read (ParamError).
  bool CanStart() override;
  // "No keywords. Call SetParam first." without keywords (nothing is started then). Otherwise starts the
  // pipeline, gives the search parameters to every engine, starts the searching loop and sets ts_Running.
  // When the loop ends, by itself or stopped, the finishing step runs on a thread of its own.
  void Start() override;
  // Stops the searching loop (waiting up to 60 s), then the pipeline, then sets ts_Stopping, unless the
  // finishing step has already set ts_Stopped. When the loop does not stop in time the pipeline is stopped
  // all the same and the loop's wait error reaches the caller.
  void Stop() override;
  // The window's URL log becomes a further output of the searching loop (a later call, from a window opened
  // again, replaces it); the sinks go to the pipeline.
  void SetUIOutputParam(const TFromWebTaskUIOuputParam& m_Param) override;

private:
  // The searching loop's completion, on the main thread: starts the finishing step.
  void AfertSearchingCompleted();
  void JoinFinisher();

  const TSearchEngineTypes FSearchEngineTypes;
  TSearchParam FSearchParam;
  std::unique_ptr<TSearchEngine> FSearchEngine;
  class TUIURLOutput;
  std::shared_ptr<TUIURLOutput> FUIURLs; // the loop's output to the window's URL log

  std::mutex FFinisherLock;
  std::thread FFinisher;
  std::atomic<bool> FInStart{false}; // Start runs on a window's worker, the completion on the main thread
  // Completions queued to the main thread hold a weak reference; a task freed meanwhile is not touched.
  std::shared_ptr<TSearchEngineTask*> FAlive;
};
