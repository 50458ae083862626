#include "Utils.Net.Curl.h"

#include <algorithm>
#include <cctype>
#include <chrono>
#include <mutex>
#include <stdexcept>
#include <utility>

namespace QoroCurl {

void GlobalInit() {
  static std::once_flag once;
  std::call_once(once, [] {
    if (curl_global_init(CURL_GLOBAL_DEFAULT) != CURLE_OK)
      throw std::runtime_error("libcurl could not be initialised");
  });
}

void ApplyCommonOptions(CURL* easy, const std::string& caFile) {
  // Threads and signals do not mix: name resolution time-outs must not use SIGALRM.
  curl_easy_setopt(easy, CURLOPT_NOSIGNAL, 1L);
  // A crawled link or a redirect must never make the program read a local file or talk ftp, ldap...
  curl_easy_setopt(easy, CURLOPT_PROTOCOLS_STR, "http,https");
  curl_easy_setopt(easy, CURLOPT_REDIR_PROTOCOLS_STR, "http,https");
  curl_easy_setopt(easy, CURLOPT_FOLLOWLOCATION, 1L);
  curl_easy_setopt(easy, CURLOPT_MAXREDIRS, 5L);
  // An empty file name switches the handle's own in-memory cookie store on.
  curl_easy_setopt(easy, CURLOPT_COOKIEFILE, "");
  curl_easy_setopt(easy, CURLOPT_SSL_VERIFYPEER, 1L);
  curl_easy_setopt(easy, CURLOPT_SSL_VERIFYHOST, 2L);
  if (!caFile.empty())
    curl_easy_setopt(easy, CURLOPT_CAINFO, caFile.c_str());
  ApplyProxy(easy, "", 0, "", "");
}

void ApplyProxy(CURL* easy, const std::string& host, int port, const std::string& userName, const std::string& password) {
  // The empty no-proxy list keeps "no_proxy" of the environment from bypassing a configured proxy;
  // the empty proxy keeps "http_proxy" and friends from being used for a direct connection.
  curl_easy_setopt(easy, CURLOPT_NOPROXY, "");
  if (host.empty()) {
    curl_easy_setopt(easy, CURLOPT_PROXY, "");
    curl_easy_setopt(easy, CURLOPT_PROXYUSERNAME, nullptr);
    curl_easy_setopt(easy, CURLOPT_PROXYPASSWORD, nullptr);
    return;
  }
  curl_easy_setopt(easy, CURLOPT_PROXY, host.c_str());
  curl_easy_setopt(easy, CURLOPT_PROXYPORT, static_cast<long>(port));
  curl_easy_setopt(easy, CURLOPT_PROXYTYPE, static_cast<long>(CURLPROXY_HTTP));
  // Given separately, so that no "user:password@" text is ever built (or shown in an error).
  curl_easy_setopt(easy, CURLOPT_PROXYUSERNAME, userName.empty() ? nullptr : userName.c_str());
  curl_easy_setopt(easy, CURLOPT_PROXYPASSWORD, userName.empty() ? nullptr : password.c_str());
}

size_t WriteLimitedBody(char* data, size_t size, size_t count, void* limitedBody) {
  auto* sink = static_cast<TLimitedBody*>(limitedBody);
  const size_t bytes = size * count;
  if (sink->MaxBody > 0 && static_cast<int64_t>(sink->Body.size() + bytes) > sink->MaxBody) {
    sink->TooLarge = true;
    return 0;
  }
  sink->Body.append(data, bytes);
  return bytes;
}

CURLM* TCurlRunner::NewMulti() {
  CURLM* multi = curl_multi_init();
  if (!multi)
    throw std::runtime_error("libcurl could not create a transfer");
  // A download worker serves many hosts in turn; keep their connections open instead of reconnecting
  // (and redoing the TLS handshake) for nearly every page.
  curl_multi_setopt(multi, CURLMOPT_MAXCONNECTS, 32L);
  return multi;
}

TCurlRunner::TCurlRunner(int renewAfter) : FRenewAfter(renewAfter) {
  GlobalInit();
  FMulti = NewMulti();
}

TCurlRunner::~TCurlRunner() { curl_multi_cleanup(FMulti); }

void TCurlRunner::Wakeup() {
  std::lock_guard<std::mutex> guard(FMultiLock);
  curl_multi_wakeup(FMulti);
}

namespace {

// Everything that shows the transfer moving: a connection made, a request sent, a header or body
// byte in either direction, a redirect taken.
struct TActivity {
  curl_off_t Down = 0, Up = 0, Connect = 0, PreTransfer = 0;
  long Header = 0, Redirects = 0;

