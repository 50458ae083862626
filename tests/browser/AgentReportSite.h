#pragma once
// A site whose every part reports what it reads of its browser: a page on 127.0.0.1 with a frame of its
// own origin, a frame of another origin (127.0.0.2), a worker, a shared worker, a service worker and a
// beacon sent when the page is left. Each report is a request that carries what its sender read (navigator.userAgent,
// navigator.platform, navigator.userAgentData or "absent") and what it sends (its request headers). The
// page also hints at pages of a third address (127.0.0.3): a prefetch, a prerender and speculation rules;
// a listener there counts every connection.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <map>
#include <mutex>
#include <set>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>
#include <httplib.h>

#include "TestSupport.h"

// A port on a loopback address that accepts connections and counts them (no answer is given).
class THintListener {
public:
  explicit THintListener(const char* address) {
    FSocket = ListenOn(address, FPort);
    FThread = std::thread([this] {
      while (!FStopping.load()) {
        pollfd waiting{FSocket, POLLIN, 0};
        if (poll(&waiting, 1, 50) <= 0)
          continue;
        const int client = accept4(FSocket, nullptr, nullptr, SOCK_CLOEXEC);
        if (client >= 0) {
          ++FConnections;
          close(client);
        }
      }
    });
  }
  ~THintListener() {
    FStopping = true;
    FThread.join();
    close(FSocket);
  }
  int Port() const { return FPort; }
  int Connections() const { return FConnections.load(); }

private:
  int FSocket = -1;
  int FPort = 0;
  std::atomic<bool> FStopping{false};
  std::atomic<int> FConnections{0};
  std::thread FThread;
};

class TAgentReportSite {
public:
  struct TRequest {
    std::string Host; // "127.0.0.1" or "127.0.0.2"
    std::string Path;
    std::map<std::string, std::string> Params;
    std::string UserAgent, Brands, Mobile, Platform; // the request's User-Agent and Sec-CH-UA* headers
  };
  // Who reports: the page, its frames, its workers and its beacon.
  static std::set<std::string> Reporters() {
    return {"main", "same-frame", "other-frame", "worker", "shared-worker", "service-worker", "beacon"};
  }

