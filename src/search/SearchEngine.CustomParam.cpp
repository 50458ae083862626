/*
 * Builds the fixed presets of the two business sources. Each subclass constructor overwrites the
 * defaults that the base sets, and the factory picks the subclass by type. The social network's
 * login comes from a creator that start-up installs. One mutex keeps an install and a preset's
 * read of that creator from overlapping.
 */
#include "SearchEngine.CustomParam.h"

#include <mutex>

#include "DataProcess.PageAnalyse.FieldConfigs.h"
#include "Utils.Assert.h"

namespace {

// Guards FacebookAuthCreator on both the install path and the read path.
std::mutex AuthCreatorLock;
TAuthCreator FacebookAuthCreator;

} // namespace

void SetFacebookAuthCreator(TAuthCreator creator) {
  std::lock_guard<std::mutex> guard(AuthCreatorLock);
  FacebookAuthCreator = std::move(creator);
}

// The base proves the network through the general search endpoint's root; both subclasses replace
// this address.
TSearchEngineCustomParam::TSearchEngineCustomParam(const TEngineEndpoints& endpoints) : FURLForCheckNet(endpoints.Baidu + "/") {}

TSearchEngineCustomParam::~TSearchEngineCustomParam() = default;

std::string TSearchEngineCustomParam::Caption() const { return TSearchEngineMisc::GetCaptionByTag(FSearchEngineType); }

TBaiduB2BParam::TBaiduB2BParam(const TEngineEndpoints& endpoints) : TSearchEngineCustomParam(endpoints) {
  FSearchEngineType = set_BaiduB2B;
  // Only the marketplace origin's host is kept as the include keyword, so a crawled URL must
  // contain that host.
  FIncludeKeywords = {OriginHost(endpoints.BaiduB2B)};
  FFieldsConfig = &GetFieldConfigManager().BaiduB2BConfig();
  FSaveToCloud = true;
  FURLForCheckNet = endpoints.BaiduB2B + "/";
  // The scan depth rises from the base's 0 to 1.
  FScanMaxDepth = 1;
}

const char* const TFacebookParam::RiskHint =
    "风险提示：抓取操作会频繁访问Facebook网站，可能会触发Facebook风控，有可能造成账户被封，可以使用小号登录。\r\n"
    "更换账户前，需要【清空网络缓存】，方法：下面出现的窗口【网络】中按【清空网络缓存】";

TFacebookParam::TFacebookParam(const TEngineEndpoints& endpoints) : TSearchEngineCustomParam(endpoints) {
  FSearchEngineType = set_Facebook;
  FIncludeKeywords = {endpoints.FacebookSiteDomain()};
  FFieldsConfig = &GetFieldConfigManager().FacebookConfig();
  FSaveToCloud = true;
  FURLForCheckNet = endpoints.Facebook + "/";
  {
    std::lock_guard<std::mutex> guard(AuthCreatorLock);
    // The creator is called under the lock, once per preset; without an installed creator FAuth
    // stays null and the preset has no login.
    if (FacebookAuthCreator)
      FAuth = FacebookAuthCreator();
  }
  FHintOnShow = RiskHint;
}

std::unique_ptr<TSearchEngineCustomParam> TSearchEngineCustomParamFactory::CreateCustomParam(TSearchEngineType m_Type,
                                                                                             const TEngineEndpoints& endpoints) {
  switch (m_Type) {
  case set_BaiduB2B:
    return std::make_unique<TBaiduB2BParam>(endpoints);
  case set_Facebook:
    return std::make_unique<TFacebookParam>(endpoints);
  default:
    // Reached for set_Undefined, set_Mock and every general engine.
    throw TAssertionError("Not support.");
  }
}
