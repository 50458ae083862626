/*
 * Maps an engine type to a newly allocated behaviour, passing it only the matching origin from
 * endpoints. So and Sogou get no client, so each builds its own HTTP client with the redirect
 * time-out.
 */
#include "SearchEngine.Behavior.Factory.h"

#include "Utils.Assert.h"

// The engines' own units are included here, one line each.
#include "SearchEngine.Behavior.Baidu.h"
#include "SearchEngine.Behavior.BaiduB2B.h"
#include "SearchEngine.Behavior.Bing.h"
#include "SearchEngine.Behavior.Facebook.h"
#include "SearchEngine.Behavior.So.h"
#include "SearchEngine.Behavior.Sogou.h"

ISearchEngineBehaviorPtr TSearchEngineBehaviorFactory::CreateSearchEngineBehavior(TSearchEngineType m_Type,
                                                                                  const TEngineEndpoints& endpoints) {
  // One line per engine: its behaviour, built on the engine's origin in endpoints.
  switch (m_Type) {
  case set_Bing:
    return std::make_shared<TSearchEngineBehaviorBing>(endpoints.Bing);
  // The China search reuses the Bing logic with its own type and the BingCN origin.
  case set_BingCN:
    return std::make_shared<TSearchEngineBehaviorBingCn>(endpoints.BingCN);
  case set_Baidu:
    return std::make_shared<TSearchEngineBehaviorBaidu>(endpoints.Baidu);
  case set_Sogou:
    return std::make_shared<TSearchEngineBehaviorSogou>(endpoints.Sogou);
  case set_So:
    return std::make_shared<TSearchEngineBehaviorSo>(endpoints.So);
  case set_BaiduB2B:
    return std::make_shared<TSearchEngineBehaviorBaiduB2B>(endpoints.BaiduB2B);
  case set_Facebook:
    return std::make_shared<TSearchEngineBehaviorFacebook>(endpoints.Facebook);
  // Types without a case fall through to the throw below instead of returning a null pointer.
  default:
    break;
  }
  throw TAssertionError("还未实现");
}
