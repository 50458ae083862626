#pragma once
// The cloud uploader: a result sink that sends every company record of the B2B marketplace and every
// page record of the social network to the cloud collection service over REST.
//
// The service lives at "<origin>/ants/": a record is posted as plain JSON to "<origin>/ants/Companies/"
// or "<origin>/ants/Facebook/" with the header "Authorization: Token <token>". The origin and the token
// are settings. With no origin set the sink logs one line and uploads nothing. Every call is bounded by a
// connect, an inactivity and a total time-out, and a failed upload is logged as an error and dropped (the
// result file and the window have the result already): the page analyser, on whose thread the uploads
// run, is never held longer than the time-outs and never stopped by the service. The token is a secret:
// it goes only into the request header and is never logged.
#include <atomic>
#include <concepts>
#include <cstdint>
#include <memory>
#include <mutex>
#include <stdexcept>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

#include "DataModule.Cloud.BaiduB2B.h"
#include "DataModule.Cloud.Facebook.h"
#include "DataModule.Cloud.Item.h"
#include "DataModule.Output.h"

// How calls to the service connect and how long they may take.
struct TCloudConnection {
  // Trusted authorities (PEM) for the service's certificate; empty: the program's CA setting.
  std::string CAFile;
  int ConnectTimeOutMs = 30'000;
  // Longest time without any byte moving.
  int TimeOutMs = 30'000;
  // Longest time one call may take; the service's answers are small.
  int TotalTimeOutMs = 60'000;
};

// The settings of the cloud upload, kept as keyed values of the configuration.
struct TCloudSettings {
  // The service's origin: "https://host" or "https://host:port" (port CloudPort when none is given).
  static constexpr std::string_view HostKey = "Host.Cloud";
  static constexpr std::string_view TokenKey = "Token.Cloud";
  static constexpr std::string_view DefaultToken = "5b1e7a0c9f3d2b6e8a4c0f7d1e9b3a5c6d2f8e0b";
  static constexpr int CloudPort = 12731;
  static constexpr std::string_view BasePath = "/ants/";

  std::string Host;
  std::string Token = std::string(DefaultToken);
  TCloudConnection Connection;

  // The service's home address: the origin with its port (CloudPort when it names none) followed by
  // BasePath. "" when Host is empty. An origin that cannot carry the token safely throws
  // std::invalid_argument: not http or https, with user information, a path, a query or a fragment, or
  // plain http to a host other than this computer (the token would cross the network in clear).
  std::string HomeURL() const;
};

// The program's cloud settings; the configuration fills them at start-up. Until then the host is empty
// and nothing is uploaded.
void SetCloudSettings(const TCloudSettings& settings);
TCloudSettings CloudSettings();

// A non-success answer of the service: "<status> <reason phrase> <detail>".
class TCloudError : public std::runtime_error {
public:
  TCloudError(int statusCode, std::string reason, std::string detail);
  int StatusCode() const { return FStatusCode; }
  const std::string& Reason() const { return FReason; }
  const std::string& Detail() const { return FDetail; }

private:
  int FStatusCode;
  std::string FReason;
  std::string FDetail;
};

// The service's error body: {"detail": "..."}.
struct TErrorResponse {
  std::string Detail;
  // The "detail" member of a JSON object body; "" when the body is no JSON object or has none.
  static TErrorResponse FromBody(std::string_view body);
};

// One connection to the service under a home address: every call goes to the home address followed by a
// resource path and carries the token. Calls are made one at a time, by one thread.
class TCloudRESTClient {
public:
  enum class TMethod { m_Get, m_Post, m_Delete };

  // homeURL must be http or https; the token is sent as "Token <token>" (line breaks removed).
  TCloudRESTClient(std::string homeURL, const std::string& token, const TCloudConnection& connection);
  ~TCloudRESTClient();
  TCloudRESTClient(const TCloudRESTClient&) = delete;
  TCloudRESTClient& operator=(const TCloudRESTClient&) = delete;

  // Sends one request (a body only with POST, as JSON) and returns the answer's JSON object.
  // A transport failure or a time-out throws ENetError; a status other than 2xx throws TCloudError
  // (CheckResponse); a success whose body is no JSON object throws std::runtime_error.
  nlohmann::ordered_json Call(TMethod method, const std::string& resourcePath, const std::string& body = {});

