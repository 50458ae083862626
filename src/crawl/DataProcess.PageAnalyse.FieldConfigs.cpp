#include "DataProcess.PageAnalyse.FieldConfigs.h"

#include <algorithm>
#include <mutex>

#include "Utils.Encoding.h"
#include "Utils.Html.h"
#include "Utils.Regex.h"
#include "Utils.Str.h"
#include "Utils.URL.h"

std::string JSONDecodeValue(std::string_view value) { return QoroEncoding::JSONDecode(value); }

std::string HTMLDecodeValue(std::string_view value) { return TQoroHtmlUtils::RemoveTags(QoroEncoding::HTMLDecode(value)); }

std::string URLDecodeValue(std::string_view value) {
  // The query-value decoder also turns "+" into a blank; escaping the plus signs first keeps them.
  if (value.find('+') == std::string_view::npos)
    return QoroURL::URLDecode(value);
  return QoroURL::URLDecode(QoroStr::ReplaceAll(value, "+", "%2B"));
}

namespace {

std::mutex& RedirectorLock() {
  static std::mutex lock;
  return lock;
}

std::string& RedirectorHost() {
  static std::string host(DefaultFacebookRedirectorHost);
  return host;
}

// "KEY":"(\S*?)" — a value is taken only where it holds no white space.
std::string JsonMemberPattern(std::string_view key) { return "\"" + std::string(key) + R"re(":"(\S*?)")re"; }

} // namespace

std::string FacebookRedirectorHost() {
  std::lock_guard<std::mutex> guard(RedirectorLock());
  return RedirectorHost();
}

void SetFacebookRedirectorHost(std::string host) {
  std::lock_guard<std::mutex> guard(RedirectorLock());
  RedirectorHost() = std::move(host);
}

TFieldConfigManager::TFieldConfigManager(std::string_view facebookRedirectorHost) {
  InitBaiduB2B(FBaiduB2BConfig);
  InitFacebook(FFacebookConfig, facebookRedirectorHost);
}

void TFieldConfigManager::InitBaiduB2B(TFieldsConfig& table) {
  table.AddField("公司名称", JsonMemberPattern("entName"), &JSONDecodeValue, 0);
  table.AddField("联系人", JsonMemberPattern("contactName"), &JSONDecodeValue, 0);
  table.AddField("Email", JsonMemberPattern("email"), nullptr, 0);
  table.AddField("QQ号", JsonMemberPattern("qqNumber"), nullptr, 0);
  table.AddField("微信号", JsonMemberPattern("wechatNumber"), nullptr, 0);
  table.AddField("联系电话", JsonMemberPattern("phoneNumber"), nullptr, 0);
  table.AddField("主营商品", JsonMemberPattern("mainProduct"), &JSONDecodeValue, 0);
  table.AddField("省", JsonMemberPattern("province"), &JSONDecodeValue, 0);
  table.AddField("市", JsonMemberPattern("city"), &JSONDecodeValue, 0);
  table.AddField("联系地址", JsonMemberPattern("externalAddress"), &JSONDecodeValue, 0);
}

