/*
 * Runs a local HTTP or HTTPS server for tests that records every request and answers it through
 * handlers registered at run time. In HTTPS mode it builds a certificate authority and a server
 * certificate signed by it in memory, then writes the authority's certificate to a temporary PEM
 * file for clients to trust. Every method for every path goes to Dispatch, which logs the request,
 * picks the newest matching route or the fallback, and tracks how many handlers run at once. The
 * built-in routes echo requests, redirect, set statuses and cookies, and send bodies whole,
 * chunked, slowly or stalled. The waiting routes sleep through SleepFor, so Stop can cut them
 * short.
 */
#include "FixtureServer.h"

#include <openssl/evp.h>
#include <openssl/pem.h>
#include <openssl/x509.h>
#include <openssl/x509v3.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <map>
#include <regex>
#include <stdexcept>

#include "TsanSuppressions.h"

namespace {

// ---- A test certificate authority and a server certificate signed by it, made in memory. ----

struct TKeyFree {
  void operator()(EVP_PKEY* key) const { EVP_PKEY_free(key); }
};
struct TCertFree {
  void operator()(X509* cert) const { X509_free(cert); }
};
using TKey = std::unique_ptr<EVP_PKEY, TKeyFree>;
using TCert = std::unique_ptr<X509, TCertFree>;

// Turns any failed OpenSSL step into an exception naming that step, which aborts the fixture's
// construction.
void Check(bool ok, const char* what) {
  if (!ok)
    throw std::runtime_error(std::string("test certificate: ") + what);
}

void AddExtension(X509* cert, X509* issuer, int nid, const char* value) {
  X509V3_CTX context;
  // The issuer is given because key identifier extensions are computed from the certificates set
  // here; for the self-issued authority both are the same certificate.
  X509V3_set_ctx_nodb(&context);
  X509V3_set_ctx(&context, issuer, cert, nullptr, nullptr, 0);
  X509_EXTENSION* extension = X509V3_EXT_conf_nid(nullptr, &context, nid, value);
  Check(extension != nullptr, "extension");
  // X509_add_ext stores its own copy, so the local extension is freed right after.
  X509_add_ext(cert, extension, -1);
  X509_EXTENSION_free(extension);
}

TCert NewCertificate(EVP_PKEY* key, const char* commonName, long serial) {
  TCert cert(X509_new());
  Check(cert != nullptr, "X509_new");
  // The version field counts from zero, so 2 marks an X.509 v3 certificate, which the extensions
  // added later require.
  X509_set_version(cert.get(), 2);
  ASN1_INTEGER_set(X509_get_serialNumber(cert.get()), serial);
  // Valid from one hour before creation until one day after it.
  X509_gmtime_adj(X509_getm_notBefore(cert.get()), -3600);
  X509_gmtime_adj(X509_getm_notAfter(cert.get()), 24 * 3600);
  X509_set_pubkey(cert.get(), key);
  X509_NAME* name = X509_get_subject_name(cert.get());
  X509_NAME_add_entry_by_txt(name, "CN", MBSTRING_ASC, reinterpret_cast<const unsigned char*>(commonName), -1, -1, 0);
  return cert;
}

struct TTestPki {
  TKey CAKey, ServerKey;
  TCert CACert, ServerCert;
};

// Both keys are fresh P-256 keys made on each call, so every HTTPS fixture has its own authority.
TTestPki MakeTestPki() {
  TTestPki pki;
  pki.CAKey.reset(EVP_EC_gen("P-256"));
  pki.ServerKey.reset(EVP_EC_gen("P-256"));
  Check(pki.CAKey && pki.ServerKey, "key generation");

  pki.CACert = NewCertificate(pki.CAKey.get(), "QoroVentrisk Test Authority", 1);
  // Issuer equals subject, so the authority is self-issued, and it is signed with its own key
  // below.
  X509_set_issuer_name(pki.CACert.get(), X509_get_subject_name(pki.CACert.get()));
  AddExtension(pki.CACert.get(), pki.CACert.get(), NID_basic_constraints, "critical,CA:TRUE");
  AddExtension(pki.CACert.get(), pki.CACert.get(), NID_key_usage, "critical,keyCertSign,cRLSign");
  // The authority's subject key identifier must exist before the server's authority key identifier
  // is added, because "keyid:always" makes that step fail without it.
  AddExtension(pki.CACert.get(), pki.CACert.get(), NID_subject_key_identifier, "hash");
  // Signing comes last in each block, since any change made after signing would invalidate the
  // signature.
  Check(X509_sign(pki.CACert.get(), pki.CAKey.get(), EVP_sha256()) > 0, "signing the authority");

  pki.ServerCert = NewCertificate(pki.ServerKey.get(), "localhost", 2);
  X509_set_issuer_name(pki.ServerCert.get(), X509_get_subject_name(pki.CACert.get()));
  AddExtension(pki.ServerCert.get(), pki.CACert.get(), NID_basic_constraints, "critical,CA:FALSE");
  AddExtension(pki.ServerCert.get(), pki.CACert.get(), NID_key_usage, "critical,digitalSignature");
  AddExtension(pki.ServerCert.get(), pki.CACert.get(), NID_ext_key_usage, "serverAuth");
  AddExtension(pki.ServerCert.get(), pki.CACert.get(), NID_subject_alt_name, "IP:127.0.0.1,DNS:localhost");
  AddExtension(pki.ServerCert.get(), pki.CACert.get(), NID_subject_key_identifier, "hash");
  AddExtension(pki.ServerCert.get(), pki.CACert.get(), NID_authority_key_identifier, "keyid:always");
  Check(X509_sign(pki.ServerCert.get(), pki.CAKey.get(), EVP_sha256()) > 0, "signing the server certificate");
  return pki;
}

void WritePem(X509* cert, const std::filesystem::path& file) {
  std::FILE* out = std::fopen(file.c_str(), "wb");
  Check(out != nullptr, "writing the authority file");
  const bool ok = PEM_write_X509(out, cert) == 1;
  // The file is closed before the result is checked, so a failed write does not leave it open.
  std::fclose(out);
  Check(ok, "writing the authority file");
}

size_t ParamSize(const httplib::Request& request, const char* name, size_t fallback) {
  // A missing parameter gives fallback; a value that is not a number makes std::stoull throw.
  return request.has_param(name) ? static_cast<size_t>(std::stoull(request.get_param_value(name))) : fallback;
}

} // namespace

