#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <fcntl.h>
#include <malloc.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <mutex>
#include <sstream>
#include <thread>

#include "FixtureServer.h"
#include "Utils.Net.Curl.h"
#include "Utils.Net.h"

namespace {

using namespace std::chrono_literals;

// Whether the decoded body (CR LF line breaks) has exactly this line.
bool HasLine(const std::string& text, const std::string& line) {
  size_t start = 0;
  for (;;) {
    const size_t end = text.find("\r\n", start);
    if (text.compare(start, end == std::string::npos ? std::string::npos : end - start, line) == 0)
      return true;
    if (end == std::string::npos)
      return false;
    start = end + 2;
  }
}

class QoroHTTPClientTest : public ::testing::Test {
protected:
  TFixtureServer server;
  TQoroHTTPClient client{60000};

  std::string Get(const std::string& path) { return client.GetStringFromURL(server.URL(path)); }
};

// ---- Redirects and the final URL ----

TEST_F(QoroHTTPClientTest, RedirectGivesTargetAsRealURLAndLaterHeadOrPostLeaveIt) {
  server.Redirect("/old", "/new");
  server.ServeBody("/new", "new page");
  EXPECT_EQ(Get("/old"), "new page");
  EXPECT_EQ(client.GetRealURL(), server.URL("/new"));

  server.Redirect("/old2", "/new2");
  server.ServeBody("/new2", "other");
  client.GetHeadFromURL(server.URL("/old2"));
  EXPECT_EQ(client.GetRealURL(), server.URL("/new"));
  client.PostAndResponseString(server.URL("/echo/request"), "x");
  EXPECT_EQ(client.GetRealURL(), server.URL("/new"));
}

TEST_F(QoroHTTPClientTest, FollowsFiveRedirectsButNotSix) {
  EXPECT_EQ(Get("/redirect/5"), "redirect end");
  EXPECT_EQ(client.GetRealURL(), server.URL("/redirect/0"));
  EXPECT_THROW(Get("/redirect/6"), ENetError);
  // A failed request changes neither the last response nor the final URL.
  EXPECT_EQ(client.GetRealURL(), server.URL("/redirect/0"));
  EXPECT_EQ(client.GetStatusCode(), 200);
}

// Not followed, a redirect is the answer: its status and its target (absolute, also from a relative
// Location); the target is not asked. An answer that is no redirect names none.
TEST_F(QoroHTTPClientTest, WithoutFollowingARedirectIsTheAnswerAndNamesItsTarget) {
  client.SetFollowRedirects(false);
  server.Redirect("/moved", "/there", 301);
  server.ServeBody("/there", "there");
  client.TakeStringFromURL(server.URL("/moved"));
  EXPECT_EQ(client.GetStatusCode(), 301);
  EXPECT_EQ(client.GetRedirectURL(), server.URL("/there"));
  EXPECT_EQ(client.GetRealURL(), server.URL("/moved"));
  EXPECT_EQ(server.RequestCount(), 1u);
  EXPECT_EQ(Get("/there"), "there");
  EXPECT_EQ(client.GetRedirectURL(), "");
  // Followed again on request.
  client.SetFollowRedirects(true);
  EXPECT_EQ(Get("/moved"), "there");
  EXPECT_EQ(client.GetRedirectURL(), "");
}

TEST_F(QoroHTTPClientTest, ErrorStatusReturnsBodyAndRecordsStatus) {
  EXPECT_EQ(client.GetStatusCode(), 0);
  EXPECT_EQ(Get("/status/404"), "status 404");
  EXPECT_EQ(client.GetStatusCode(), 404);
  EXPECT_EQ(client.GetStringFromURLWithoutException(server.URL("/status/500")), "status 500");
  EXPECT_EQ(client.GetStatusCode(), 500);
}

// ---- Decoding: the body decides, the charset header is ignored ----

struct TBodyCase {
  const char* name;
  std::string bytes;
  const char* contentType; // each one lies about the bytes
  std::string text;
};

class QoroHTTPClientDecodeTest : public ::testing::TestWithParam<TBodyCase> {};

TEST_P(QoroHTTPClientDecodeTest, DecodesByContentNotByCharset) {
  TFixtureServer server;
  server.ServeBody("/body", GetParam().bytes, GetParam().contentType);
  TQoroHTTPClient client(60000);
  EXPECT_EQ(client.GetStringFromURL(server.URL("/body")), GetParam().text);
  // Handed over, the page is the same text, and the client keeps none of it.
  EXPECT_EQ(client.TakeStringFromURL(server.URL("/body")), GetParam().text);
  EXPECT_TRUE(client.GetValueFromBodyWithReg("(.)").empty());
  EXPECT_EQ(client.GetRealURL(), server.URL("/body"));
}

INSTANTIATE_TEST_SUITE_P(
    Bodies, QoroHTTPClientDecodeTest,
    ::testing::Values(TBodyCase{"Utf8WithoutBom", "\xE4\xB8\xAD\xE6\x96\x87", "text/html; charset=gbk", "\xE4\xB8\xAD\xE6\x96\x87"},
                      TBodyCase{"Utf8Bom", "\xEF\xBB\xBF\xE4\xB8\xAD", "text/html; charset=iso-8859-1", "\xE4\xB8\xAD"},
                      TBodyCase{"Utf16LeBom", std::string("\xFF\xFEh\0i\0", 6), "text/html; charset=utf-8", "hi"},
                      TBodyCase{"Utf16BeBom", std::string("\xFE\xFF\x4E\x2D", 4), "text/html; charset=utf-8", "\xE4\xB8\xAD"},
                      TBodyCase{"LegacyCodePage", "\xD6\xD0\xCE\xC4", "text/html; charset=utf-8", "\xE4\xB8\xAD\xE6\x96\x87"},
                      TBodyCase{"NulCutsText", std::string("ab\0cd", 5), "text/plain; charset=utf-16", "ab"},
                      TBodyCase{"LineBreaksBecomeCrLf", "a\nb\rc\n", "text/plain", "a\r\nb\r\nc"}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(QoroHTTPClientTest, GzipBodyIsInflated) {
  const std::string text = std::string(20000, 'x') + "end";
  server.ServeBody("/big.html", text, "text/html");
  EXPECT_EQ(Get("/big.html"), text);
  EXPECT_EQ(client.GetValueFromHead("content-encoding"), "gzip");
  EXPECT_NE(server.LastRequest().Header("Accept-Encoding").find("gzip"), std::string::npos);
}

// ---- Headers ----

TEST_F(QoroHTTPClientTest, SendsDefaultHeadersUntilChanged) {
  const std::string defaults = Get("/echo/headers");
  EXPECT_TRUE(HasLine(defaults, "Content-Type: text/html")) << defaults;
  EXPECT_TRUE(HasLine(defaults, "Accept: text/html, */*")) << defaults;
  EXPECT_TRUE(HasLine(defaults, std::string("User-Agent: ") + TQoroHTTPClient::DefaultUserAgent)) << defaults;
  EXPECT_EQ(defaults.find("Referer"), std::string::npos);

  TNetHeaderParam param("TestAgent/1.0", "");
  param.Referer = "http://referrer.test/";
  client.SetNetHeaderParam(param);
  client.SetCustomHeaderValue("X-Custom", "one");
  client.SetCustomHeaderValue("accept", "*/*");
  const std::string changed = client.GetStringFromURL(server.URL("/echo/headers"), {{"X-Request", "two"}});
  EXPECT_TRUE(HasLine(changed, "User-Agent: TestAgent/1.0")) << changed;
  EXPECT_TRUE(HasLine(changed, "Content-Type: text/html")) << changed;
  EXPECT_TRUE(HasLine(changed, "Referer: http://referrer.test/")) << changed;
  EXPECT_TRUE(HasLine(changed, "X-Custom: one")) << changed;
  EXPECT_TRUE(HasLine(changed, "Accept: */*")) << changed;
  EXPECT_EQ(changed.find("text/html, */*"), std::string::npos) << changed;
  EXPECT_TRUE(HasLine(changed, "X-Request: two")) << changed;

  // Request headers are for that request only; an empty field changes nothing.
  client.SetNetHeaderParam(TNetHeaderParam("", "application/json"));
  const std::string later = Get("/echo/headers");
  EXPECT_EQ(later.find("X-Request"), std::string::npos) << later;
  EXPECT_TRUE(HasLine(later, "User-Agent: TestAgent/1.0")) << later;
  EXPECT_TRUE(HasLine(later, "Content-Type: application/json")) << later;
}

TEST_F(QoroHTTPClientTest, LineBreaksInHeaderValuesCannotAddHeaders) {
  client.SetNetHeaderParam(TNetHeaderParam("Agent\r\nX-Injected: yes", ""));
  const std::string headers = Get("/echo/headers");
  EXPECT_FALSE(HasLine(headers, "X-Injected: yes")) << headers;
  EXPECT_TRUE(HasLine(headers, "User-Agent: AgentX-Injected: yes")) << headers;
}

TEST_F(QoroHTTPClientTest, HeaderQueriesReadTheFinalHop) {
  server.Route("GET", "/hop1", [](const httplib::Request&, httplib::Response& response) {
    response.set_header("X-Hop", "first");
    response.set_header("Set-Cookie", "hopcookie=fromredirect; Path=/");
    response.set_redirect("/hop2");
  });
  server.ServeBody("/hop2", "final", "text/html", 200, {{"X-Hop", "final"}, {"Last-Modified", "Wed, 21 Oct 2015 07:28:00 GMT"}});
  EXPECT_EQ(Get("/hop1"), "final");
  EXPECT_EQ(client.GetValueFromHead("x-hop"), "final");
  EXPECT_EQ(client.GetValueFromHead("X-Missing"), "");
  // The redirect's cookie is not the last response's, but it is in the store.
  EXPECT_EQ(client.GetCookieValue("hopcookie"), "fromredirect");
  EXPECT_EQ(client.GetHeadFromURL(server.URL("/hop2")).LastModified, "Wed, 21 Oct 2015 07:28:00 GMT");
  EXPECT_EQ(client.GetHeadFromURL(server.URL("/echo/headers")).LastModified, "");
}

// ---- Cookies ----

TEST_F(QoroHTTPClientTest, CookiesTravelAcrossRequestsOfOneClientOnly) {
  Get("/cookies/set?session=abc");
  EXPECT_EQ(client.GetCookieValue("SESSION"), "abc");
  EXPECT_EQ(Get("/cookies"), "session=abc");
  Get("/echo/headers");
  // Two requests later, from the store.
  EXPECT_EQ(client.GetCookieValue("session"), "abc");
  EXPECT_EQ(client.GetCookieValue("unknown"), "");

  TQoroHTTPClient other(60000);
  EXPECT_EQ(other.GetStringFromURL(server.URL("/cookies")), "");
  EXPECT_EQ(other.GetCookieValue("session"), "");
}

TEST_F(QoroHTTPClientTest, RequestCookiesSplitAtUnquotedCommasAndStay) {
  const std::string sent = client.GetStringFromURL(server.URL("/cookies"), {}, {{"a", "1,b=2"}, {"q", "\"x,y\""}});
  EXPECT_NE(sent.find("a=1"), std::string::npos) << sent;
  EXPECT_NE(sent.find("b=2"), std::string::npos) << sent;
  EXPECT_NE(sent.find("q=\"x,y\""), std::string::npos) << sent;
  EXPECT_EQ(client.GetCookieValue("b"), "2");
  // Kept for later requests to the same host.
  EXPECT_NE(Get("/cookies").find("b=2"), std::string::npos);
}

TEST_F(QoroHTTPClientTest, RequestCookiesStayWithTheRequestHost) {
  // Attributes in the given text (a Domain, a Path) are not honoured: the cookie belongs to the host
  // the request went to.
  client.GetStringFromURL(server.URL("/cookies"), {}, {{"a", "1; Domain=localhost; Path=/elsewhere"}});
  EXPECT_EQ(Get("/cookies"), "a=1");
  EXPECT_EQ(client.GetStringFromURL("http://localhost:" + std::to_string(server.Port()) + "/cookies"), "");
}

// ---- Body patterns ----

TEST_F(QoroHTTPClientTest, BodyPatternGivesGroupsOfFirstMatch) {
  EXPECT_TRUE(client.GetValueFromBodyWithReg("(a)").empty()); // no response yet
  server.ServeBody("/p", "<A HREF=\"one\">x</a> <a href=\"two\">y</a>");
  Get("/p");
  EXPECT_EQ(client.GetValueFromBodyWithReg(R"re(<a href="([^"]*)">([^<]*)</a>)re"), (std::vector<std::string>{"one", "x"}));
  EXPECT_EQ(client.GetValueFromBodyWithReg(R"re(<a href="(one)"(z)?)re"), (std::vector<std::string>{"one", ""}));
  EXPECT_TRUE(client.GetValueFromBodyWithReg("(nothing)").empty());
  EXPECT_TRUE(client.GetValueFromBodyWithReg("href").empty());
}

// ---- Time-outs, limits, refusals ----

TEST_F(QoroHTTPClientTest, StalledResponseFailsAfterInactivityTimeOut) {
  client.SetTimeOut(1000);
  const auto start = std::chrono::steady_clock::now();
  EXPECT_THROW(Get("/stall?ms=8000"), ENetError);
  const auto elapsed = std::chrono::steady_clock::now() - start;
  EXPECT_GE(elapsed, 900ms);
  EXPECT_LT(elapsed, 3000ms);
}

TEST_F(QoroHTTPClientTest, SteadyTransferLongerThanTimeOutSucceeds) {
  client.SetTimeOut(1000);
  // 8 pieces 250 ms apart: about 1.75 s in all, never 1 s without data, 8 KiB a second.
  const std::string body = Get("/slow?n=16384&chunk=2048&delay=250");
  EXPECT_EQ(body, TFixtureServer::PatternBytes(16384));
}

// A body that never falls silent but trickles (a byte every 50 ms, under the floor of a kilobyte a second)
// fails like a silent one, as a time-out, long before the server would end it; the same server at the
// floor's pace is served.
TEST_F(QoroHTTPClientTest, ABodyThatTricklesFailsAsATimeOut) {
  client.SetTimeOut(1000);
  try {
    Get("/slow?n=200&chunk=1&delay=50");
    ADD_FAILURE() << "a trickling body was taken";
  } catch (const ENetError& e) {
    EXPECT_EQ(e.Kind, ENetError::nkTimedOut) << e.what();
    EXPECT_NE(std::string(e.what()).find("bytes a second"), std::string::npos) << e.what();
  }
  client.SetMinBytesPerSecond(2);
  EXPECT_EQ(Get("/slow?n=60&chunk=1&delay=25"), TFixtureServer::PatternBytes(60));
}

TEST_F(QoroHTTPClientTest, BodyOverTheLimitFailsAndKeepsLastResponse) {
  client.SetMaxBodySize(5000);
  EXPECT_EQ(Get("/bytes?n=5000").size(), 5000u);
  try {
    Get("/bytes?n=5001");
    FAIL() << "no failure";
  } catch (const ENetError& error) {
    EXPECT_NE(std::string(error.what()).find("5000"), std::string::npos) << error.what();
  }
  EXPECT_EQ(client.GetRealURL(), server.URL("/bytes?n=5000"));
  EXPECT_THROW(Get("/chunked?n=6000"), ENetError);
}

TEST_F(QoroHTTPClientTest, DefaultBodyLimitIsTheSetting) {
  EXPECT_EQ(QoroNet::MaxBodySize(), 32 * 1024 * 1024);
  QoroNet::SetMaxBodySize(100);
  TQoroHTTPClient limited(60000);
  QoroNet::SetMaxBodySize(QoroNet::DefaultMaxBodySize);
  EXPECT_THROW(limited.GetStringFromURL(server.URL("/bytes?n=101")), ENetError);
  EXPECT_EQ(Get("/bytes?n=101").size(), 101u);
}

TEST_F(QoroHTTPClientTest, OnlyHttpAndHttpsAreFetched) {
  EXPECT_THROW(client.GetStringFromURL("file:///etc/hostname"), ENetError);
  EXPECT_THROW(client.GetStringFromURL("ftp://127.0.0.1:" + std::to_string(server.Port()) + "/"), ENetError);
  EXPECT_THROW(client.GetHeadFromURL("file:///etc/hostname"), ENetError);
  server.Redirect("/to-file", "file:///etc/hostname");
  server.Redirect("/to-ftp", "ftp://127.0.0.1:" + std::to_string(server.Port()) + "/");
  EXPECT_THROW(Get("/to-file"), ENetError);
  EXPECT_THROW(Get("/to-ftp"), ENetError);
  EXPECT_EQ(client.GetStringFromURLWithoutException("file:///etc/hostname"), "");
  EXPECT_EQ(client.GetRealURL(), "");
}

// What a page may link to reaches the server as a browser would send it, whatever the process locale
// (the tests run in the "C" locale, as the program does).
TEST_F(QoroHTTPClientTest, SendsURLsAsABrowserDoes) {
  server.Fallback([](const httplib::Request& request, httplib::Response& response) {
    response.set_content("host " + request.get_header_value("Host"), "text/plain");
  });
  const std::string port = std::to_string(server.Port());
  client.SetResolve({"xn--bcher-kva.example:" + port + ":127.0.0.1", "xn--fsqu00a.xn--0zwm56d:" + port + ":127.0.0.1"});
  const struct {
    std::string URL;
    const char* Target; // as the server received it
    std::string Host;
  } cases[] = {
      {server.URL("/page one.html"), "/page%20one.html", "127.0.0.1:" + port},
      {server.URL("/s?q=a b&r=\"x\""), "/s?q=a%20b&r=%22x%22", "127.0.0.1:" + port},
      {" " + server.URL("/中文.html?k=值") + "\r\n", "/%E4%B8%AD%E6%96%87.html?k=%E5%80%BC", "127.0.0.1:" + port},
      {"http://bücher.example:" + port + "/ü", "/%C3%BC", "xn--bcher-kva.example:" + port},
      {"http://BÜCHER.example:" + port + "/", "/", "xn--bcher-kva.example:" + port},
      {"http://例子.测试:" + port + "/x", "/x", "xn--fsqu00a.xn--0zwm56d:" + port},
  };
  for (const auto& c : cases) {
    server.ClearRequests();
    EXPECT_EQ(client.GetStringFromURL(c.URL), "host " + c.Host) << c.URL;
    ASSERT_EQ(server.RequestCount(), 1u) << c.URL;
    EXPECT_EQ(server.LastRequest().Target, c.Target) << c.URL;
  }
}

TEST_F(QoroHTTPClientTest, DeadPortFailsQuickly) {
  TFixtureServer dead;
  const std::string url = dead.URL("/");
  dead.Stop();
  EXPECT_THROW(client.GetStringFromURL(url), ENetError);
  EXPECT_EQ(client.GetStringFromURLWithoutException(url), "");
}

// ---- Reuse of the one handle ----

TEST_F(QoroHTTPClientTest, HeadOrPostThenGetOnOneObjectGetsTheFullBody) {
  client.GetHeadFromURL(server.URL("/bytes?n=3000"));
  EXPECT_EQ(Get("/bytes?n=3000"), TFixtureServer::PatternBytes(3000));
  EXPECT_EQ(server.LastRequest().Method, "GET");
  client.GetHeadFromURL(server.URL("/bytes?n=3000"));
  EXPECT_EQ(client.PostAndResponseString(server.URL("/echo/request"), "a=1&b=\xE4\xB8\xAD"), "POST /echo/request\r\na=1&b=\xE4\xB8\xAD");
  EXPECT_EQ(server.LastRequest().Header("Content-Type"), "text/html");
  EXPECT_EQ(Get("/bytes?n=3000").size(), 3000u);
  EXPECT_EQ(server.LastRequest().Method, "GET");
  EXPECT_TRUE(server.LastRequest().Body.empty());
}

TEST_F(QoroHTTPClientTest, StreamAndFileGetTheRawBody) {
  const std::string raw = "line1\nline2\n";
  server.ServeBody("/raw", raw, "text/plain");
  std::ostringstream stream;
  stream << "head:";
  client.GetStreamFromURL(server.URL("/raw"), stream);
  EXPECT_EQ(stream.str(), "head:" + raw);

  TTempDir dir;
  const auto file = dir.Path() / "out.txt";
  client.GetFileFromURL(server.URL("/raw"), file.string());
  EXPECT_EQ(ReadFileBytes(file), raw);
  // A failed download leaves the existing file as it was.
  EXPECT_THROW(client.GetFileFromURL("file:///etc/hostname", file.string()), ENetError);
  EXPECT_EQ(ReadFileBytes(file), raw);
}

TEST_F(QoroHTTPClientTest, OneClientRefusesASecondThread) {
  client.SetTimeOut(5000);
  std::thread first([this] { client.GetStringFromURLWithoutException(server.URL("/stall?ms=1500")); });
  ASSERT_TRUE(PumpUntil([&] { return server.RequestCount() > 0; }));
  std::this_thread::sleep_for(50ms);
  EXPECT_THROW(Get("/echo/headers"), std::logic_error);
  first.join();
}

// ---- A body that takes room as it arrives ----

// Room up to an allowance; a refusal is counted, and a new allowance wakes the transfer.
class TAllowanceRoom final : public IBodyRoom {
public:
  explicit TAllowanceRoom(size_t allowance) : FAllowance(allowance) {}
  void SetWake(std::function<void()> wake) override {
    std::lock_guard<std::mutex> guard(FLock);
    FWake = std::move(wake);
  }
  bool TryTake(size_t bytes) override {
    std::lock_guard<std::mutex> guard(FLock);
    if (FHeld + bytes > FAllowance) {
      ++FRefusals;
      return false;
    }
    FHeld += bytes;
    return true;
  }
  void Keep(size_t bytes) override {
    std::lock_guard<std::mutex> guard(FLock);
    FHeld = std::min(FHeld, bytes);
  }
  void Allow(size_t allowance) {
    std::lock_guard<std::mutex> guard(FLock);
    FAllowance = allowance;
    if (FWake)
      FWake();
  }
  size_t Held() const {
    std::lock_guard<std::mutex> guard(FLock);
    return FHeld;
  }
  int Refusals() const {
    std::lock_guard<std::mutex> guard(FLock);
    return FRefusals;
  }

private:
  mutable std::mutex FLock;
  size_t FAllowance;
  size_t FHeld = 0;
  int FRefusals = 0;
  std::function<void()> FWake;
};

// The client keeps no byte of a body it has no room for: the transfer pauses, longer than the inactivity
// time-out without failing, and goes on when room comes; an abort ends the pause at once, and the client
// serves the next request as ever.
TEST_F(QoroHTTPClientTest, ABodyTakesRoomAsItArrivesAndPausesWithoutIt) {
  constexpr size_t Bytes = 400000;
  constexpr size_t Allowance = 100000;
  const std::string url = server.URL("/bytes?n=" + std::to_string(Bytes));
  client.SetTimeOut(200);
  TAllowanceRoom room(Allowance);
  std::atomic<bool> done{false};
  std::string text;
  std::thread fetch([&] {
    try {
      text = client.TakeStringFromURL(url, &room);
    } catch (const std::exception& e) {
      text = e.what();
    }
    done.store(true);
  });
  ASSERT_TRUE(PumpUntil([&] { return room.Refusals() > 0; }));
  EXPECT_LE(room.Held(), Allowance);
  EXPECT_GT(room.Held(), 0u);
  // Three inactivity time-outs long without a byte taken.
  std::this_thread::sleep_for(600ms);
  EXPECT_FALSE(done.load());
  EXPECT_LE(room.Held(), Allowance);
  room.Allow(Bytes);
  ASSERT_TRUE(PumpUntil([&] { return done.load(); }));
  fetch.join();
  EXPECT_EQ(text, TFixtureServer::PatternBytes(Bytes));
  EXPECT_EQ(room.Held(), Bytes);

  TAllowanceRoom none(0);
  std::atomic<bool> aborted{false};
  std::thread stalled([&] {
    try {
      client.TakeStringFromURL(url, &none);
    } catch (const ENetError& e) {
      aborted.store(e.Kind == ENetError::nkAborted);
    }
    done.store(false);
  });
  ASSERT_TRUE(PumpUntil([&] { return none.Refusals() > 0; }));
  client.Abort();
  ASSERT_TRUE(PumpUntil([&] { return !done.load(); }));
  stalled.join();
  EXPECT_TRUE(aborted.load());
  EXPECT_EQ(none.Held(), 0u);
  client.ResetAbort();
  EXPECT_EQ(client.TakeStringFromURL(url), TFixtureServer::PatternBytes(Bytes));
}

TEST(QoroHTTPClientThreads, EightClientsOnEightThreads) {
  TFixtureServer server;
  constexpr int Threads = 8;
  constexpr int Requests = 60;
  std::vector<std::thread> threads;
  std::vector<int> good(Threads, 0);
  for (int t = 0; t < Threads; ++t)
    threads.emplace_back([&, t] {
      TQoroHTTPClient client(60000);
      for (int i = 0; i < Requests; ++i) {
        const size_t size = 100 + static_cast<size_t>(t * 10 + i);
        if (client.GetStringFromURL(server.URL("/bytes?n=" + std::to_string(size))) == TFixtureServer::PatternBytes(size) &&
            client.GetRealURL() == server.URL("/bytes?n=" + std::to_string(size)))
          ++good[t];
      }
    });
  for (auto& thread : threads)
    thread.join();
  for (int t = 0; t < Threads; ++t)
    EXPECT_EQ(good[t], Requests) << "thread " << t;
}

// ---- Many hosts ----

// A server on every loopback address at once: one socket on one port, bound to the loopback device only,
// answering every request on kept-alive connections, whatever 127.x.y.z was asked: "ok", followed by
// " " and the request's cookies when it sent any. Every answer sets the session cookie "visit=1", as
// most sites do.
class TAnyLoopbackServer {
public:
  TAnyLoopbackServer() {
    FListener = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
    const int one = 1;
    ::setsockopt(FListener, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
    static const char loopback[] = "lo";
    sockaddr_in where{};
    where.sin_family = AF_INET;
    where.sin_addr.s_addr = htonl(INADDR_ANY);
    socklen_t length = sizeof where;
    if (::setsockopt(FListener, SOL_SOCKET, SO_BINDTODEVICE, loopback, sizeof loopback) != 0 ||
        ::bind(FListener, reinterpret_cast<sockaddr*>(&where), sizeof where) != 0 || ::listen(FListener, 512) != 0 ||
        ::getsockname(FListener, reinterpret_cast<sockaddr*>(&where), &length) != 0 || ::pipe2(FStop, O_CLOEXEC) != 0)
      throw std::runtime_error(std::string("no loopback-only server: ") + std::strerror(errno));
    FPort = ntohs(where.sin_port);
    FThread = std::thread([this] { Run(); });
  }
  ~TAnyLoopbackServer() {
    ::close(FStop[1]);
    FThread.join();
    ::close(FStop[0]);
    ::close(FListener);
  }
  TAnyLoopbackServer(const TAnyLoopbackServer&) = delete;
  TAnyLoopbackServer& operator=(const TAnyLoopbackServer&) = delete;

  int Port() const { return FPort; }
  // "http://127.3.B.C:PORT/" for host 0, 1, 2, ...
  std::string HostURL(int host) const {
    return "http://127.3." + std::to_string(host / 250) + "." + std::to_string(1 + host % 250) + ":" + std::to_string(FPort) + "/";
  }

private:
  static std::string Answer(const std::string& header) {
    std::string body = "ok";
    if (const size_t cookie = header.find("\r\nCookie: "); cookie != std::string::npos)
      body += " " + header.substr(cookie + 10, header.find("\r\n", cookie + 10) - cookie - 10);
    return "HTTP/1.1 200 OK\r\nContent-Type: text/plain\r\nSet-Cookie: visit=1\r\nContent-Length: " + std::to_string(body.size()) +
           "\r\n\r\n" + body;
  }

  void Run() {
    std::vector<pollfd> fds{{FStop[0], POLLIN, 0}, {FListener, POLLIN, 0}};
    std::vector<std::string> pending(2);

    while (::poll(fds.data(), fds.size(), -1) >= 0 && fds[0].revents == 0) {
      if (fds[1].revents != 0)
        for (int fd; (fd = ::accept4(FListener, nullptr, nullptr, SOCK_CLOEXEC)) >= 0;) {
          fds.push_back({fd, POLLIN, 0});
          pending.emplace_back();
        }
      for (size_t i = fds.size(); i-- > 2;) {
        if (fds[i].revents == 0)
          continue;
        char buffer[4096];
        const ssize_t got = ::recv(fds[i].fd, buffer, sizeof buffer, 0);
        bool open = got > 0;
        if (open)
          pending[i].append(buffer, static_cast<size_t>(got));
        for (size_t end; open && (end = pending[i].find("\r\n\r\n")) != std::string::npos;) {
          const std::string answer = Answer(pending[i].substr(0, end + 2));
          pending[i].erase(0, end + 4);
          open = ::send(fds[i].fd, answer.data(), answer.size(), MSG_NOSIGNAL) == static_cast<ssize_t>(answer.size());
        }
        if (!open) {
          ::close(fds[i].fd);
          fds.erase(fds.begin() + static_cast<std::ptrdiff_t>(i));
          pending.erase(pending.begin() + static_cast<std::ptrdiff_t>(i));
        }
      }
    }
    for (size_t i = 2; i < fds.size(); ++i)
      ::close(fds[i].fd);
  }

  int FListener = -1;
  int FStop[2] = {-1, -1};
  int FPort = 0;
  std::thread FThread;
};

// A crawl meets each of a hundred thousand hosts once. What the client keeps of a host it has talked to
// (libcurl's name cache, the connection cache's slot for the host, the host's cookies) must not pile up, or
// every later request pays for the walks over it: a client's heap after 4,000 more hosts is what it was.
TEST(QoroHTTPClientManyHosts, WhatIsKeptPerHostDoesNotGrowWithTheHostsMet) {
  TAnyLoopbackServer server;
  TQoroHTTPClient client(60000);
  const auto fetch = [&](int from, int to) {
    for (int host = from; host < to; ++host)
      ASSERT_EQ(client.GetStringFromURL(server.HostURL(host)), "ok") << server.HostURL(host);
  };
  fetch(0, 2000);
  const auto before = static_cast<long long>(mallinfo2().uordblks);
  fetch(2000, 6000);
  const auto grown = static_cast<long long>(mallinfo2().uordblks) - before;
  EXPECT_LT(grown, 4000 * 100) << grown / 4000 << " bytes a host";
}

// The cookies of a host the client keeps asking stay, however many other hosts it asks in between.
TEST(QoroHTTPClientManyHosts, CookiesOfAHostInUseStay) {
  TAnyLoopbackServer server;
  TQoroHTTPClient client(60000);
  const std::string kept = server.HostURL(9999);
  EXPECT_EQ(client.GetStringFromURL(kept), "ok");
  for (int host = 0; host < 1200; ++host) {
    ASSERT_EQ(client.GetStringFromURL(server.HostURL(host)), "ok");
    if (host % 100 == 99) {
      ASSERT_EQ(client.GetStringFromURL(kept), "ok visit=1") << "after " << host + 1 << " hosts";
    }
  }
  EXPECT_EQ(client.GetStringFromURL(server.HostURL(0)), "ok") << "a host not asked for 1,200 hosts";
}

// Fixed addresses for names stay with the client, however many hosts it has met since they were set.
TEST(QoroHTTPClientManyHosts, FixedAddressesStayAfterManyHosts) {
  TAnyLoopbackServer server;
  TQoroHTTPClient client(60000);
  const std::string port = std::to_string(server.Port());
  client.SetResolve({"fixed.example:" + port + ":127.0.0.1"});
  const std::string fixed = "http://fixed.example:" + port + "/";
  EXPECT_EQ(client.GetStringFromURL(fixed), "ok");
  for (int host = 0; host < 2 * QoroCurl::TCurlRunner::DefaultRenewAfter; ++host)
    ASSERT_EQ(client.GetStringFromURL(server.HostURL(host)), "ok");
  EXPECT_EQ(client.GetStringFromURL(fixed).substr(0, 2), "ok"); // with the cookie it got the first time
}

// A stop aborts a worker's transfer from another thread at any moment, also while the client makes its
// transfer handle anew.
TEST(QoroHTTPClientManyHosts, AbortFromAnotherThreadWhileHostsComeAndGo) {
  TAnyLoopbackServer server;
  TQoroHTTPClient client(60000);
  std::atomic<bool> done{false};
  std::thread stopper([&] {
    while (!done.load()) {
      client.Abort();
      client.ResetAbort();
      std::this_thread::yield();
    }
  });
  int fetched = 0;
  for (int host = 0; host < 3 * QoroCurl::TCurlRunner::DefaultRenewAfter; ++host)
    if (client.GetStringFromURLWithoutException(server.HostURL(host)) == "ok")
      ++fetched;
  done.store(true);
  stopper.join();
  EXPECT_GT(fetched, 0);
  EXPECT_EQ(client.GetStringFromURL(server.HostURL(0)), "ok");
}

// ---- Proxy ----

class QoroHTTPClientProxyTest : public ::testing::Test {
protected:
  TFixtureServer server;
  TFixtureServer proxy; // answers every request itself, as "proxied <target>"

  void SetUp() override {
    proxy.Fallback([](const httplib::Request& request, httplib::Response& response) {
      response.set_content("proxied " + request.target, "text/plain");
    });
  }
};

TEST_F(QoroHTTPClientProxyTest, GoesThroughProxyWithCredentials) {
  TQoroHTTPClient client(60000);
  client.SetProxy(TNetProxyItem("127.0.0.1", proxy.Port(), "user", "pa:ss", pt_Socks5));
  EXPECT_EQ(client.GetStringFromURL("http://far.example.test/page?q=1"), "proxied http://far.example.test/page?q=1");
  const auto request = proxy.LastRequest();
  EXPECT_EQ(request.Header("Proxy-Authorization"), "Basic dXNlcjpwYTpzcw==");
  EXPECT_EQ(server.RequestCount(), 0u);

  // Back to a direct connection.
  client.SetProxy(TNetProxyItem());
  EXPECT_EQ(client.GetStringFromURL(server.URL("/redirect/0")), "redirect end");
  EXPECT_EQ(proxy.RequestCount(), 1u);
}

TEST_F(QoroHTTPClientProxyTest, ProxyWithoutUserSendsNoCredentials) {
  TQoroHTTPClient client(60000);
  client.SetProxy(TNetProxyItem("127.0.0.1", proxy.Port(), "", "", pt_HTTP));
  client.GetStringFromURL("http://far.example.test/");
  EXPECT_EQ(proxy.LastRequest().Header("Proxy-Authorization"), "");
}

TEST_F(QoroHTTPClientProxyTest, EnvironmentProxyIsNeverUsed) {
  const std::string proxyURL = proxy.BaseURL();
  for (const char* name : {"http_proxy", "HTTPS_PROXY", "https_proxy", "ALL_PROXY", "all_proxy"})
    setenv(name, proxyURL.c_str(), 1);
  setenv("no_proxy", "*", 1);
  TQoroHTTPClient client(60000);
  const std::string direct = client.GetStringFromURL(server.URL("/redirect/0"));
  // A configured proxy is used even when the environment lists no-proxy hosts.
  client.SetProxy(TNetProxyItem("127.0.0.1", proxy.Port(), "", "", pt_HTTP));
  const std::string proxied = client.GetStringFromURL(server.URL("/redirect/0"));
  for (const char* name : {"http_proxy", "HTTPS_PROXY", "https_proxy", "ALL_PROXY", "all_proxy", "no_proxy"})
    unsetenv(name);
  EXPECT_EQ(direct, "redirect end");
  EXPECT_EQ(proxied, "proxied " + server.URL("/redirect/0"));
  EXPECT_EQ(proxy.RequestCount(), 1u);
}

// ---- TLS ----

TEST(QoroHTTPClientTls, VerifiesAgainstTheConfiguredAuthority) {
  TFixtureServer server(TFixtureServer::TKind::fk_Https);
  server.ServeBody("/secure", "secret page");
  TQoroHTTPClient untrusted(60000);
  EXPECT_THROW(untrusted.GetStringFromURL(server.URL("/secure")), ENetError);

  QoroNet::SetCAFile(server.CAFile());
  TQoroHTTPClient trusted(60000);
  QoroNet::SetCAFile("");
  EXPECT_EQ(trusted.GetStringFromURL(server.URL("/secure")), "secret page");
  // The certificate names 127.0.0.1 and localhost only.
  EXPECT_EQ(trusted.GetStringFromURL("https://localhost:" + std::to_string(server.Port()) + "/secure"), "secret page");

  TQoroHTTPClient perObject(60000);
  perObject.SetCAFile(server.CAFile());
  EXPECT_EQ(perObject.GetStringFromURL(server.URL("/secure")), "secret page");
}

// ---- QoroNet ----

TEST(QoroNetTest, IPBeValid) {
  struct TCase {
    const char* text;
    bool valid;
  };
  for (const TCase& c : {TCase{"192.168.1.1", true}, TCase{"  10.0.0.1\t", true}, TCase{"999.999.999.999", true},
                         TCase{"10.0.0.1:8080", false}, TCase{"10.0.0", false}, TCase{"a10.0.0.1", false}, TCase{"", false},
                         TCase{"1.2.3.4.5", false}, TCase{"1234.1.1.1", false}})
    EXPECT_EQ(QoroNet::IPBeValid(c.text), c.valid) << c.text;
}

TEST(QoroNetTest, NetWorkIsAvailable) {
  TFixtureServer live;
  TFixtureServer dead;
  const std::string deadURL = dead.URL("/");
  dead.Stop();
  EXPECT_FALSE(QoroNet::NetWorkIsAvailable({}, TNetProxyItem()));
  EXPECT_FALSE(QoroNet::NetWorkIsAvailable({deadURL}, TNetProxyItem()));
  EXPECT_TRUE(QoroNet::NetWorkIsAvailable({deadURL, live.URL("/status/503")}, TNetProxyItem()));
  EXPECT_EQ(live.LastRequest().Method, "HEAD");
}

} // namespace
