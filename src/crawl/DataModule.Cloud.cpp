#include "DataModule.Cloud.h"

#include <curl/curl.h>

#include <algorithm>
#include <mutex>
#include <cstdio>

#include "DataProcess.PageAnalyse.Types.h"
#include "Project.Log.h"
#include "Utils.Assert.h"
#include "Utils.Net.Curl.h"
#include "Utils.Net.h"
#include "Utils.TextCodec.h"

namespace {

// The crawl side does not know the search side's classes: a search-result origin is recognised by the
// qualified class name under which the cache files store it, and its engine by the value name of its
// stored field "FSearchEngineType".
constexpr std::string_view SearchResultOriginType = "SearchEngine.TSearchResultURL";
constexpr std::string_view EngineField = "FSearchEngineType";
constexpr std::string_view EngineBaiduB2B = "set_BaiduB2B";
constexpr std::string_view EngineFacebook = "set_Facebook";

// The value name of the origin's engine; "" when it has none.
std::string EngineOf(const TSourceData& origin) {
  // The object-graph writer leaves control characters other than \b \t \n \f \r raw; only strings can
  // hold them, so escaping them makes the text strict JSON.
  const std::string graph = TextCodec::SanitizeUtf8(TTypeHelper::ToJsonStr(origin));
  std::string text;
  text.reserve(graph.size());
  for (const char c : graph) {
    if (static_cast<unsigned char>(c) < 0x20) {
      char escape[8];
      std::snprintf(escape, sizeof escape, "\\u%04x", static_cast<unsigned>(static_cast<unsigned char>(c)));
      text += escape;
    } else {
      text += c;
    }
  }
  const auto object = nlohmann::json::parse(text, nullptr, false);
  if (!object.is_object())
    return {};
  const auto fields = object.find("fields");
  if (fields == object.end() || !fields->is_object())
    return {};
  const auto engine = fields->find(EngineField);
  return engine != fields->end() && engine->is_string() ? engine->get<std::string>() : std::string();
}

bool IsLoopbackHost(std::string_view host) {
  if (TextCodec::EqualsNoCase(host, "localhost") || host == "[::1]")
    return true;
  // 127.0.0.0/8 in dotted form.
  if (host.substr(0, 4) != "127.")
    return false;
  int dots = 0;
  for (const char c : host)
    if (c == '.')
      ++dots;
    else if (c < '0' || c > '9')
      return false;
  return dots == 3;
}

std::string WithoutLineBreaks(std::string_view text) {
  std::string out;
  for (const char c : text)
    if (c != '\r' && c != '\n')
      out += c;
  return out;
}

// One part of a parsed URL; "" when absent.
std::string UrlPart(CURLU* url, CURLUPart part) {
  char* value = nullptr;
  if (curl_url_get(url, part, &value, 0) != CURLUE_OK || !value)
    return {};
  std::string text(value);
  curl_free(value);
  return text;
}

// What the callbacks of one call collect.
struct TCollector : QoroCurl::TLimitedBody {
  std::string Reason; // the reason phrase of the latest status line
};

size_t ReadHeader(char* data, size_t size, size_t count, void* user) {
  auto* collector = static_cast<TCollector*>(user);
  const size_t bytes = size * count;
  std::string_view line(data, bytes);
  // "HTTP/1.1 400 Bad Request": the reason phrase follows the code.
  if (line.substr(0, 5) == "HTTP/") {
    collector->Reason.clear();
    const size_t code = line.find(' ');
    const size_t reason = code == std::string_view::npos ? code : line.find(' ', code + 1);
    if (reason != std::string_view::npos)
      collector->Reason = std::string(TextCodec::TrimControl(line.substr(reason + 1)));
  }
  return bytes;
}

} // namespace

// ---- Settings ------------------------------------------------------------------------------------------