  TAgentReportSite() : FHints("127.0.0.3") {
    for (int i = 0; i < 2; ++i) {
      auto& server = FServers[i];
      server.set_keep_alive_max_count(1);
      server.set_keep_alive_timeout(1);
      server.set_pre_routing_handler([this, i](const httplib::Request& req, httplib::Response& res) {
        Record(i == 0 ? "127.0.0.1" : "127.0.0.2", req);
        Answer(req, res);
        return httplib::Server::HandlerResponse::Handled;
      });
      FPorts[i] = server.bind_to_any_port(i == 0 ? "127.0.0.1" : "127.0.0.2");
      if (FPorts[i] <= 0)
        throw std::runtime_error("the report site cannot listen");
    }
    // Both ports are known before either server answers: each page names the other's.
    for (int i = 0; i < 2; ++i) {
      auto& server = FServers[i];
      FThreads[i] = std::thread([&server] { server.listen_after_bind(); });
      for (int t = 0; t < 2000 && !server.is_running(); ++t)
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
  }
  ~TAgentReportSite() {
    for (int i = 0; i < 2; ++i) {
      FServers[i].stop();
      FThreads[i].join();
    }
  }
  std::string PageURL() const { return "http://127.0.0.1:" + std::to_string(FPorts[0]) + "/main"; }
  // A page that opens two pages of the site as it loads: one with window.open ("popup"), one by a click on
  // a link with target=_blank ("blank"). Each of them reports, with a frame of the other origin
  // ("popup-frame", "blank-frame"), and hints at a page of the third address.
  std::string OpenerURL() const { return "http://127.0.0.1:" + std::to_string(FPorts[0]) + "/opener"; }
  static std::set<std::string> PopupReporters() { return {"opener", "popup", "popup-frame", "blank", "blank-frame"}; }
  // A page without anything of its own: loading it ends the report page (and sends its beacon).
  std::string NextURL() const { return "http://127.0.0.1:" + std::to_string(FPorts[0]) + "/next"; }
  int HintConnections() const { return FHints.Connections(); }
  // A page that uses the report page's shared worker (made by the report page when it is still open) and
  // has it report again, as "shared-again".
  std::string SharedAgainURL() const { return "http://127.0.0.1:" + std::to_string(FPorts[0]) + "/shared-again"; }

  // Waits until every one of them has reported; false at the deadline.
  bool WaitReports(const std::set<std::string>& who, int timeoutMs = 30000) {
    std::unique_lock<std::mutex> guard(FLock);
    return FSignal.wait_for(guard, std::chrono::milliseconds(timeoutMs), [&] {
      for (const auto& name : who)
        if (!FReported.count(name))
          return false;
      return true;
    });
  }
  // Those of them that have not reported.
  std::string Missing(const std::set<std::string>& who) {
    std::lock_guard<std::mutex> guard(FLock);
    std::string missing;
    for (const auto& name : who)
      if (!FReported.count(name))
        missing += " " + name;
    return missing;
  }
  std::vector<TRequest> Requests() {
    std::lock_guard<std::mutex> guard(FLock);
    return FRequests;
  }

private:
  // The report of whoever runs it: what it reads, sent as a request of its own. who: a script expression.
  static std::string ReportOf(const std::string& who) {
    return "fetch('/report?who=' + " + who + " + '&ua=' + encodeURIComponent(navigator.userAgent) + '&platform=' + "
           "encodeURIComponent(navigator.platform) + '&uad=' + encodeURIComponent('userAgentData' in navigator ? "
           "JSON.stringify(navigator.userAgentData) : 'absent'));";
  }
  static std::string ReportScript(const std::string& who) { return ReportOf("'" + who + "'"); }
  // What most of a page's requests are: a style sheet, a script, an image, a font.
  static std::string PlainSubresources() {
    return "<link rel=\"stylesheet\" href=\"/plain.css\"><script src=\"/plain.js\"></script>"
           "<img src=\"/plain.gif\"><style>@font-face { font-family: f; src: url(/plain.woff); } p { font-family: f; }</style>";
  }
  void Answer(const httplib::Request& req, httplib::Response& res) {
    const std::string hints = "http://127.0.0.3:" + std::to_string(FHints.Port());
    const std::string other = "http://127.0.0.2:" + std::to_string(FPorts[1]);
    if (req.path == "/main") {
      res.set_content("<!DOCTYPE html><html><head>"
                      "<link rel=\"prefetch\" href=\"" + hints + "/prefetch.html\">"
                      "<link rel=\"prerender\" href=\"" + hints + "/prerender.html\">"
                      "<script type=\"speculationrules\">{\"prefetch\": [{\"source\": \"list\", \"urls\": [\"" + hints +
                      "/rules-prefetch.html\"]}], \"prerender\": [{\"source\": \"list\", \"urls\": [\"" + hints +
                      "/rules-prerender.html\"]}]}</script>"
                      + PlainSubresources() + "</head><body><p>reports</p><script>" + ReportScript("main") +
                      "new Worker('/worker.js');"
                      "new SharedWorker('/shared-worker.js');"
                      "navigator.serviceWorker.register('/service-worker.js');"
                      "addEventListener('pagehide', () => navigator.sendBeacon('/report?who=beacon', 'left'));"
                      "</script><iframe src=\"/frame?who=same-frame\"></iframe>"
                      "<iframe src=\"" + other + "/frame?who=other-frame\"></iframe></body></html>",
                      "text/html");
    } else if (req.path == "/opener") {
      res.set_content("<!DOCTYPE html><html><body><a id=\"a\" target=\"_blank\" href=\"/popup?who=blank\">blank</a><script>" +
                          ReportScript("opener") +
                          "window.open('/popup?who=popup'); document.getElementById('a').click();</script></body></html>",
                      "text/html");
    } else if (req.path == "/popup") {
      const std::string who = req.get_param_value("who");
      res.set_content("<!DOCTYPE html><html><head><link rel=\"prefetch\" href=\"" + hints + "/" + who +
                          "-prefetch.html\">" + PlainSubresources() + "</head><body><script>" + ReportScript(who) + "</script><iframe src=\"" +
                          other + "/frame?who=" + who + "-frame\"></iframe></body></html>",
                      "text/html");
    } else if (req.path == "/frame") {
      res.set_content("<!DOCTYPE html><html><head>" + PlainSubresources() + "</head><body><script>" +
                          ReportScript(req.get_param_value("who")) + "</script></body></html>",
                      "text/html");
    } else if (req.path == "/shared-again") {
      res.set_content("<!DOCTYPE html><html><body><script>new SharedWorker('/shared-worker.js').port.postMessage('shared-again');"
                      "</script></body></html>",
                      "text/html");
    } else if (req.path == "/shared-worker.js") {
      // Reports when it starts, and again with the name each page that connects sends it.
      res.set_content(ReportScript("shared-worker") + "onconnect = e => { e.ports[0].onmessage = m => { " + ReportOf("m.data") + " }; };",
                      "text/javascript");
    } else if (req.path == "/worker.js" || req.path == "/service-worker.js") {
      res.set_content(ReportScript(req.path == "/worker.js" ? "worker" : "service-worker"), "text/javascript");
    } else if (req.path == "/plain.css" || req.path == "/plain.js" || req.path == "/plain.gif" || req.path == "/plain.woff") {
      res.set_header("Cache-Control", "no-store");
      res.set_content("", req.path == "/plain.css" ? "text/css" : req.path == "/plain.js" ? "text/javascript" : "application/octet-stream");
    } else if (req.path == "/report") {
      res.set_content("ok", "text/plain");
    } else {
      res.set_content("<!DOCTYPE html><html><body>next</body></html>", "text/html");
    }
  }
  void Record(const std::string& host, const httplib::Request& req) {
    TRequest request{host, req.path, {}, req.get_header_value("User-Agent"), req.get_header_value("Sec-CH-UA"),
                     req.get_header_value("Sec-CH-UA-Mobile"), req.get_header_value("Sec-CH-UA-Platform")};
    for (const auto& [name, value] : req.params)
      request.Params[name] = value;
    std::lock_guard<std::mutex> guard(FLock);
    if (req.path == "/report")
      FReported.insert(req.get_param_value("who"));
    FRequests.push_back(std::move(request));
    FSignal.notify_all();
  }

  THintListener FHints;
  httplib::Server FServers[2];
  int FPorts[2] = {0, 0};
  std::thread FThreads[2];
  std::mutex FLock;
  std::condition_variable FSignal;
  std::vector<TRequest> FRequests;
  std::set<std::string> FReported;
};

// One agent and what every part of a page must read and send under it.
struct TAgentCase {
  std::string Agent;
  std::string Brands;            // Sec-CH-UA; "" for an agent whose browser sends none
  std::string Mobile;            // Sec-CH-UA-Mobile
  std::string HintPlatform;      // Sec-CH-UA-Platform
  std::string NavigatorPlatform; // navigator.platform
  std::string UserAgentData;     // part of navigator.userAgentData as JSON, or "absent"
};

inline const std::vector<TAgentCase>& AgentCases() {
  static const std::vector<TAgentCase> cases = {
      {"Mozilla/5.0 (Windows NT 10.0; Win64; x64) AppleWebKit/537.36 (KHTML, like Gecko) Chrome/120.0.0.0 Safari/537.36",
       "\"Not_A Brand\";v=\"8\", \"Chromium\";v=\"120\", \"Google Chrome\";v=\"120\"", "?0", "\"Windows\"", "Win32",
       "\"mobile\":false,\"platform\":\"Windows\"}"},
      {"Mozilla/5.0 (Windows NT 10.0; Win64; x64; rv:121.0) Gecko/20100101 Firefox/121.0", "", "", "", "Win32", "absent"},
      {"Mozilla/5.0 (Macintosh; Intel Mac OS X 10_15_7) AppleWebKit/605.1.15 (KHTML, like Gecko) Version/17.0 Safari/605.1.15",
       "", "", "", "MacIntel", "absent"},
      {"Mozilla/5.0 (Linux; Android 13; Pixel 7) AppleWebKit/537.36 (KHTML, like Gecko) Chrome/120.0.0.0 Mobile Safari/537.36",
       "\"Not_A Brand\";v=\"8\", \"Chromium\";v=\"120\", \"Google Chrome\";v=\"120\"", "?1", "\"Android\"", "Linux armv8l",
       "\"mobile\":true,\"platform\":\"Android\"}"},
      {"Mozilla/5.0 (iPhone; CPU iPhone OS 17_0 like Mac OS X) AppleWebKit/605.1.15 (KHTML, like Gecko) Version/17.0 "
       "Mobile/15E148 Safari/604.1",
       "", "", "", "iPhone", "absent"},
  };
  return cases;
}

// Every request of the site came with the case's agent and hints, and every report read them.
inline void ExpectAgreement(const TAgentCase& c, const std::vector<TAgentReportSite::TRequest>& requests) {
  for (const auto& r : requests) {
    const std::string what = r.Host + r.Path + (r.Params.count("who") ? "?who=" + r.Params.at("who") : "");
    // The browser's own icon request is no part of the page.
    if (r.Path == "/favicon.ico")
      continue;
    EXPECT_EQ(r.UserAgent, c.Agent) << what;
    EXPECT_EQ(r.Brands, c.Brands) << what;
    EXPECT_EQ(r.Mobile, c.Mobile) << what;
    EXPECT_EQ(r.Platform, c.HintPlatform) << what;
    if (r.Path != "/report" || r.Params.at("who") == "beacon")
      continue;
    EXPECT_EQ(r.Params.at("ua"), c.Agent) << what;
    EXPECT_EQ(r.Params.at("platform"), c.NavigatorPlatform) << what;
    if (c.UserAgentData == "absent") {
      EXPECT_EQ(r.Params.at("uad"), "absent") << what;
    } else {
      EXPECT_NE(r.Params.at("uad").find(c.UserAgentData), std::string::npos) << what << ": " << r.Params.at("uad");
      EXPECT_NE(r.Params.at("uad").find("{\"brand\":\"Chromium\",\"version\":\"120\"}"), std::string::npos)
          << what << ": " << r.Params.at("uad");
    }
  }
}
