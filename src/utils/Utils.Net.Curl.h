#pragma once
// libcurl rules shared by every transfer of the program: the HTTP client and the file downloader.
//
// Every handle talks only http and https (redirects included), never takes a proxy from the
// environment, verifies TLS peers (optionally against a CA file from the settings) and never raises
// signals. Transfers run through a multi handle so that the caller owns the wait loop: the inactivity
// time-out is measured to the millisecond and a transfer can be cancelled at once from another thread.
#include <curl/curl.h>

#include <atomic>
#include <chrono>
#include <cstdint>
#include <mutex>
#include <string>

namespace QoroCurl {

// curl_global_init, exactly once per process, safe from any thread.
void GlobalInit();

// Applies the rules every easy handle of the program follows (protocols, no environment proxy,
// TLS verification, no signals, cookie engine on, at most 5 redirects followed).
void ApplyCommonOptions(CURL* easy, const std::string& caFile);

// Sets the proxy of a handle: an empty host means a direct connection, whatever the environment says.
void ApplyProxy(CURL* easy, const std::string& host, int port, const std::string& userName, const std::string& password);

// te_TooSlow: bytes came, but fewer than the floor asked for over a whole inactivity time-out.
enum class TTransferEnd { te_Done, te_TimedOut, te_TooSlow, te_Cancelled, te_DeadlinePassed };

struct TTransferResult {
  CURLcode Code = CURLE_OK;
  TTransferEnd End = TTransferEnd::te_Done;
};

// A transfer whose write function may pause it (returning CURL_WRITEFUNC_PAUSE, after setting Paused) until
// something outside lets it go on (setting Resume from any thread, then waking the runner). While paused the
// transfer is not idle: the inactivity time-out does not run.
struct TPause {
  std::atomic<bool> Paused{false};
  std::atomic<bool> Resume{false};
};

// Runs one easy handle at a time through its own multi handle (which also keeps the connections
// for the next transfer of the same owner).
//
// A multi handle keeps something of every host it has connected to for as long as it lives: a name-cache
// entry (dropped only a minute after its last use, and walked whole after every transfer) and a slot of the
// connection cache (never dropped; walked whenever a connection is closed to make room). A crawl meets
// hosts by the hundred thousand, so after renewAfter new connections or failed transfers (each may have
// left such an entry) the runner makes its multi handle anew between two transfers. That closes the
// connections it kept (at most 32) and forgets the names it resolved.
class TCurlRunner {
public:
  static constexpr int DefaultRenewAfter = 256;

  explicit TCurlRunner(int renewAfter = DefaultRenewAfter);
  ~TCurlRunner();
  TCurlRunner(const TCurlRunner&) = delete;
  TCurlRunner& operator=(const TCurlRunner&) = delete;

  // Performs the transfer set up on easy. It ends early when nothing moved (no connection progress,
  // no byte in either direction) for inactivityMs (0 or less: no limit), when *cancel becomes true
  // (checked after every wake-up; call Wakeup() after setting it), or at deadline however much still
  // moves (the default, the clock's epoch, means none). With pause, a transfer its write function paused
  // goes on once pause->Resume is set (and Wakeup() called).
  // With minBytesPerSecond above 0 (and an inactivity time-out), a response that trickles ends like a
  // silent one: from its first byte on, every inactivityMs must bring at least that many bytes a second.
  // Time paused by the write function does not count: the transfer then waits for its owner, not the server.
  TTransferResult Perform(CURL* easy, int inactivityMs, const std::atomic<bool>* cancel = nullptr,
                          std::chrono::steady_clock::time_point deadline = {}, TPause* pause = nullptr, int64_t minBytesPerSecond = 0);
  // Wakes a running Perform from any thread.
  void Wakeup();

private:
  static CURLM* NewMulti();

  // The multi handle is replaced only on the thread that performs; the lock keeps Wakeup from another
  // thread off a handle being freed.
  std::mutex FMultiLock;
  CURLM* FMulti;
  const int FRenewAfter;
  int FMet = 0; // new connections and failed transfers since the multi handle was made
};

// A response body collected up to a size limit. Used as the write target of a transfer
// (CURLOPT_WRITEFUNCTION WriteLimitedBody, CURLOPT_WRITEDATA a TLimitedBody*): a body over MaxBody
// (0 or less: no limit) sets TooLarge and makes libcurl fail the transfer with a write error.
struct TLimitedBody {
  std::string Body;
  int64_t MaxBody = 0;
  bool TooLarge = false;
};
size_t WriteLimitedBody(char* data, size_t size, size_t count, void* limitedBody);

// The origin of an absolute http(s) URL as "scheme://host:port", lower case, the port always written
// (the scheme's default when the URL has none); "" for anything else. Two URLs are on the same origin
// exactly when these are equal and not empty.
std::string Origin(const std::string& url);

// One hop of a transfer kept on one origin, whose redirects libcurl does not follow by itself
// (CURLOPT_FOLLOWLOCATION off): checked before anything is asked. Start says whether url, the first
// address, lies on allowedOrigin ("https://host[:port]"); Next, after a response to the hop number
// taken (0 for the first), gives the redirect to ask next, or "" when the response is the final one.
// Either gives the refusal as text: a URL or redirect off the origin (another host or port, or plain
// http for https), or a chain of more than 5 redirects; "" when the transfer may go on.
class TOriginGuard {
public:
  TOriginGuard(std::string url, std::string allowedOrigin);
  std::string Start() const;
  std::string Next(CURL* easy, int taken, std::string& next);

private:
  std::string FURL;
  std::string FCurrent;
  std::string FAllowed;
  std::string FOrigin;
};

// The message of a failed transfer: libcurl's detailed text when it gave one, else its code's text.
std::string ErrorText(CURLcode code, const char* errorBuffer);

} // namespace QoroCurl
