#pragma once
// The fixed settings of the two business sources (the B2B marketplace and the social network): which
// site the crawl stays on, the field table, the cloud upload, the login, the address that proves the
// network works, and a warning for the user.
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "Config.Hosts.h"
#include "DataProcess.PageAnalyse.Types.h"
#include "SearchEngine.Types.h"

// A site login (made by the login side of the browser layer).
class IAuth;
using TAuthCreator = std::function<std::shared_ptr<IAuth>()>;
// What makes the social network's login; start-up installs it. Without one the preset has no login.
void SetFacebookAuthCreator(TAuthCreator creator);

class TSearchEngineCustomParam {
public:
  explicit TSearchEngineCustomParam(const TEngineEndpoints& endpoints = GetEngineEndpoints());
  virtual ~TSearchEngineCustomParam();

  // The address whose answer proves that the network (and proxy) works.
  const std::string& URLForCheckNet() const { return FURLForCheckNet; }
  // The page analysis' maximum scan depth.
  int32_t ScanMaxDepth() const { return FScanMaxDepth; }
  TSearchEngineType SearchEngineType() const { return FSearchEngineType; }
  // The URL filter's include keywords that keep the crawl on the source's site.
  const std::vector<std::string>& IncludeKeywords() const { return FIncludeKeywords; }
  bool SimulateBrowserDig() const { return FSimulateBrowserDig; }
  // The source's field table; owned by the field-table manager, never by the preset. Null for the base.
  const TFieldsConfig* FieldsConfig() const { return FFieldsConfig; }
  bool SaveToCloud() const { return FSaveToCloud; }
  // The login to run before the crawl; null when none.
  const std::shared_ptr<IAuth>& Auth() const { return FAuth; }
  // A warning shown when the dialog opens; "" when none.
  const std::string& HintOnShow() const { return FHintOnShow; }
  // The caption of the source type.
  std::string Caption() const;

protected:
  std::string FURLForCheckNet;
  int32_t FScanMaxDepth = 0;
  TSearchEngineType FSearchEngineType = set_Undefined;
  std::vector<std::string> FIncludeKeywords;
  bool FSimulateBrowserDig = true;
  const TFieldsConfig* FFieldsConfig = nullptr;
  bool FSaveToCloud = false;
  std::shared_ptr<IAuth> FAuth;
  std::string FHintOnShow;
};

class TBaiduB2BParam final : public TSearchEngineCustomParam {
public:
  explicit TBaiduB2BParam(const TEngineEndpoints& endpoints = GetEngineEndpoints());
};

class TFacebookParam final : public TSearchEngineCustomParam {
public:
  static const char* const RiskHint;
  explicit TFacebookParam(const TEngineEndpoints& endpoints = GetEngineEndpoints());
};

class TSearchEngineCustomParamFactory {
public:
  // A new preset owned by the caller; TAssertionError "Not support." for a type other than the two.
  static std::unique_ptr<TSearchEngineCustomParam> CreateCustomParam(TSearchEngineType m_Type,
                                                                     const TEngineEndpoints& endpoints = GetEngineEndpoints());
};