  const std::string& HomeURL() const { return FHomeURL; }

private:
  void CheckResponse(int status, const std::string& reason, const std::string& body) const;

  struct TImpl;
  std::unique_ptr<TImpl> FImpl;
  std::string FHomeURL;
};

// The REST client of one resource of the service, for one record kind.
template <class T>
  requires std::derived_from<T, ICloudItem> && std::default_initializable<T>
class TBrinqCloud {
public:
  TBrinqCloud(std::string homeURL, std::string resource, const std::string& token, const TCloudConnection& connection = {})
      : FHomeURL(homeURL), FResource(std::move(resource)), FRESTClient(std::move(homeURL), token, connection) {}

  // GET "<resource>/<id>/": the stored record.
  std::unique_ptr<T> Get(int64_t id) { return Read(FRESTClient.Call(TCloudRESTClient::TMethod::m_Get, ItemPath(id))); }
  // POST "<resource>/" with the record's JSON: the service's stored copy, owned by the caller.
  std::unique_ptr<T> Save(const T& cloudItem) {
    const std::string body = cloudItem.ToJson().dump(-1, ' ', false, nlohmann::ordered_json::error_handler_t::replace);
    return Read(FRESTClient.Call(TCloudRESTClient::TMethod::m_Post, FResource + "/", body));
  }
  // DELETE "<resource>/<id>/".
  void Delte(int64_t id) { FRESTClient.Call(TCloudRESTClient::TMethod::m_Delete, ItemPath(id)); }

  const std::string& HomeURL() const { return FHomeURL; }
  const std::string& Resource() const { return FResource; }

private:
  std::string ItemPath(int64_t id) const { return FResource + "/" + std::to_string(id) + "/"; }
  static std::unique_ptr<T> Read(const nlohmann::ordered_json& object) {
    auto item = std::make_unique<T>();
    item->ReadJson(object);
    return item;
  }

  std::string FHomeURL;
  std::string FResource;
  TCloudRESTClient FRESTClient;
};

// The result sink that uploads the business sources' results. Every result must come from a search of
// the B2B marketplace or of the social network and carry named fields; anything else is a wiring fault
// of the caller and stops the batch with TAssertionError ("Only support search engine for cloud.",
// "Must be TMultiFieldsData", "Can not support search engine").
class TDataOutputCloud final : public TDataOutput {
public:
  // Takes its settings once. Without a usable home address (settings.HomeURL() empty or refused) it logs
  // one line saying why and uploads nothing.
  explicit TDataOutputCloud(const TCloudSettings& settings);
  ~TDataOutputCloud() override;

  // Uploads the results in order, each as the record of its source. A failed upload is logged (without
  // the token) and counted; the next result is uploaded regardless. Runs on the caller's thread and
  // takes at most the connection's total time-out per result.
  void OutputResults(const std::vector<std::unique_ptr<TDigResult>>& results) override;

  bool Enabled() const { return static_cast<bool>(FCloudBaiduB2B); }
  // The service's home address; "" when uploads are off.
  const std::string& HomeURL() const { return FHomeURL; }
  // Records the service accepted, and uploads that failed, since creation. Any thread.
  int64_t SavedCount() const { return FSavedCount.load(); }
  int64_t FailedCount() const { return FFailedCount.load(); }

private:
  template <class T> void Upload(TBrinqCloud<T>& cloud, T& record, const TMultiFieldsData& data);
  // The text with every occurrence of the token masked.
  std::string WithoutToken(std::string text) const;

  std::mutex FLock; // one batch at a time: the records and clients are reused
  std::string FHomeURL;
  std::string FToken;
  TCompany FCompany;
  std::unique_ptr<TBrinqCloud<TCompany>> FCloudBaiduB2B;
  TFacebook FFacebook;
  std::unique_ptr<TBrinqCloud<TFacebook>> FCloudFacebook;
  std::atomic<int64_t> FSavedCount{0};
  std::atomic<int64_t> FFailedCount{0};
};
