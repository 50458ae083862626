/*
 * Tests the presets the custom-parameter factory builds for the two supported types, BaiduB2B and
 * Facebook. It checks their captions, include keywords and check-net URL taken from the endpoints,
 * their depth, cloud saving and login. It also checks that presets share one field table from
 * GetFieldConfigManager that outlives any preset, and that every other type is refused with the
 * assertion "Not support.".
 */
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "DataProcess.PageAnalyse.FieldConfigs.h"
#include "SearchEngine.CustomParam.h"
#include "Utils.Assert.h"

namespace {

TEST(CustomParamTest, TheTwoPresets) {
  TEngineEndpoints endpoints;
  endpoints.BaiduB2B = "http://127.0.0.1:8101";
  endpoints.Facebook = "https://www.facebook.com";
  // The login type belongs to the browser layer; the preset only holds it, so a marker pointer (never
  // dereferenced) shows which login it got.
  const auto owner = std::make_shared<int>(0);
  // The aliasing constructor shares owner's lifetime while holding a distinct pointer value, so
  // equality with Auth() shows the creator's result was handed through.
  const auto login = std::shared_ptr<IAuth>(owner, reinterpret_cast<IAuth*>(owner.get()));
  // The creator is global state; it is cleared again below so later presets get no login.
  SetFacebookAuthCreator([login] { return login; });

  const auto b2b = TSearchEngineCustomParamFactory::CreateCustomParam(set_BaiduB2B, endpoints);
  EXPECT_EQ(b2b->SearchEngineType(), set_BaiduB2B);
  EXPECT_EQ(b2b->Caption(), "百度爱采购");
  // The keyword is the host and port of the BaiduB2B endpoint, without scheme.
  EXPECT_EQ(b2b->IncludeKeywords(), std::vector<std::string>{"127.0.0.1:8101"});
  // The check-net URL is the endpoint with a trailing slash.
  EXPECT_EQ(b2b->URLForCheckNet(), "http://127.0.0.1:8101/");
  EXPECT_EQ(b2b->ScanMaxDepth(), 1);
  EXPECT_TRUE(b2b->SaveToCloud());
  EXPECT_TRUE(b2b->SimulateBrowserDig());
  EXPECT_EQ(b2b->Auth(), nullptr);
  EXPECT_EQ(b2b->HintOnShow(), "");
  EXPECT_EQ(b2b->FieldsConfig(), &GetFieldConfigManager().BaiduB2BConfig());

  const auto facebook = TSearchEngineCustomParamFactory::CreateCustomParam(set_Facebook, endpoints);
  EXPECT_EQ(facebook->Caption(), "Facebook");
  EXPECT_EQ(facebook->IncludeKeywords(), std::vector<std::string>{"facebook.com"});
  EXPECT_EQ(facebook->URLForCheckNet(), "https://www.facebook.com/");
  EXPECT_EQ(facebook->ScanMaxDepth(), 0);
  EXPECT_TRUE(facebook->SaveToCloud());
  EXPECT_EQ(facebook->Auth(), login);
  EXPECT_EQ(facebook->HintOnShow(),
            "风险提示：抓取操作会频繁访问Facebook网站，可能会触发Facebook风控，有可能造成账户被封，可以使用小号登录。\r\n"
            "更换账户前，需要【清空网络缓存】，方法：下面出现的窗口【网络】中按【清空网络缓存】");
  EXPECT_EQ(facebook->FieldsConfig(), &GetFieldConfigManager().FacebookConfig());
  // With an empty creator, a new Facebook preset has a null Auth.
  SetFacebookAuthCreator({});
  EXPECT_EQ(TSearchEngineCustomParamFactory::CreateCustomParam(set_Facebook, endpoints)->Auth(), nullptr);

  // The plain base ignores the given endpoints for its check-net URL and has no field table.
  const TSearchEngineCustomParam base(endpoints);
  EXPECT_EQ(base.URLForCheckNet(), "https://www.baidu.com/");
  EXPECT_EQ(base.SearchEngineType(), set_Undefined);
  EXPECT_TRUE(base.SimulateBrowserDig());
  EXPECT_FALSE(base.SaveToCloud());
  EXPECT_EQ(base.FieldsConfig(), nullptr);
}

TEST(CustomParamTest, PresetsShareTheFieldTableAndFreeingOneLeavesItForTheNext) {
  auto first = TSearchEngineCustomParamFactory::CreateCustomParam(set_BaiduB2B);
  auto second = TSearchEngineCustomParamFactory::CreateCustomParam(set_BaiduB2B);
  const TFieldsConfig* table = first->FieldsConfig();
  EXPECT_EQ(second->FieldsConfig(), table);
  const size_t rules = table->Count();
  // Freeing one preset leaves the shared table and its rule count intact for the other.
  first.reset();
  EXPECT_EQ(second->FieldsConfig()->Count(), rules);
  EXPECT_GT(rules, 0u);
}

TEST(CustomParamTest, OnlyTheTwoBusinessSourcesHavePresets) {
  // Each type must throw; reaching ADD_FAILURE means the factory returned instead.
  for (const TSearchEngineType type : {set_Undefined, set_Mock, set_Bing, set_So}) {
    try {
      TSearchEngineCustomParamFactory::CreateCustomParam(type);
      ADD_FAILURE() << "no assertion for " << int(type);
    } catch (const TAssertionError& e) {
      EXPECT_STREQ(e.what(), "Not support.");
    }
  }
}

} // namespace