std::string TFixtureServer::TRecordedRequest::Header(const std::string& name) const {
  const auto found = Headers.find(name);
  // A header that is absent yields an empty string rather than an error.
  return found == Headers.end() ? "" : found->second;
}

TFixtureServer::TFixtureServer(TKind kind, std::string address) : FTls(kind == TKind::fk_Https), FAddress(std::move(address)) {
  LinkTsanSuppressions();
  if (FTls) {
    const TTestPki pki = MakeTestPki();
    FCertDir = std::make_unique<TTempDir>();
    FCAFile = (FCertDir->Path() / "test-authority.pem").string();
    WritePem(pki.CACert.get(), FCAFile);
    // The server takes its own references to the certificate and key.
    FServer = std::make_unique<httplib::SSLServer>(pki.ServerCert.get(), pki.ServerKey.get());
  } else {
    FServer = std::make_unique<httplib::Server>();
  }
  if (!FServer->is_valid())
    throw std::runtime_error("The fixture server could not be set up");
  // Enough workers for several clients that keep their connections open, plus stalled handlers.
  FServer->new_task_queue = [] { return new httplib::ThreadPool(16); };
  // Idle kept-alive connections are closed after one second, which frees their workers.
  FServer->set_keep_alive_timeout(1);
  // Headers and body go out in separate writes: without this every answer waits for a delayed ACK.
  FServer->set_tcp_nodelay(true);

  const auto dispatch = [this](const httplib::Request& request, httplib::Response& response) { Dispatch(request, response); };
  // Every method on any path goes to Dispatch, so routes added later through Route work without
  // touching the server; the library also sends HEAD requests to Get handlers.
  FServer->Get(".*", dispatch);
  FServer->Post(".*", dispatch);
  FServer->Put(".*", dispatch);
  FServer->Patch(".*", dispatch);
  FServer->Delete(".*", dispatch);
  FServer->Options(".*", dispatch);
  // Built-ins are added before any caller's routes, and Dispatch searches newest first, so a test
  // can override a built-in path.
  AddBuiltInRoutes();

  // Returns the chosen port, which BaseURL reports; zero or less means binding failed.
  FPort = FServer->bind_to_any_port(FAddress);
  if (FPort <= 0)
    throw std::runtime_error("The fixture server could not bind to " + FAddress);
  FListener = std::thread([this] { FServer->listen_after_bind(); });
  // A stop before the accept loop runs would be missed by the server and leave the listener waiting.
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
  // Polls every millisecond for up to ten seconds.
  while (!FServer->is_running() && std::chrono::steady_clock::now() < deadline)
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
}

