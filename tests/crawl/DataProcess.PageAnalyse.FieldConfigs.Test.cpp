#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "DataProcess.PageAnalyse.FieldConfigs.h"
#include "DataProcess.PageAnalyse.h"
#include "TestSupport.h"
#include "Utils.Htm.h"

namespace {

// The redirector host the social-network fixture links through.
constexpr const char* FixtureRedirector = "out.example.test";

std::string FixtureBody(const char* name) { return THTMLAnalyse::GetBody(ReadFileBytes(TestDataDir() / "analyse" / name)); }

std::vector<std::string> Values(const TFieldsConfig& table, std::string_view text) {
  std::vector<std::string> values;
  for (const TFieldConfig& rule : table.GetFieldConfigs())
    values.push_back(rule.GetValue(text));
  return values;
}

std::vector<TAfterGetValue> Decoders(const TFieldsConfig& table) {
  std::vector<TAfterGetValue> decoders;
  for (const TFieldConfig& rule : table.GetFieldConfigs())
    decoders.push_back(rule.AfterGetValue());
  return decoders;
}

TEST(FieldConfigManagerTest, MarketplaceTableHasTheTenFieldsInOrder) {
  const TFieldsConfig& table = GetFieldConfigManager().BaiduB2BConfig();
  EXPECT_EQ(table.GetTitles(), (std::vector<std::string>{"公司名称", "联系人", "Email", "QQ号", "微信号", "联系电话", "主营商品", "省", "市",
                                                         "联系地址"}));
  const TAfterGetValue json = &JSONDecodeValue;
  EXPECT_EQ(Decoders(table), (std::vector<TAfterGetValue>{json, json, nullptr, nullptr, nullptr, nullptr, json, json, json, json}));
  const char* keys[] = {"entName", "contactName", "email", "qqNumber", "wechatNumber", "phoneNumber", "mainProduct", "province", "city",
                        "externalAddress"};
  for (size_t i = 0; i < table.Count(); ++i) {
    EXPECT_EQ(table.GetFieldConfigs()[i].Regular(), "\"" + std::string(keys[i]) + R"re(":"(\S*?)")re");
    EXPECT_EQ(table.GetFieldConfigs()[i].Index(), 0);
    EXPECT_TRUE(table.GetFieldConfigs()[i].IsValid());
  }
  EXPECT_EQ(table.GetFieldConfigs()[0].Regular(), R"re("entName":"(\S*?)")re");
}

TEST(FieldConfigManagerTest, SocialNetworkTableHasTheElevenFieldsInOrder) {
  const TFieldConfigManager manager(FixtureRedirector);
  const TFieldsConfig& table = manager.FacebookConfig();
  EXPECT_EQ(table.GetTitles(),
            (std::vector<std::string>{"ID", "名称", "类别", "资料", "地址", "电话", "Email", "网址1", "网址2", "instagram", "youtube"}));
  const TAfterGetValue html = &HTMLDecodeValue, url = &URLDecodeValue;
  EXPECT_EQ(Decoders(table), (std::vector<TAfterGetValue>{html, html, nullptr, html, html, nullptr, nullptr, url, url, url, url}));
  std::vector<int> indexes;
  for (const TFieldConfig& rule : table.GetFieldConfigs()) {
    indexes.push_back(rule.Index());
    EXPECT_TRUE(rule.IsValid()) << rule.Title() << ": " << rule.CompileError();
  }
  EXPECT_EQ(indexes, (std::vector<int>{0, 0, 0, 0, 0, 0, 0, 0, 1, 0, 0}));
  const auto& rules = table.GetFieldConfigs();
  EXPECT_EQ(rules[0].Regular(), R"re(userVanity":".*?","userID":"(\d*)")re");
  EXPECT_EQ(rules[2].Regular(), "<span class=\"x193iq5w xeuugli x13faqbe x1vvkbs x1xmvt09 x6prxxf xvq8zen xo1l8bm xzsf02u\"><b>.*?</b> "
                                "\xC2\xB7 (.*?)</span>");
  EXPECT_EQ(rules[7].Regular(), rules[8].Regular());
  EXPECT_EQ(rules[9].Regular(), R"re(/v3/yj/r/LPnnw6HJjJT.*?href="https://out\.example\.test/l\.php\?u=(.*?)&amp;)re");
  EXPECT_EQ(rules[10].Regular(), R"re(/v3/yH/r/bMA2vuRsEKI.*?href="https://out\.example\.test/l\.php\?u=(.*?)&amp;)re");
}

TEST(FieldConfigManagerTest, ProcessWideManagerUsesTheRedirectorSetting) {
  EXPECT_EQ(FacebookRedirectorHost(), DefaultFacebookRedirectorHost);
  const auto& rules = GetFieldConfigManager().FacebookConfig().GetFieldConfigs();
  EXPECT_EQ(rules[9].Regular(), R"re(/v3/yj/r/LPnnw6HJjJT.*?href="https://l\.facebook\.com/l\.php\?u=(.*?)&amp;)re");
  EXPECT_EQ(&GetFieldConfigManager(), &GetFieldConfigManager());
  SetFacebookRedirectorHost("l.example.test");
  EXPECT_EQ(FacebookRedirectorHost(), "l.example.test");
  SetFacebookRedirectorHost(std::string(DefaultFacebookRedirectorHost));
}

TEST(FieldConfigManagerTest, MarketplaceCompanyPageFillsEveryField) {
  const std::vector<std::string> values = Values(GetFieldConfigManager().BaiduB2BConfig(), FixtureBody("b2b_company.html"));
  EXPECT_EQ(values, (std::vector<std::string>{"杭州龙井茶叶有限公司", "王先生", "sales@longjing-tea.example.cn", "31415926", "lj_tea_88",
                                              "0571-88886666", "龙井茶/绿茶", "浙江", "杭州", "西湖区龙井路1号"}));
}

TEST(FieldConfigManagerTest, SocialNetworkPageFillsEveryField) {
  const TFieldConfigManager manager(FixtureRedirector);
  const std::vector<std::string> values = Values(manager.FacebookConfig(), FixtureBody("facebook_page.html"));
  EXPECT_EQ(values, (std::vector<std::string>{"100064512345678", "Acme & Sons", "Software company", "We build tools & #craft",
                                              "12 Harbour Street, Portsmouth", "+44 23 9200 0000", "hello@acme-sons.example",
                                              "acme-sons.example/商店", "shop.acme-sons.example/c++",
                                              "https://www.instagram.example/acmesons/", "https://www.youtube.example/@acmesons"}));
}

TEST(FieldConfigManagerTest, ReloadedTablesGetTheirDecodersBack) {
  const TFieldConfigManager& manager = GetFieldConfigManager();
  for (const TFieldsConfig* builtIn : {&manager.BaiduB2BConfig(), &manager.FacebookConfig()}) {
    TPageAnalyseParam param;
    param.SetPageAnalyseWhat(paw_MultiFields);
    param.SetMultiFieldsConfig(*builtIn);
    // Through the text of a parameter file, as a restarted program reads it.
    const std::string text = param.ToJson().dump();
    EXPECT_EQ(text.find("afterGetValue"), std::string::npos);
    const TPageAnalyseParam reloaded = TPageAnalyseParam::FromJson(nlohmann::ordered_json::parse(text));
    EXPECT_EQ(reloaded.MultiFieldsConfig(), *builtIn);
    EXPECT_EQ(Decoders(reloaded.MultiFieldsConfig()), Decoders(*builtIn));
  }
  // The values come out decoded after the reload.
  TPageAnalyseParam param;
  param.SetMultiFieldsConfig(manager.BaiduB2BConfig());
  const TPageAnalyseParam reloaded = TPageAnalyseParam::FromJson(nlohmann::ordered_json::parse(param.ToJson().dump()));
  EXPECT_EQ(Values(reloaded.MultiFieldsConfig(), FixtureBody("b2b_company.html"))[0], "杭州龙井茶叶有限公司");
}

TEST(FieldConfigManagerTest, RestoreDecodersMatchesTitlesWithinOneSource) {
  const TFieldConfigManager manager(FixtureRedirector);
  // Part of a table, in another order: each rule gets the decoder of its own source's rule.
  TFieldsConfig part;
  part.AddField("网址2", "x(.)", nullptr, 1);
  part.AddField("Email", "y(.)", &HTMLDecodeValue, 0);
  part.AddField("名称", "z(.)", nullptr, 0);
  EXPECT_TRUE(manager.RestoreDecoders(part));
  EXPECT_EQ(Decoders(part), (std::vector<TAfterGetValue>{&URLDecodeValue, nullptr, &HTMLDecodeValue}));
  EXPECT_EQ(part.GetFieldConfigs()[0].Regular(), "x(.)");
  // Titles of both sources, or unknown titles: no source holds them all, nothing changes.
  TFieldsConfig mixed;
  mixed.AddField("公司名称", "a(.)", nullptr, 0);
  mixed.AddField("名称", "b(.)", nullptr, 0);
  EXPECT_FALSE(manager.RestoreDecoders(mixed));
  EXPECT_EQ(Decoders(mixed), (std::vector<TAfterGetValue>{nullptr, nullptr}));
  TFieldsConfig empty;
  EXPECT_TRUE(manager.RestoreDecoders(empty));
}

} // namespace
