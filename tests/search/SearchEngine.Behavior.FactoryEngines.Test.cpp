/*
 * Checks that the factory builds, for each engine type, a behaviour of that type whose first
 * search URL uses that engine's field of TEngineEndpoints. Each field has its own port, so a field
 * read for the wrong engine would show. It also checks the default public origins and that
 * set_Mock is refused with TAssertionError.
 */
#include <gtest/gtest.h>

#include <string>

#include "SearchEngine.Behavior.Factory.h"
#include "Utils.Assert.h"

namespace {

// Every engine gets its own behaviour, built on its own origin of the endpoints.
TEST(SearchEngineBehaviorFactoryEngines, EachEngineOnItsOrigin) {
  // Ports 1001 to 1007 are distinct so each expected URL names the one field that was read.
  TEngineEndpoints endpoints;
  endpoints.Bing = "http://127.0.0.1:1001";
  endpoints.BingCN = "http://127.0.0.1:1002";
  endpoints.Baidu = "http://127.0.0.1:1003";
  endpoints.Sogou = "http://127.0.0.1:1004";
  endpoints.So = "http://127.0.0.1:1005";
  endpoints.BaiduB2B = "http://127.0.0.1:1006";
  endpoints.Facebook = "http://127.0.0.1:1007";
  struct TCase {
    TSearchEngineType Type;
    std::string FirstURL;
  };
  // The plain keyword "kw" keeps encoding differences out, leaving only each engine's own path and
  // query key (wd, query, q) to compare.
  for (const TCase& c : {TCase{set_Bing, "http://127.0.0.1:1001/search?q=kw"}, TCase{set_BingCN, "http://127.0.0.1:1002/search?q=kw"},
                         TCase{set_Baidu, "http://127.0.0.1:1003/s?wd=kw"}, TCase{set_Sogou, "http://127.0.0.1:1004/web?query=kw"},
                         TCase{set_So, "http://127.0.0.1:1005/s?q=kw"}, TCase{set_BaiduB2B, "http://127.0.0.1:1006/c?q=kw"},
                         TCase{set_Facebook, "http://127.0.0.1:1007/search/pages/?q=kw"}}) {
    const ISearchEngineBehaviorPtr behavior = TSearchEngineBehaviorFactory::CreateSearchEngineBehavior(c.Type, endpoints);
    ASSERT_NE(behavior, nullptr);
    EXPECT_EQ(behavior->GetType(), c.Type);
    EXPECT_EQ(behavior->GetFirstSearchURL("kw"), c.FirstURL);
  }
  // The public sites by default.
  EXPECT_EQ(TSearchEngineBehaviorFactory::CreateSearchEngineBehavior(set_Baidu, TEngineEndpoints())->GetFirstSearchURL("kw"),
            "https://www.baidu.com/s?wd=kw");
  // set_Mock has no behaviour in the factory and raises an assertion error instead of returning
  // null.
  EXPECT_THROW(TSearchEngineBehaviorFactory::CreateSearchEngineBehavior(set_Mock, endpoints), TAssertionError);
}

} // namespace