  static TActivity Of(CURL* easy) {
    TActivity a;
    curl_easy_getinfo(easy, CURLINFO_SIZE_DOWNLOAD_T, &a.Down);
    curl_easy_getinfo(easy, CURLINFO_SIZE_UPLOAD_T, &a.Up);
    curl_easy_getinfo(easy, CURLINFO_CONNECT_TIME_T, &a.Connect);
    curl_easy_getinfo(easy, CURLINFO_PRETRANSFER_TIME_T, &a.PreTransfer);
    curl_easy_getinfo(easy, CURLINFO_HEADER_SIZE, &a.Header);
    curl_easy_getinfo(easy, CURLINFO_REDIRECT_COUNT, &a.Redirects);
    return a;
  }
  bool operator==(const TActivity&) const = default;
};

} // namespace

using Clock = std::chrono::steady_clock;

TTransferResult TCurlRunner::Perform(CURL* easy, int inactivityMs, const std::atomic<bool>* cancel, Clock::time_point deadline,
                                     TPause* pause, int64_t minBytesPerSecond) {
  TTransferResult result;
  if (curl_multi_add_handle(FMulti, easy) != CURLM_OK) {
    result.Code = CURLE_FAILED_INIT;
    return result;
  }
  TActivity seen;
  Clock::time_point lastActivity = Clock::now();
  // The bytes received when the current speed window began; the window runs from the first byte on and
  // begins anew while the transfer is paused.
  const bool floorOn = minBytesPerSecond > 0 && inactivityMs > 0;
  const curl_off_t floorBytes = floorOn ? static_cast<curl_off_t>(minBytesPerSecond * inactivityMs / 1000) : 0;
  Clock::time_point windowStart = lastActivity;
  curl_off_t windowBytes = 0;
  for (;;) {
    if (pause && pause->Paused.load() && pause->Resume.exchange(false)) {
      // The write function is asked again with what it refused, at once; it may pause the transfer again.
      pause->Paused.store(false);
      curl_easy_pause(easy, CURLPAUSE_CONT);
    }
    int running = 0;
    if (curl_multi_perform(FMulti, &running) != CURLM_OK) {
      result.Code = CURLE_FAILED_INIT;
      break;
    }
    bool finished = false;
    int queued = 0;
    while (CURLMsg* message = curl_multi_info_read(FMulti, &queued)) {
      if (message->msg == CURLMSG_DONE && message->easy_handle == easy) {
        result.Code = message->data.result;
        finished = true;
      }
    }
    if (finished)
      break;
    if (cancel && cancel->load()) {
      result.Code = CURLE_ABORTED_BY_CALLBACK;
      result.End = TTransferEnd::te_Cancelled;
      break;
    }
    const Clock::time_point now = Clock::now();
    const TActivity current = TActivity::Of(easy);
    const bool paused = pause && pause->Paused.load();
    if (!(current == seen) || paused) {
      seen = current;
      lastActivity = now;
    }
    int waitMs = 1000;
    if (deadline != Clock::time_point{}) {
      const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - now).count();
      if (left <= 0) {
        result.Code = CURLE_OPERATION_TIMEDOUT;
        result.End = TTransferEnd::te_DeadlinePassed;
        break;
      }
      waitMs = static_cast<int>(std::min<long long>(waitMs, left));
    }
    if (inactivityMs > 0) {
      const auto idle = std::chrono::duration_cast<std::chrono::milliseconds>(now - lastActivity).count();
      if (idle >= inactivityMs) {
        result.Code = CURLE_OPERATION_TIMEDOUT;
        result.End = TTransferEnd::te_TimedOut;
        break;
      }
      waitMs = static_cast<int>(std::clamp<long long>(inactivityMs - idle, 1, waitMs));
    }
    if (floorOn) {
      // A redirect's next response counts its bytes afresh.
      const curl_off_t received = current.Down + current.Header;
      if (paused || received == 0 || received < windowBytes) {
        windowStart = now;
        windowBytes = received;
      } else {
        const auto span = std::chrono::duration_cast<std::chrono::milliseconds>(now - windowStart).count();
        if (span >= inactivityMs) {
          if (received - windowBytes < floorBytes) {
            result.Code = CURLE_OPERATION_TIMEDOUT;
            result.End = TTransferEnd::te_TooSlow;
            break;
          }
          windowStart = now;
          windowBytes = received;
        }
        const auto left = inactivityMs - std::chrono::duration_cast<std::chrono::milliseconds>(now - windowStart).count();
        waitMs = static_cast<int>(std::clamp<long long>(left, 1, waitMs));
      }
    }
    curl_multi_poll(FMulti, nullptr, 0, waitMs, nullptr);
  }
  // Removing an unfinished transfer aborts it and drops its connection; the handle stays usable.
  curl_multi_remove_handle(FMulti, easy);
  long connections = 0;
  curl_easy_getinfo(easy, CURLINFO_NUM_CONNECTS, &connections);
  FMet += static_cast<int>(std::min(connections, 100L)) + (result.Code == CURLE_OK ? 0 : 1);
  if (FMet >= FRenewAfter) {
    CURLM* fresh = NewMulti();
    CURLM* old = nullptr;
    {
      std::lock_guard<std::mutex> guard(FMultiLock);
      old = std::exchange(FMulti, fresh);
    }
    curl_multi_cleanup(old);
    FMet = 0;
  }
  return result;
}

