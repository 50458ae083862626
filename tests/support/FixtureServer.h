#pragma once
// A local HTTP (or HTTPS) server for tests: 127.0.0.1 on a free port, started by the constructor and
// stopped by the destructor. Routes can be added at any time; every request is recorded.
//
// Built-in routes (GET unless said otherwise):
//   /echo/headers            the request headers, one "Name: value" line each, sorted by name
//   /echo/request            any method: "<METHOD> <target>\n" followed by the request body
//   /redirect/N              302 to /redirect/N-1; /redirect/0 answers "redirect end"
//   /status/CODE             that status with the body "status CODE"
//   /cookies/set?a=1&b=2     one Set-Cookie header per parameter; body "cookies set"
//   /cookies                 the request's Cookie header as the body
//   /bytes?n=N               N bytes (a repeating pattern) with a Content-Length
//   /chunked?n=N             the same N bytes, chunked, without a length
//   /slow?n=N&chunk=C&delay=D  N bytes in pieces of C bytes, D ms apart, with a Content-Length
//   /stall?ms=M              headers and "partial", then silence for M ms (ended early by Stop)
// Text bodies are sent gzip-compressed when the client accepts gzip.
//
// The HTTPS kind uses a certificate for 127.0.0.1 and localhost signed by a test authority created
// when the server starts; CAFile() is that authority's PEM file, for the client's CA setting.
#ifndef CPPHTTPLIB_OPENSSL_SUPPORT
#define CPPHTTPLIB_OPENSSL_SUPPORT
#endif
#ifndef CPPHTTPLIB_ZLIB_SUPPORT
#define CPPHTTPLIB_ZLIB_SUPPORT
#endif
#ifndef CPPHTTPLIB_BROTLI_SUPPORT
#define CPPHTTPLIB_BROTLI_SUPPORT
#endif
#include <httplib.h>

#include <atomic>
#include <condition_variable>
#include <functional>
#include <memory>
#include <mutex>
#include <regex>
#include <string>
#include <thread>
#include <vector>

#include "TestSupport.h"

class TFixtureServer {
public:
  using THandler = std::function<void(const httplib::Request& request, httplib::Response& response)>;
  enum class TKind { fk_Http, fk_Https };

  struct TRecordedRequest {
    std::string Method;
    std::string Target; // as sent: a path with query, or an absolute URL when talked to as a proxy
    std::string Path;
    std::string Body;
    httplib::Headers Headers;
    std::string Header(const std::string& name) const; // "" when absent
  };

  // address: the loopback address it listens on (servers on different addresses are different hosts).
  explicit TFixtureServer(TKind kind = TKind::fk_Http, std::string address = "127.0.0.1");
  ~TFixtureServer();
  TFixtureServer(const TFixtureServer&) = delete;
  TFixtureServer& operator=(const TFixtureServer&) = delete;

  int Port() const { return FPort; }
  // "http://ADDRESS:PORT" (or https).
  std::string BaseURL() const;
  std::string URL(const std::string& path) const { return BaseURL() + path; }
  // PEM file of the authority that signed the HTTPS certificate; "" for plain HTTP.
  std::string CAFile() const { return FCAFile; }

  // Adds a route: method ("" for any) and a regular expression the whole path must match. A later
  // route wins over an earlier one that matches the same request.
  void Route(const std::string& method, const std::string& pathPattern, THandler handler);
  // Convenience routes for one exact path (any method).
  void ServeBody(const std::string& path, const std::string& body, const std::string& contentType = "text/html", int status = 200,
                 const httplib::Headers& headers = {});
  void ServeFile(const std::string& path, const std::filesystem::path& file, const std::string& contentType = "application/octet-stream");
  void Redirect(const std::string& path, const std::string& target, int status = 302);
  // Answers GET requests whose path matches pathPattern with a chunked body of blanks, one every intervalMs
  // (the first at once), `bytes` in all: a server that trickles. The flag is true while such a reply is being
  // sent; it is shared with the server's threads, which may still send after a test body has ended.
  std::shared_ptr<std::atomic<bool>> ServeTrickle(const std::string& pathPattern, size_t bytes, int intervalMs);
  // Answers every request no route takes (a stand-in for a proxy: absolute-form targets land here).
  void Fallback(THandler handler);

  std::vector<TRecordedRequest> Requests() const;
  size_t RequestCount() const;
  // The most requests whose handlers ran at the same time.
  size_t MostAtOnce() const;
  TRecordedRequest LastRequest() const; // throws std::logic_error when none arrived
  void ClearRequests();

  // Waits ms, or less when the server stops; false when it stopped. For handlers that stall.
  bool SleepFor(int ms) const;
  // The pattern /bytes, /chunked and /slow send: byte i is 'a' + i % 26.
  static std::string PatternBytes(size_t count, size_t offset = 0);

  void Stop();

private:
  struct TRoute {
    std::string Method;
    std::regex Pattern;
    THandler Handler;
  };
  void Dispatch(const httplib::Request& request, httplib::Response& response);
  void AddBuiltInRoutes();

  std::unique_ptr<httplib::Server> FServer;
  std::unique_ptr<TTempDir> FCertDir;
  std::string FCAFile;
  bool FTls = false;
  std::string FAddress;
  int FPort = 0;
  std::thread FListener;

  mutable std::mutex FLock;
  std::vector<TRoute> FRoutes;
  THandler FFallback;
  std::vector<TRecordedRequest> FRequests;
  size_t FRunning = 0, FMostAtOnce = 0;
  bool FStopping = false;
  mutable std::condition_variable FStopSignal;
};
