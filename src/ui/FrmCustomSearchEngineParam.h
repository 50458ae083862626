#pragma once
// The parameter dialog of the two business sources (the B2B marketplace and the social network). The user
// enters keywords and, optionally, a proxy; Start checks the input and the network, runs the source's
// site login when it has one, and builds run parameters fixed by the source's preset. Keywords and proxy
// are remembered per source in the configuration's keyed store.
#include <QDialog>
#include <memory>
#include <string>

#include "FrameProxy.h"
#include "SearchEngine.CustomParam.h"
#include "SearchEngineTask.Param.h"

class QPlainTextEdit;
class QPushButton;
class QSpinBox;
class QTabWidget;

// What the dialog asks of the browser side; tests hand in their own.
class ICustomSourceBrowser {
public:
  virtual ~ICustomSourceBrowser() = default;
  // Empties the browser cache and the stored data of every origin.
  virtual void ClearBrowserData() = 0;
  // Switches image loading off for the browsers of the rest of the run.
  virtual void DisableImageLoading() = 0;
  // The visible browser window on url, modally.
  virtual void ShowVisibleBrowser(const std::string& url, const std::string& userAgent, const TNetProxyItem& proxy) = 0;
};

// The program's browsers: an off-screen browser for clearing, the engine's image switch, the visible
// browser window.
class TCustomSourceBrowser final : public ICustomSourceBrowser {
public:
  void ClearBrowserData() override;
  void DisableImageLoading() override;
  void ShowVisibleBrowser(const std::string& url, const std::string& userAgent, const TNetProxyItem& proxy) override;
};

class Tfrm_CustomSearchEngineParam final : public QDialog {
  Q_OBJECT
public:
  // Keyed values of the configuration, each followed by the source's tag.
  static constexpr const char* KeySearchKeyword = "SearchKeyword";
  static constexpr const char* KeyProxyEnabled = "ProxyEnabled";
  static constexpr const char* KeyProxyHost = "ProxyHost";
  static constexpr const char* KeyProxyPort = "ProxyPort";
  static constexpr int32_t LinksPerPage = 999999;

  // debugMode: the task searches with the mock engine alone (and uploads nothing to the cloud).
  Tfrm_CustomSearchEngineParam(QWidget* parent, bool debugMode,
                               std::shared_ptr<ICustomSourceBrowser> browser = std::make_shared<TCustomSourceBrowser>());
  ~Tfrm_CustomSearchEngineParam() override;

  // For set_BaiduB2B or set_Facebook: shows m_RunParam first when given, then the dialog modally. The new
  // run parameters after a successful Start; none when the dialog was closed otherwise.
  std::unique_ptr<TSearchEngineTaskRunParam> GetTaskRunParam(TSearchEngineType m_Type, const TSearchEngineTaskRunParam* m_RunParam);

  // The proxy of the checks, the login and the task: the frame's when its box is checked, else none
  // (empty host, port 80, HTTPS).
  TNetProxyItem DialogProxy() const;

private:
  void FormShow();
  void LoadRemembered();
  void btn_StartClick();
  void btn_ClearBrowserCacheClick();
  void btn_TestProxyClick();
  std::unique_ptr<TSearchEngineTaskRunParam> BuildRunParam(const std::vector<std::string>& keywords) const;
  std::string Tag() const;

  bool FDebugMode;
  std::shared_ptr<ICustomSourceBrowser> FBrowser;

  QTabWidget* PageControl;
  QWidget* ts_Keywords;
  QWidget* ts_Options;
  QWidget* ts_Filter;
  QWidget* ts_Net;
  QPlainTextEdit* mem_Keywords;
  QSpinBox* Spin_Threads;
  QPlainTextEdit* mem_URLIncludeFilter;
  Tframe_Proxy* frame_Proxy;
  QPushButton* btn_TestProxy;
  QPushButton* btn_ClearBrowserCache;
  QPushButton* btn_Start;

  std::unique_ptr<TSearchEngineTaskRunParam> FSearchEngineTaskRunParam;
  std::unique_ptr<TSearchEngineCustomParam> FSearchEngineCustomParam;
  TSearchEngineType FSearchEngineType = set_Undefined;
};

// Creates the dialog (centred on parent), runs GetTaskRunParam with none and frees the dialog.
std::unique_ptr<TSearchEngineTaskRunParam> NewCustomSearchEngineRunParam(QWidget* parent, TSearchEngineType type, bool debugMode);