std::string Origin(const std::string& url) {
  CURLU* parsed = curl_url();
  if (!parsed)
    return {};
  std::string origin;
  char* scheme = nullptr;
  char* host = nullptr;
  char* port = nullptr;
  if (curl_url_set(parsed, CURLUPART_URL, url.c_str(), 0) == CURLUE_OK &&
      curl_url_get(parsed, CURLUPART_SCHEME, &scheme, 0) == CURLUE_OK &&
      curl_url_get(parsed, CURLUPART_HOST, &host, 0) == CURLUE_OK &&
      curl_url_get(parsed, CURLUPART_PORT, &port, CURLU_DEFAULT_PORT) == CURLUE_OK) {
    std::string s = scheme;
    std::string h = host;
    for (std::string* text : {&s, &h})
      std::transform(text->begin(), text->end(), text->begin(), [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
    if ((s == "http" || s == "https") && !h.empty())
      origin = s + "://" + h + ":" + port;
  }
  curl_free(scheme);
  curl_free(host);
  curl_free(port);
  curl_url_cleanup(parsed);
  return origin;
}

TOriginGuard::TOriginGuard(std::string url, std::string allowedOrigin)
    : FURL(std::move(url)), FCurrent(FURL), FAllowed(std::move(allowedOrigin)), FOrigin(Origin(FAllowed)) {}

std::string TOriginGuard::Start() const {
  if (FOrigin.empty() || Origin(FURL) != FOrigin)
    return "Refused: " + FURL + " is not on " + FAllowed;
  return {};
}

std::string TOriginGuard::Next(CURL* easy, int taken, std::string& next) {
  next.clear();
  long status = 0;
  char* location = nullptr;
  curl_easy_getinfo(easy, CURLINFO_RESPONSE_CODE, &status);
  if (status < 300 || status > 399 || curl_easy_getinfo(easy, CURLINFO_REDIRECT_URL, &location) != CURLE_OK || !location)
    return {};
  if (taken == 5)
    return "Too many redirects from " + FURL;
  if (Origin(location) != FOrigin)
    return "Refused: " + FCurrent + " redirects to " + location + ", which is not on " + FAllowed;
  next = location;
  FCurrent = next;
  return {};
}

std::string ErrorText(CURLcode code, const char* errorBuffer) {
  if (errorBuffer && errorBuffer[0])
    return errorBuffer;
  return curl_easy_strerror(code);
}

} // namespace QoroCurl