std::string TCloudSettings::HomeURL() const {
  const std::string_view origin = TextCodec::TrimControl(Host);
  if (origin.empty())
    return {};
  std::unique_ptr<CURLU, decltype(&curl_url_cleanup)> url(curl_url(), &curl_url_cleanup);
  if (!url)
    throw std::runtime_error("libcurl could not parse an address");
  // The error texts never repeat the origin: it may hold a user name and password.
  if (curl_url_set(url.get(), CURLUPART_URL, std::string(origin).c_str(), 0) != CURLUE_OK)
    throw std::invalid_argument("it is no absolute http or https address");
  const std::string scheme = TextCodec::AsciiLower(UrlPart(url.get(), CURLUPART_SCHEME));
  const std::string host = UrlPart(url.get(), CURLUPART_HOST);
  if (scheme != "https" && scheme != "http")
    throw std::invalid_argument("it is no http or https address");
  if (host.empty())
    throw std::invalid_argument("it names no host");
  if (!UrlPart(url.get(), CURLUPART_USER).empty() || !UrlPart(url.get(), CURLUPART_PASSWORD).empty())
    throw std::invalid_argument("it holds a user name or password");
  const std::string path = UrlPart(url.get(), CURLUPART_PATH);
  if ((!path.empty() && path != "/") || !UrlPart(url.get(), CURLUPART_QUERY).empty() || !UrlPart(url.get(), CURLUPART_FRAGMENT).empty())
    throw std::invalid_argument("it must be an origin only (scheme, host and port), without a path");
  if (scheme == "http" && !IsLoopbackHost(host))
    throw std::invalid_argument("plain http is allowed only to this computer; use https");
  std::string port = UrlPart(url.get(), CURLUPART_PORT);
  if (port.empty())
    port = std::to_string(CloudPort);
  return scheme + "://" + host + ":" + port + std::string(BasePath);
}

// ---- Errors --------------------------------------------------------------------------------------------

TCloudError::TCloudError(int statusCode, std::string reason, std::string detail)
    : std::runtime_error(std::to_string(statusCode) + " " + reason + " " + detail), FStatusCode(statusCode), FReason(std::move(reason)),
      FDetail(std::move(detail)) {}

TErrorResponse TErrorResponse::FromBody(std::string_view body) {
  TErrorResponse response;
  const auto object = nlohmann::json::parse(TextCodec::SanitizeUtf8(body), nullptr, false);
  if (!object.is_object())
    return response;
  const auto detail = object.find("detail");
  if (detail == object.end() || detail->is_null())
    return response;
  response.Detail = detail->is_string() ? detail->get<std::string>() : detail->dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
  return response;
}

// ---- REST client ---------------------------------------------------------------------------------------

struct TCloudRESTClient::TImpl {
  CURL* Easy = nullptr;
  QoroCurl::TCurlRunner Runner;
  curl_slist* Headers = nullptr;
  char ErrorBuffer[CURL_ERROR_SIZE] = {};
  TCloudConnection Connection;
  int64_t MaxBodySize = QoroNet::MaxBodySize();

  TImpl() {
    Easy = curl_easy_init();
    if (!Easy)
      throw std::runtime_error("libcurl could not create a transfer");
  }
  ~TImpl() {
    curl_easy_cleanup(Easy);
    curl_slist_free_all(Headers);
  }
};

