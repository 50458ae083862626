#include "FrmCustomSearchEngineParam.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QSpinBox>
#include <QTabWidget>
#include <QVBoxLayout>
#include <charconv>

#include "Auth.h"
#include "Browser.SyncBrowser.h"
#include "ChromiunBrowserClient.h"
#include "Config.Manager.h"
#include "Project.MessageBox.h"
#include "UI.DialogParts.h"
#include "UI.Memo.h"
#include "UI.TaskTexts.h"
#include "Utils.Str.h"
#include "Utils.TextCodec.h"
#include "uEncapsulatedBrowser.h"

namespace {

// Whole numbers as the configuration stores them; nothing for any other text.
std::optional<int32_t> TextToInt(std::string_view text) {
  const std::string_view digits = TextCodec::TrimControl(text);
  int32_t value = 0;
  const char* begin = digits.data();
  if (!digits.empty() && digits[0] == '+')
    ++begin;
  const auto [end, error] = std::from_chars(begin, digits.data() + digits.size(), value);
  if (digits.empty() || error != std::errc() || end != digits.data() + digits.size())
    return std::nullopt;
  return value;
}

// "-1" (or any other non-zero number) and "true" are true, "0" and "false" false; nothing otherwise.
std::optional<bool> TextToBool(std::string_view text) {
  if (std::optional<int32_t> number = TextToInt(text))
    return *number != 0;
  std::string lower(TextCodec::TrimControl(text));
  for (char& c : lower)
    if (c >= 'A' && c <= 'Z')
      c = static_cast<char>(c - 'A' + 'a');
  if (lower == "true")
    return true;
  if (lower == "false")
    return false;
  return std::nullopt;
}

std::string JoinCRLF(const std::vector<std::string>& lines) {
  std::string text;
  for (size_t i = 0; i < lines.size(); ++i)
    text += (i ? "\r\n" : "") + lines[i];
  return text;
}

} // namespace

void TCustomSourceBrowser::ClearBrowserData() {
  TEncapsulatedBrowser browser;
  browser.ClearCache();
  browser.ClearDataForOrigin("*");
}

void TCustomSourceBrowser::DisableImageLoading() { SetCEFDisableImageLoading(true); }

void TCustomSourceBrowser::ShowVisibleBrowser(const std::string& url, const std::string& userAgent, const TNetProxyItem& proxy) {
  TChromiunBrowser browser(url);
  browser.SetUserAgent(userAgent);
  browser.SetProxy(proxy);
  browser.ShowWindow();
}

Tfrm_CustomSearchEngineParam::Tfrm_CustomSearchEngineParam(QWidget* parent, bool debugMode, std::shared_ptr<ICustomSourceBrowser> browser)
    : QDialog(parent), FDebugMode(debugMode), FBrowser(std::move(browser)) {
  setWindowTitle(TaskText::SearchParamCaption);
  setWindowFlags(windowFlags() & ~Qt::WindowContextHelpButtonHint);

  PageControl = new QTabWidget(this);
  PageControl->setObjectName("PageControl");

  mem_Keywords = AddKeywordsPage(*PageControl, TaskText::KeywordsTab, TaskText::KeywordsHint, TaskText::KeywordsNote);
  ts_Keywords = PageControl->widget(0);

  // Two pages whose values no task uses; they stay hidden.
  Spin_Threads = NewSpin("Spin_Threads", 1, 10, 1);
  ts_Options = AddSpinPage(*PageControl, "ts_Options", TaskText::OptionsTabUnused, {{TaskText::ThreadsLabel, Spin_Threads, TaskText::SearchThreadsNote}});
  ts_Filter = AddPage(*PageControl, "ts_Filter", TaskText::FilterTabUnused);
  mem_URLIncludeFilter = NewMemo("mem_URLIncludeFilter", QString());
  auto* filter = new QVBoxLayout(ts_Filter);
  filter->addWidget(new QLabel(TaskText::URLIncludeFilterLabel));
  filter->addWidget(mem_URLIncludeFilter, 1);

  ts_Net = AddPage(*PageControl, "ts_Net", TaskText::NetTab);
  frame_Proxy = new Tframe_Proxy;
  frame_Proxy->setObjectName("frame_Proxy");
  btn_TestProxy = new QPushButton(TaskText::TestProxy);
  btn_TestProxy->setObjectName("btn_TestProxy");
  btn_TestProxy->setAutoDefault(false);
  btn_ClearBrowserCache = new QPushButton(TaskText::ClearBrowserCache);
  btn_ClearBrowserCache->setObjectName("btn_ClearBrowserCache");
  btn_ClearBrowserCache->setAutoDefault(false);
  auto* net = new QVBoxLayout(ts_Net);
  net->addWidget(frame_Proxy);
  auto* test = new QHBoxLayout;
  test->addWidget(btn_TestProxy);
  test->addStretch(1);
  net->addLayout(test);
  net->addSpacing(12);
  auto* clear = new QHBoxLayout;
  clear->addWidget(btn_ClearBrowserCache);
  clear->addWidget(NewNote(TaskText::ClearBrowserCacheNote), 1);
  net->addLayout(clear);
  net->addStretch(1);

  btn_Start = LayOutParamDialog(*this, PageControl, TaskText::Start, QSize(480, 300));

  connect(btn_Start, &QPushButton::clicked, this, [this] { RunGuarded([this] { btn_StartClick(); }); });
  connect(btn_ClearBrowserCache, &QPushButton::clicked, this, [this] { RunGuarded([this] { btn_ClearBrowserCacheClick(); }); });
  connect(btn_TestProxy, &QPushButton::clicked, this, [this] { RunGuarded([this] { btn_TestProxyClick(); }); });

  PageControl->setTabVisible(PageControl->indexOf(ts_Options), false);
  PageControl->setTabVisible(PageControl->indexOf(ts_Filter), false);
  PageControl->setCurrentWidget(ts_Keywords);
  mem_Keywords->setFocus(); // typing starts with the keywords
}