void TFieldConfigManager::InitFacebook(TFieldsConfig& table, std::string_view redirectorHost) {
  // The patterns follow the page's markup as the browser renders it: class names and icon paths.
  const std::string host = TRegex::Escape(redirectorHost);
  table.AddField("ID", R"re(userVanity":".*?","userID":"(\d*)")re", &HTMLDecodeValue, 0);
  table.AddField("名称", R"re(<h1 class="x1heor9g x1qlqyl8 x1pd3egz x1a2a7pz">(.*?)</h1>)re", &HTMLDecodeValue, 0);
  table.AddField("类别", R"re(<span class="x193iq5w xeuugli x13faqbe x1vvkbs x1xmvt09 x6prxxf xvq8zen xo1l8bm xzsf02u"><b>.*?</b> · (.*?)</span>)re", nullptr, 0);
  table.AddField("资料", R"re(<div data-pagelet="ProfileTilesFeed_0">.*<div class="x2b8uid x80vd3b x1q0q8m5 xso031l x1l90r2v"><span class="x193iq5w xeuugli x13faqbe x1vvkbs x1xmvt09 x1lliihq x1s928wv xhkezso x1gmr53x x1cpjm7i x1fgarty x1943h6x xudqn12 x3x7a5m x6prxxf xvq8zen xo1l8bm xzsf02u" dir="auto">(.*?)</span>)re", &HTMLDecodeValue, 0);
  table.AddField("地址", R"re(/v3/yW/r/8k_Y-oVxbuU.*?<span class="x193iq5w xeuugli x13faqbe x1vvkbs x1xmvt09 x1lliihq x1s928wv xhkezso x1gmr53x x1cpjm7i x1fgarty x1943h6x xudqn12 x3x7a5m x6prxxf xvq8zen xo1l8bm xzsf02u" dir="auto">(.*?)</span>)re", &HTMLDecodeValue, 0);
  table.AddField("电话", R"re(/v3/yT/r/Dc7-7AgwkwS.*?<span class="x193iq5w xeuugli x13faqbe x1vvkbs x1xmvt09 x1lliihq x1s928wv xhkezso x1gmr53x x1cpjm7i x1fgarty x1943h6x xudqn12 x3x7a5m x6prxxf xvq8zen xo1l8bm xzsf02u x1yc453h" dir="auto">(.*?)</span>)re", nullptr, 0);
  table.AddField("Email", R"re(/v3/yE/r/2PIcyqpptfD.*?<span class="x193iq5w xeuugli x13faqbe x1vvkbs x1xmvt09 x1lliihq x1s928wv xhkezso x1gmr53x x1cpjm7i x1fgarty x1943h6x xudqn12 x3x7a5m x6prxxf xvq8zen xo1l8bm xzsf02u x1yc453h" dir="auto">(.*?)</span>)re", nullptr, 0);
  table.AddField("网址1", R"re(/v3/y3/r/BQdeC67wT9z.*?<span class="x193iq5w xeuugli x13faqbe x1vvkbs x1xmvt09 x1lliihq x1s928wv xhkezso x1gmr53x x1cpjm7i x1fgarty x1943h6x xudqn12 x3x7a5m x6prxxf xvq8zen xo1l8bm x1qq9wsj x1yc453h" dir="auto">(.*?)</span>)re", &URLDecodeValue, 0);
  table.AddField("网址2", R"re(/v3/y3/r/BQdeC67wT9z.*?<span class="x193iq5w xeuugli x13faqbe x1vvkbs x1xmvt09 x1lliihq x1s928wv xhkezso x1gmr53x x1cpjm7i x1fgarty x1943h6x xudqn12 x3x7a5m x6prxxf xvq8zen xo1l8bm x1qq9wsj x1yc453h" dir="auto">(.*?)</span>)re", &URLDecodeValue, 1);
  table.AddField("instagram", R"re(/v3/yj/r/LPnnw6HJjJT.*?href="https://)re" + host + R"re(/l\.php\?u=(.*?)&amp;)re", &URLDecodeValue, 0);
  table.AddField("youtube", R"re(/v3/yH/r/bMA2vuRsEKI.*?href="https://)re" + host + R"re(/l\.php\?u=(.*?)&amp;)re", &URLDecodeValue, 0);
}

bool TFieldConfigManager::RestoreDecoders(TFieldsConfig& table) const {
  const std::vector<std::string> titles = table.GetTitles();
  for (const TFieldsConfig* source : {&FBaiduB2BConfig, &FFacebookConfig}) {
    const std::vector<TFieldConfig>& builtIn = source->GetFieldConfigs();
    const auto find = [&](const std::string& title) {
      return std::find_if(builtIn.begin(), builtIn.end(), [&](const TFieldConfig& rule) { return rule.Title() == title; });
    };
    if (!std::all_of(titles.begin(), titles.end(), [&](const std::string& title) { return find(title) != builtIn.end(); }))
      continue;
    for (TFieldConfig& rule : table.GetFieldConfigs())
      rule.SetAfterGetValue(find(rule.Title())->AfterGetValue());
    return true;
  }
  return false;
}

const TFieldConfigManager& GetFieldConfigManager() {
  static const TFieldConfigManager manager(FacebookRedirectorHost());
  return manager;
}
