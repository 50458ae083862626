#pragma once
// What the browser tests share: a local web server with scripted pages, the engine of this test
// program (started on first use, shut down at the end), and a collector of a browser's deliveries.
#include <condition_variable>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include <httplib.h>

#include "Browser.Engine.h"
#include "uCEFBrowserThread.h"

class TBrowserFixtureServer {
public:
  TBrowserFixtureServer();
  ~TBrowserFixtureServer();
  std::string Url(const std::string& path) const;
  int Port() const { return FPort; }
  // A request header of the last request to path ("" when none came).
  std::string SeenHeader(const std::string& path, const std::string& name) const;
  int Hits(const std::string& path) const;

private:
  void Seen(const httplib::Request& req);
  // Sleeps up to ms, less when the server stops.
  void Pause(int ms);

  httplib::Server FServer;
  std::thread FThread;
  int FPort = 0;
  mutable std::mutex FLock;
  std::condition_variable FStopSignal;
  bool FStopping = false;
  std::map<std::string, httplib::Headers> FHeaders;
  std::map<std::string, int> FHits;
};

// A forward proxy stand-in: answers every request itself, naming the target it was asked for and the
// cookies it got. With credentials (base64 of "user:password") it asks for a proxy login first.
class TFixtureProxy {
public:
  explicit TFixtureProxy(std::string credentials = "");
  ~TFixtureProxy();
  int Port() const { return FPort; }
  int Hits() const { return FHits.load(); }

private:
  httplib::Server FServer;
  std::thread FThread;
  int FPort = 0;
  std::string FCredentials;
  std::atomic<int> FHits{0};
};

// The engine of this test program: headless, a private profile, pop-up blocking off (so that pop-ups
// are really created and have to be closed); otherwise the program's own settings.
std::shared_ptr<TBrowserEngine> SharedEngine();
// Settings for engines of their own (same profile rules, a fresh profile folder each).
TBrowserEngineSettings TestEngineSettings();

// Collects what a browser delivers.
class TDeliveries {
public:
  void Attach(TCEFBrowserThread& browser);
  std::optional<std::string> WaitText(int timeoutMs = 10000);
  bool WaitError(int timeoutMs = 10000);
  std::string LastDocumentURL();
  size_t TextCount();
  size_t ErrorCount();

private:
  std::mutex FLock;
  std::condition_variable FSignal;
  std::vector<std::string> FTexts;
  std::vector<std::string> FUrls;
  size_t FTaken = 0;
  size_t FErrors = 0;
  size_t FErrorsTaken = 0;
};

// A started browser on the engine, its page created; deliveries go to the collector.
std::unique_ptr<TCEFBrowserThread> StartBrowser(const std::shared_ptr<TBrowserEngine>& engine, TDeliveries& out,
                                                int delayMs = 0);
