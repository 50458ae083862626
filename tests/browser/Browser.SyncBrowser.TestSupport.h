#pragma once
// For tests that load real pages: the process's browser engine (headless chromium with a profile folder of
// the test, loopback requests sent through a browser's proxy like any other, so a local fake proxy sees
// them; start it from the main thread, the browser is tied to the thread that starts it), and an address
// that refuses connections.
#include <gtest/gtest.h>

#include <memory>

#include "FixtureServer.h"
#include "TestSupport.h"
#include "Utils.Chromium.h"
#include "uEncapsulatedBrowser.h"

class TTestBrowserEngine {
public:
  TTestBrowserEngine() {
    TChromiumUtils utils;
    FStarted = utils.InitCEF([this](TBrowserEngineSettings& settings) {
      InitCEFApp(settings);
      settings.Cache = (FProfile.Path() / "profile").string();
    });
    if (!FStarted)
      ADD_FAILURE() << "The browser engine did not start: " << utils.LastErrorMessage();
  }
  ~TTestBrowserEngine() { TChromiumUtils().UnInitCEF(); }
  TTestBrowserEngine(const TTestBrowserEngine&) = delete;
  TTestBrowserEngine& operator=(const TTestBrowserEngine&) = delete;

  bool Started() const { return FStarted; }

private:
  TTempDir FProfile;
  bool FStarted = false;
};

// An address on 127.0.0.1 whose port nothing listens on.
inline std::string ClosedPortURL(const std::string& path) {
  TFixtureServer server;
  const std::string url = server.URL(path);
  server.Stop();
  return url;
}
