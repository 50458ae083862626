#pragma once
// The two status events that travel from the crawl engine's background threads to the crawl windows:
// one line per download worker and the messages of a search task's searching loop. They go over the
// global event bus, so the engine never knows the windows. The events carry no task identity: every
// open crawl window receives the events of every task.
#include <memory>
#include <string>

class IDownloadPageStatusEvent {
public:
  virtual ~IDownloadPageStatusEvent() = default;
  virtual std::string GetMessage() const = 0;
  virtual void SetMessage(const std::string& value) = 0;
  // The number of the download worker that posted the event (0 to worker count - 1).
  virtual int GetThreadNo() const = 0;
  virtual void SetThreadNo(int value) = 0;
};

class ISearchEngineStatusEvent {
public:
  virtual ~ISearchEngineStatusEvent() = default;
  virtual std::string GetMessage() const = 0;
  virtual void SetMessage(const std::string& value) = 0;
};

class TDownloadPageStatusEvent final : public IDownloadPageStatusEvent {
public:
  std::string GetMessage() const override { return FMessage; }
  void SetMessage(const std::string& value) override { FMessage = value; }
  int GetThreadNo() const override { return FThreadNo; }
  void SetThreadNo(int value) override { FThreadNo = value; }

private:
  std::string FMessage;
  int FThreadNo = 0;
};

class TSearchEngineStatusEvent final : public ISearchEngineStatusEvent {
public:
  std::string GetMessage() const override { return FMessage; }
  void SetMessage(const std::string& value) override { FMessage = value; }

private:
  std::string FMessage;
};

using IDownloadPageStatusEventPtr = std::shared_ptr<IDownloadPageStatusEvent>;
using ISearchEngineStatusEventPtr = std::shared_ptr<ISearchEngineStatusEvent>;

// New empty events. Post them on the bus as these interface types: the bus tells the kinds apart by
// the posted type.
IDownloadPageStatusEventPtr NewDownloadPageStatusEvent();
ISearchEngineStatusEventPtr NewSearchEngineStatusEvent();

// Posts a search-engine status message on the global bus.
void PostSearchEngineStatus(const std::string& message);