Tfrm_CustomSearchEngineParam::~Tfrm_CustomSearchEngineParam() = default;

std::string Tfrm_CustomSearchEngineParam::Tag() const { return TSearchEngineMisc::GetTaskTagByType(FSearchEngineType); }

std::unique_ptr<TSearchEngineTaskRunParam> Tfrm_CustomSearchEngineParam::GetTaskRunParam(TSearchEngineType m_Type,
                                                                                       const TSearchEngineTaskRunParam* m_RunParam) {
  FSearchEngineTaskRunParam.reset();
  FSearchEngineType = m_Type;
  FSearchEngineCustomParam = TSearchEngineCustomParamFactory::CreateCustomParam(m_Type);
  if (m_RunParam) {
    UIMemo::SetMemoLines(*mem_Keywords, m_RunParam->SearchParam().Keywords());
    UIMemo::SetMemoLines(*mem_URLIncludeFilter, m_RunParam->URLFilterParam().IncludeKeywords());
  }
  // The notice and the remembered values come before the dialog is shown: a message box's own event
  // loop running inside the dialog's show would let the window system's first geometry of the dialog
  // (a small default) overtake the size its layout gave it.
  FormShow();
  if (exec() != QDialog::Accepted)
    FSearchEngineTaskRunParam.reset();
  return std::move(FSearchEngineTaskRunParam);
}

TNetProxyItem Tfrm_CustomSearchEngineParam::DialogProxy() const {
  const TNetProxyItemWrapper proxy = frame_Proxy->GetProxy();
  if (proxy.Enabled)
    return proxy.ProxyItem;
  return TNetProxyItem("", 80, "", "", pt_HTTPS);
}

void Tfrm_CustomSearchEngineParam::FormShow() {
  setWindowTitle(QString::fromStdString(FSearchEngineCustomParam->Caption()));
  if (!FSearchEngineCustomParam->HintOnShow().empty())
    ShowInfo(FSearchEngineCustomParam->HintOnShow());
  LoadRemembered();
}

void Tfrm_CustomSearchEngineParam::LoadRemembered() {
  // Nothing remembered yet (first use) or a value that does not read: the rest keeps its defaults.
  const TConfigDefault& config = GetConfigManager().ConfigDefault();
  const std::string tag = Tag();
  mem_Keywords->setPlainText(QString::fromStdString(QoroStr::ReplaceAll(config.GetValue(KeySearchKeyword + tag), "\r\n", "\n")));
  const std::optional<bool> enabled = TextToBool(config.GetValue(KeyProxyEnabled + tag));
  if (!enabled)
    return;
  const std::optional<int32_t> port = TextToInt(config.GetValue(KeyProxyPort + tag));
  if (!port)
    return;
  TNetProxyItemWrapper proxy;
  proxy.Enabled = *enabled;
  proxy.ProxyItem.FHost = config.GetValue(KeyProxyHost + tag);
  proxy.ProxyItem.FPort = *port;
  frame_Proxy->ViewProxy(proxy);
}

