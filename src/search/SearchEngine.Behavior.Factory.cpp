#include "SearchEngine.Behavior.Factory.h"

#include "Utils.Assert.h"

// The engines' own units are included here, one line each.

ISearchEngineBehaviorPtr TSearchEngineBehaviorFactory::CreateSearchEngineBehavior(TSearchEngineType m_Type,
                                                                                  [[maybe_unused]] const TEngineEndpoints& endpoints) {
  // One line per engine: its behaviour, built on the engine's origin in endpoints.
  switch (m_Type) {
  case set_Bing:
    break;
  case set_BingCN:
    break;
  case set_Baidu:
    break;
  case set_Sogou:
    break;
  case set_So:
    break;
  case set_BaiduB2B:
    break;
  case set_Facebook:
    break;
  default:
    break;
  }
  throw TAssertionError("还未实现");
}