// Stop joins the listener, so its thread never outlives the server object.
TFixtureServer::~TFixtureServer() { Stop(); }

// A second call finds the listener already joined and only repeats the flag and the wake-up.
void TFixtureServer::Stop() {
  {
    std::lock_guard<std::mutex> guard(FLock);
    // The flag is set under FLock before notifying, so a SleepFor that is about to wait cannot
    // miss it and sleeping handlers return early.
    FStopping = true;
  }
  FStopSignal.notify_all();
  if (FListener.joinable()) {
    FServer->stop();
    FListener.join();
  }
}

std::string TFixtureServer::BaseURL() const { return std::string(FTls ? "https" : "http") + "://" + FAddress + ":" + std::to_string(FPort); }

void TFixtureServer::Route(const std::string& method, const std::string& pathPattern, THandler handler) {
  std::lock_guard<std::mutex> guard(FLock);
  // Patterns must match the whole path because Dispatch uses regex_match, and an empty method
  // matches any method.
  FRoutes.push_back(TRoute{method, std::regex(pathPattern), std::move(handler)});
}

void TFixtureServer::Fallback(THandler handler) {
  std::lock_guard<std::mutex> guard(FLock);
  FFallback = std::move(handler);
}

void TFixtureServer::ServeBody(const std::string& path, const std::string& body, const std::string& contentType, int status,
                               const httplib::Headers& headers) {
  // Escapes regex metacharacters so the path matches only itself: "/a.json" becomes "/a\.json" and
  // no longer matches "/aXjson". The empty method serves any verb.
  Route("", std::regex_replace(path, std::regex(R"([.^$|()\[\]{}*+?\\])"), R"(\$&)"),
        [body, contentType, status, headers](const httplib::Request&, httplib::Response& response) {
          response.status = status;
          for (const auto& [name, value] : headers)
            response.set_header(name, value);
          response.set_content(body, contentType);
        });
}

void TFixtureServer::ServeFile(const std::string& path, const std::filesystem::path& file, const std::string& contentType) {
  // The file is read once, here, so later changes to it are not served.
  ServeBody(path, ReadFileBytes(file), contentType);
}

void TFixtureServer::Redirect(const std::string& path, const std::string& target, int status) {
  Route("", std::regex_replace(path, std::regex(R"([.^$|()\[\]{}*+?\\])"), R"(\$&)"),
        [target, status](const httplib::Request&, httplib::Response& response) { response.set_redirect(target, status); });
}