std::unique_ptr<TSearchEngineTaskRunParam> Tfrm_CustomSearchEngineParam::BuildRunParam(const std::vector<std::string>& keywords) const {
  TConfigManager& config = GetConfigManager();
  const TSearchEngineCustomParam& preset = *FSearchEngineCustomParam;
  const int32_t timeOut = config.ConfigNormal().NetTimeOut() * 1000;
  const std::string userAgent = config.ConfigDefault().UserAgent();
  const TNetProxyItem proxy = DialogProxy();
  auto param = std::make_unique<TSearchEngineTaskRunParam>();
  TSearchParam& search = param->SearchParam();
  search.SetKeywords(keywords);
  search.SetSearchEngineTypes(FDebugMode ? TSearchEngineTypes{set_Mock} : TSearchEngineTypes{FSearchEngineType});
  search.SetNetTimeout(timeOut);
  search.SetNetProxy(proxy);
  search.SetUserAgent(userAgent);
  param->URLFilterParam().SetExcludeKeywords(config.URLFilter().ExcludeKeywords());
  param->URLFilterParam().SetEnabledIncludeKeywords(true);
  param->URLFilterParam().SetIncludeKeywords(preset.IncludeKeywords());
  param->DownloadPageParam().SetThreadCount(1);
  param->DownloadPageParam().SetSimulateBrowserDig(preset.SimulateBrowserDig());
  param->DownloadPageParam().SetNetTimeOut(timeOut);
  param->DownloadPageParam().SetNetProxy(proxy);
  param->DownloadPageParam().SetUserAgent(userAgent);
  param->PageAnalyseParam().SetExcludeHrefs({});
  param->PageAnalyseParam().SetExtractMore(false);
  param->PageAnalyseParam().SetMaxLinkInPage(LinksPerPage);
  param->PageAnalyseParam().SetScanMaxDepth(preset.ScanMaxDepth());
  // A debug run collects the mock engine's made-up results: they never go to the cloud service.
  param->PageAnalyseParam().SetResultToCloud(preset.SaveToCloud() && !FDebugMode);
  param->PageAnalyseParam().SetPageAnalyseWhat(paw_MultiFields);
  if (preset.FieldsConfig())
    param->PageAnalyseParam().SetMultiFieldsConfig(*preset.FieldsConfig());
  return param;
}

void Tfrm_CustomSearchEngineParam::btn_StartClick() {
  const std::vector<std::string> keywords = TrimmedNonEmptyLines(UIMemo::GetMemoLines(*mem_Keywords));
  if (keywords.empty()) {
    ShowError(TaskText::KeywordsEmpty);
    return;
  }
  if (!frame_Proxy->CheckInput()) {
    ShowError(TaskText::BadProxy);
    PageControl->setCurrentWidget(ts_Net);
    return;
  }
  TConfigManager& config = GetConfigManager();
  const TSearchEngineCustomParam& preset = *FSearchEngineCustomParam;
  const TNetProxyItem proxy = DialogProxy();
  if (const std::string& checkURL = preset.URLForCheckNet(); !checkURL.empty()) {
    bool available = false;
    {
      TWaitCursor wait;
      available = QoroNet::NetWorkIsAvailable({checkURL, checkURL}, proxy);
    }
    if (!available) {
      ShowInfo(QoroStr::ReplaceAll(TaskText::NetUnavailable, "%s", checkURL));
      return;
    }
  }
  if (const std::shared_ptr<IAuth>& auth = preset.Auth()) {
    auth->SetProxy(proxy);
    auth->SetUserAgent(config.ConfigDefault().UserAgent());
    FBrowser->DisableImageLoading();
    if (auth->GetAuth() != ar_Success) {
      ShowInfo(TaskText::LoginFailed);
      return;
    }
  }
  std::unique_ptr<TSearchEngineTaskRunParam> param = BuildRunParam(keywords);

  const TNetProxyItemWrapper shown = frame_Proxy->GetProxy();
  const std::string tag = Tag();
  TConfigDefault& defaults = config.ConfigDefault();
  defaults.SetValue(KeySearchKeyword + tag, JoinCRLF(keywords));
  defaults.SetValue(KeyProxyEnabled + tag, shown.Enabled ? "-1" : "0");
  defaults.SetValue(KeyProxyHost + tag, shown.ProxyItem.FHost);
  defaults.SetValue(KeyProxyPort + tag, std::to_string(shown.ProxyItem.FPort));
  config.Save();
  FSearchEngineTaskRunParam = std::move(param);
  accept();
}

void Tfrm_CustomSearchEngineParam::btn_ClearBrowserCacheClick() {
  {
    TWaitCursor wait;
    FBrowser->ClearBrowserData();
  }
  GetConfigManager().ConfigDefault().UpdateUserAgent();
}

void Tfrm_CustomSearchEngineParam::btn_TestProxyClick() {
  FBrowser->ShowVisibleBrowser(FSearchEngineCustomParam->URLForCheckNet(), GetConfigManager().ConfigDefault().UserAgent(), DialogProxy());
}

std::unique_ptr<TSearchEngineTaskRunParam> NewCustomSearchEngineRunParam(QWidget* parent, TSearchEngineType type, bool debugMode) {
  Tfrm_CustomSearchEngineParam dialog(parent, debugMode);
  return dialog.GetTaskRunParam(type, nullptr);
}
