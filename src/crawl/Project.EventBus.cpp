#include "Project.EventBus.h"

#include "Project.PublishSubscribe.h"

IDownloadPageStatusEventPtr NewDownloadPageStatusEvent() { return std::make_shared<TDownloadPageStatusEvent>(); }

ISearchEngineStatusEventPtr NewSearchEngineStatusEvent() { return std::make_shared<TSearchEngineStatusEvent>(); }

void PostSearchEngineStatus(const std::string& message) {
  auto event = NewSearchEngineStatusEvent();
  event->SetMessage(message);
  GlobalEventBus().Post(event);
}
