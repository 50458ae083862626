#pragma once
// The process's browser engine for tests that load real pages: headless chromium with a profile folder of
// the test, loopback requests sent through a browser's proxy like any other (so a local fake proxy sees
// them). Start it from the main thread (the browser is tied to the thread that starts it).
#include <gtest/gtest.h>

#include <memory>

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
      settings.ProxyBypassList = "<-loopback>";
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