TCloudRESTClient::TCloudRESTClient(std::string homeURL, const std::string& token, const TCloudConnection& connection)
    : FImpl(std::make_unique<TImpl>()), FHomeURL(std::move(homeURL)) {
  FImpl->Connection = connection;
  const std::string caFile = connection.CAFile.empty() ? QoroNet::CAFile() : connection.CAFile;
  CURL* easy = FImpl->Easy;
  QoroCurl::ApplyCommonOptions(easy, caFile);
  // HTTP/1.1 keeps the reason phrase of the status line, which the error text carries.
  curl_easy_setopt(easy, CURLOPT_HTTP_VERSION, static_cast<long>(CURL_HTTP_VERSION_1_1));
  curl_easy_setopt(easy, CURLOPT_ERRORBUFFER, FImpl->ErrorBuffer);
  curl_easy_setopt(easy, CURLOPT_WRITEFUNCTION, &QoroCurl::WriteLimitedBody);
  curl_easy_setopt(easy, CURLOPT_HEADERFUNCTION, &ReadHeader);
  curl_easy_setopt(easy, CURLOPT_CONNECTTIMEOUT_MS, static_cast<long>(std::max(connection.ConnectTimeOutMs, 0)));
  curl_easy_setopt(easy, CURLOPT_TIMEOUT_MS, static_cast<long>(std::max(connection.TotalTimeOutMs, 0)));
  // The same headers go with every call. libcurl keeps a custom Authorization header from any other
  // host a redirect may lead to.
  for (const std::string& line : {"Authorization: Token " + WithoutLineBreaks(token), std::string("Content-Type: application/json"),
                                  std::string("Accept: application/json"), std::string("Expect:")}) {
    curl_slist* appended = curl_slist_append(FImpl->Headers, line.c_str());
    if (!appended)
      throw std::runtime_error("libcurl could not keep a request header");
    FImpl->Headers = appended;
  }
  curl_easy_setopt(easy, CURLOPT_HTTPHEADER, FImpl->Headers);
}

TCloudRESTClient::~TCloudRESTClient() = default;

nlohmann::ordered_json TCloudRESTClient::Call(TMethod method, const std::string& resourcePath, const std::string& body) {
  CURL* easy = FImpl->Easy;
  const std::string url = FHomeURL + resourcePath;
  TCollector collector;
  collector.MaxBody = FImpl->MaxBodySize;
  FImpl->ErrorBuffer[0] = '\0';
  curl_easy_setopt(easy, CURLOPT_URL, url.c_str());
  curl_easy_setopt(easy, CURLOPT_WRITEDATA, static_cast<QoroCurl::TLimitedBody*>(&collector));
  curl_easy_setopt(easy, CURLOPT_HEADERDATA, &collector);
  // The handle is reused: every call sets its method (and body) afresh.
  curl_easy_setopt(easy, CURLOPT_NOBODY, 0L);
  curl_easy_setopt(easy, CURLOPT_CUSTOMREQUEST, nullptr);
  switch (method) {
  case TMethod::m_Get:
    curl_easy_setopt(easy, CURLOPT_HTTPGET, 1L);
    break;
  case TMethod::m_Delete:
    curl_easy_setopt(easy, CURLOPT_HTTPGET, 1L);
    curl_easy_setopt(easy, CURLOPT_CUSTOMREQUEST, "DELETE");
    break;
  case TMethod::m_Post:
    curl_easy_setopt(easy, CURLOPT_POST, 1L);
    curl_easy_setopt(easy, CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(body.size()));
    curl_easy_setopt(easy, CURLOPT_COPYPOSTFIELDS, body.data());
    break;
  }

  const QoroCurl::TTransferResult result = FImpl->Runner.Perform(easy, FImpl->Connection.TimeOutMs);
  curl_easy_setopt(easy, CURLOPT_WRITEDATA, nullptr);
  curl_easy_setopt(easy, CURLOPT_HEADERDATA, nullptr);
  if (result.End == QoroCurl::TTransferEnd::te_TimedOut)
    throw ENetError("Timed out: no data received for " + std::to_string(FImpl->Connection.TimeOutMs) + " ms", ENetError::nkTimedOut);
  if (collector.TooLarge)
    throw ENetError("The response body is larger than the limit of " + std::to_string(collector.MaxBody) + " bytes", ENetError::nkTooLarge);
  if (result.Code != CURLE_OK)
    throw ENetError(QoroCurl::ErrorText(result.Code, FImpl->ErrorBuffer), ENetError::nkCurl, static_cast<int>(result.Code));

  long status = 0;
  curl_easy_getinfo(easy, CURLINFO_RESPONSE_CODE, &status);
  CheckResponse(static_cast<int>(status), collector.Reason, collector.Body);
  if (method == TMethod::m_Delete)
    return nlohmann::ordered_json::object();
  auto object = nlohmann::ordered_json::parse(TextCodec::SanitizeUtf8(collector.Body), nullptr, false);
  if (!object.is_object())
    throw std::runtime_error("The service answered " + std::to_string(status) + " without a JSON object");
  return object;
}