void TFixtureServer::Dispatch(const httplib::Request& request, httplib::Response& response) {
  // The handler is copied out so it runs after FLock is released; otherwise a slow handler would
  // block other requests and SleepFor.
  THandler handler;
  {
    std::lock_guard<std::mutex> guard(FLock);
    // Every request is logged before routing, including ones that end in 404.
    FRequests.push_back(TRecordedRequest{request.method, request.target, request.path, request.body, request.headers});
    // HEAD requests match routes registered for GET.
    const std::string method = request.method == "HEAD" ? "GET" : request.method;
    // Newest routes are tried first, so registering the same path again replaces the earlier
    // handler.
    for (auto route = FRoutes.rbegin(); route != FRoutes.rend() && !handler; ++route)
      if ((route->Method.empty() || route->Method == method) && std::regex_match(request.path, route->Pattern))
        handler = route->Handler;
    if (!handler)
      handler = FFallback;
    // Counts this handler as running and keeps the peak: with three requests in handlers at once,
    // FMostAtOnce reaches 3.
    FMostAtOnce = std::max(FMostAtOnce, ++FRunning);
  }
  // Its destructor lowers the running count on every exit, including the 404 return and a handler
  // that throws.
  struct TDone {
    TFixtureServer& Server;
    ~TDone() {
      std::lock_guard<std::mutex> guard(Server.FLock);
      --Server.FRunning;
    }
  } done{*this};
  if (!handler) {
    response.status = 404;
    response.set_content("not found", "text/plain");
    return;
  }
  handler(request, response);
}

std::vector<TFixtureServer::TRecordedRequest> TFixtureServer::Requests() const {
  std::lock_guard<std::mutex> guard(FLock);
  return FRequests;
}

size_t TFixtureServer::MostAtOnce() const {
  std::lock_guard<std::mutex> guard(FLock);
  return FMostAtOnce;
}

size_t TFixtureServer::RequestCount() const {
  std::lock_guard<std::mutex> guard(FLock);
  return FRequests.size();
}

TFixtureServer::TRecordedRequest TFixtureServer::LastRequest() const {
  std::lock_guard<std::mutex> guard(FLock);
  if (FRequests.empty())
    throw std::logic_error("The fixture server has received no request");
  return FRequests.back();
}

void TFixtureServer::ClearRequests() {
  std::lock_guard<std::mutex> guard(FLock);
  FRequests.clear();
}

std::shared_ptr<std::atomic<bool>> TFixtureServer::ServeTrickle(const std::string& pathPattern, size_t bytes, int intervalMs) {
  auto trickling = std::make_shared<std::atomic<bool>>(false);
  Route("GET", pathPattern, [this, trickling, bytes, intervalMs](const httplib::Request&, httplib::Response& response) {
    // The releaser resets the shared flag when the response ends, so the flag reads true only
    // while a body is being streamed; tests poll it to know a client is mid-download.
    response.set_chunked_content_provider(
        "application/json",
        [this, trickling, bytes, intervalMs](size_t offset, httplib::DataSink& sink) {
          *trickling = true;
          // Ends the body after bytes one-byte writes, or early when Stop cuts the wait short; the
          // first byte goes out without waiting.
          if (offset >= bytes || (offset > 0 && !SleepFor(intervalMs))) {
            sink.done();
            return true;
          }
          return sink.write(" ", 1);
        },
        [trickling](bool) { *trickling = false; });
  });
  return trickling;
}

bool TFixtureServer::SleepFor(int ms) const {
  std::unique_lock<std::mutex> lock(FLock);
  // Returns true when the full time passed and false when Stop woke it.
  return !FStopSignal.wait_for(lock, std::chrono::milliseconds(ms), [this] { return FStopping; });
}

std::string TFixtureServer::PatternBytes(size_t count, size_t offset) {
  std::string bytes(count, '\0');
  // Letters cycle from a to z by absolute position: count 3 at offset 25 gives "zab", so pieces
  // made at their own offsets join into one continuous pattern.
  for (size_t i = 0; i < count; ++i)
    bytes[i] = static_cast<char>('a' + (offset + i) % 26);
  return bytes;
}

