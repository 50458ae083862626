#pragma once
// Makes the searching loop of an engine set, with one source per engine.
#include <functional>
#include <memory>

#include "Config.Hosts.h"
#include "SearchEngine.Browser.h"
#include "SearchEngine.GetURLs.h"
#include "SearchEngine.h"

// What the factory uses to build the sources; every part has the program's default when left empty.
struct TSearchEngineFactoryParam {
  TEngineEndpoints Endpoints = GetEngineEndpoints();
  // The browsers of the result readers.
  TSearchEngineBrowserFactory BrowserFactory;
  // The behaviour of an engine (default: TSearchEngineBehaviorFactory with Endpoints).
  std::function<ISearchEngineBehaviorPtr(TSearchEngineType)> BehaviorFactory;
  // The readers' clock.
  ISearchClockPtr Clock;
};

class TSearchEngineFactory {
public:
  // A new loop owned by the caller, with one source per type in value order: the mock source for
  // set_Mock, a result reader around the engine's behaviour for the others. TAssertionError "Can not
  // create TSearchEngine with undefined." when the set holds set_Undefined.
  static std::unique_ptr<TSearchEngine> CreateSearchEngine(TSearchEngineTypes m_Types);
  static std::unique_ptr<TSearchEngine> CreateSearchEngine(TSearchEngineTypes m_Types, const TSearchEngineFactoryParam& param);
};
