#pragma once
// Makes the behaviour of one search engine.
#include "Config.Hosts.h"
#include "SearchEngine.Behavior.h"

class TSearchEngineBehaviorFactory {
public:
  // A new behaviour for the engine, its URLs built on the engine's origin in endpoints.
  // TAssertionError "还未实现" for set_Undefined and set_Mock (and any engine without a behaviour).
  static ISearchEngineBehaviorPtr CreateSearchEngineBehavior(TSearchEngineType m_Type,
                                                             const TEngineEndpoints& endpoints = GetEngineEndpoints());
};