void TFixtureServer::AddBuiltInRoutes() {
  Route("GET", "/echo/headers", [](const httplib::Request& request, httplib::Response& response) {
    // Copying into a multimap sorts the headers by name, which gives a stable body to compare.
    std::multimap<std::string, std::string> sorted(request.headers.begin(), request.headers.end());
    std::string body;
    for (const auto& [name, value] : sorted)
      body += name + ": " + value + "\n";
    response.set_content(body, "text/plain");
  });
  Route("", "/echo/request", [](const httplib::Request& request, httplib::Response& response) {
    response.set_content(request.method + " " + request.target + "\n" + request.body, "text/plain");
  });
  Route("GET", R"(/redirect/(\d+))", [](const httplib::Request& request, httplib::Response& response) {
    // Each hop lowers the number by one: /redirect/2 goes to /redirect/1 and then /redirect/0,
    // which answers "redirect end".
    const int remaining = std::stoi(request.path.substr(std::string("/redirect/").size()));
    if (remaining <= 0)
      response.set_content("redirect end", "text/plain");
    else
      response.set_redirect("/redirect/" + std::to_string(remaining - 1));
  });
  Route("GET", R"(/status/(\d+))", [](const httplib::Request& request, httplib::Response& response) {
    const std::string code = request.path.substr(std::string("/status/").size());
    response.status = std::stoi(code);
    response.set_content("status " + code, "text/html");
  });
  Route("GET", "/cookies/set", [](const httplib::Request& request, httplib::Response& response) {
    // Each query parameter becomes its own Set-Cookie header with Path=/.
    for (const auto& [name, value] : request.params)
      response.headers.emplace("Set-Cookie", name + "=" + value + "; Path=/");
    response.set_content("cookies set", "text/plain");
  });
  Route("GET", "/cookies", [](const httplib::Request& request, httplib::Response& response) {
    response.set_content(request.get_header_value("Cookie"), "text/plain");
  });
  Route("GET", "/bytes", [](const httplib::Request& request, httplib::Response& response) {
    response.set_content(PatternBytes(ParamSize(request, "n", 1024)), "application/octet-stream");
  });
  Route("GET", "/chunked", [](const httplib::Request& request, httplib::Response& response) {
    const auto body = std::make_shared<std::string>(PatternBytes(ParamSize(request, "n", 1024)));
    response.set_chunked_content_provider("application/octet-stream", [body](size_t offset, httplib::DataSink& sink) {
      if (offset >= body->size()) {
        sink.done();
        return true;
      }
      // Writes at most 16 KiB per call, so n=40000 goes out as 16384, 16384 and 7232.
      const size_t piece = std::min<size_t>(16 * 1024, body->size() - offset);
      return sink.write(body->data() + offset, piece);
    });
  });
  Route("GET", "/slow", [this](const httplib::Request& request, httplib::Response& response) {
    const size_t total = ParamSize(request, "n", 64 * 1024);
    const size_t chunk = std::max<size_t>(1, ParamSize(request, "chunk", 1024));
    const int delay = static_cast<int>(ParamSize(request, "delay", 50));
    // The length is announced up front. Each call after the first waits delay ms, and a stop makes
    // the call return false, which aborts the transfer. With n=2500 and chunk=1024 the pieces are
    // 1024, 1024 and 452.
    response.set_content_provider(total, "application/octet-stream",
                                  [this, total, chunk, delay](size_t offset, size_t, httplib::DataSink& sink) {
                                    if (offset > 0 && !SleepFor(delay))
                                      return false;
                                    const std::string piece = PatternBytes(std::min(chunk, total - offset), offset);
                                    return sink.write(piece.data(), piece.size());
                                  });
  });
  Route("GET", "/stall", [this](const httplib::Request& request, httplib::Response& response) {
    const int ms = static_cast<int>(ParamSize(request, "ms", 5000));
    response.set_chunked_content_provider("application/octet-stream", [this, ms](size_t offset, httplib::DataSink& sink) {
      // Sends "partial" at once, then holds the response open for ms milliseconds or until Stop
      // before ending it.
      if (offset == 0)
        return sink.write("partial", 7);
      SleepFor(ms);
      sink.done();
      return true;
    });
  });
}