void TCloudRESTClient::CheckResponse(int status, const std::string& reason, const std::string& body) const {
  if (status >= 200 && status < 300)
    return;
  throw TCloudError(status, reason, TErrorResponse::FromBody(body).Detail);
}

// ---- Uploader ------------------------------------------------------------------------------------------

// The token as it goes into the header: that is the text a service could repeat.
TDataOutputCloud::TDataOutputCloud(const TCloudSettings& settings) : FToken(WithoutLineBreaks(settings.Token)) {
  try {
    FHomeURL = settings.HomeURL();
  } catch (const std::invalid_argument& e) {
    QoroLogWrapper::Error("Cloud upload is off: the cloud service address (setting \"" + std::string(TCloudSettings::HostKey) +
                          "\") is not usable: " + e.what());
    return;
  }
  if (FHomeURL.empty()) {
    QoroLogWrapper::Error("Cloud upload is off: no cloud service address is set (setting \"" + std::string(TCloudSettings::HostKey) + "\")");
    return;
  }
  FCloudBaiduB2B = std::make_unique<TBrinqCloud<TCompany>>(FHomeURL, TCompany::ResourceName, settings.Token, settings.Connection);
  FCloudFacebook = std::make_unique<TBrinqCloud<TFacebook>>(FHomeURL, TFacebook::ResourceName, settings.Token, settings.Connection);
  QoroLogWrapper::Debug("Cloud upload to " + FHomeURL, "All");
}

TDataOutputCloud::~TDataOutputCloud() = default;

void TDataOutputCloud::OutputResults(const std::vector<std::unique_ptr<TDigResult>>& results) {
  std::lock_guard<std::mutex> guard(FLock);
  if (!Enabled())
    return;
  for (const auto& result : results) {
    if (!result)
      continue;
    const TSourceData* origin = result->URL().Source();
    QoroAssert(origin && origin->GraphTypeName() == SearchResultOriginType, "Only support search engine for cloud.");
    const auto* data = dynamic_cast<const TMultiFieldsData*>(result->Item());
    QoroAssert(data != nullptr, "Must be TMultiFieldsData");
    const std::string engine = EngineOf(*origin);
    if (engine == EngineBaiduB2B)
      Upload(*FCloudBaiduB2B, FCompany, *data);
    else if (engine == EngineFacebook)
      Upload(*FCloudFacebook, FFacebook, *data);
    else
      QoroAssert(false, "Can not support search engine");
  }
}

template <class T> void TDataOutputCloud::Upload(TBrinqCloud<T>& cloud, T& record, const TMultiFieldsData& data) {
  record.FromMultiFieldsData(data);
  try {
    cloud.Save(record); // the service's copy is not needed
    ++FSavedCount;
  } catch (const std::exception& e) {
    ++FFailedCount;
    QoroLogWrapper::Error(WithoutToken("Cloud upload to " + cloud.HomeURL() + cloud.Resource() + "/ failed: " + e.what()));
  }
}

std::string TDataOutputCloud::WithoutToken(std::string text) const {
  if (FToken.empty())
    return text;
  for (size_t at = text.find(FToken); at != std::string::npos; at = text.find(FToken, at + 3))
    text.replace(at, FToken.size(), "***");
  return text;
}

namespace {
std::mutex GCloudSettingsLock;
TCloudSettings GCloudSettings;
} // namespace

void SetCloudSettings(const TCloudSettings& settings) {
  std::lock_guard<std::mutex> guard(GCloudSettingsLock);
  GCloudSettings = settings;
}

TCloudSettings CloudSettings() {
  std::lock_guard<std::mutex> guard(GCloudSettingsLock);
  return GCloudSettings;
}
