#pragma once
// A small local site for the site-scan tests: sites /s0/ to /s9/ on the fixture server, each with an
// address of its own on its start page and a second page one link deeper.
#include <algorithm>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "DataModule.DataCache.h"
#include "FixtureServer.h"
#include "FromURL.Types.h"

class TScanSite {
public:
  static constexpr int SiteCount = 10;

  TScanSite() {
    for (int i = 0; i < SiteCount; ++i) {
      const std::string n = std::to_string(i);
      FServer.ServeBody("/s" + n + "/", "<html><body>start" + n + "@site.example <a href=\"/s" + n + "/more.html\">more</a></body></html>");
      FServer.ServeBody("/s" + n + "/more.html", "<html><body>more" + n + "@site.example</body></html>");
    }
  }
  TFixtureServer& Server() { return FServer; }
  // The start URL of site i.
  std::string Line(int i) const { return FServer.URL("/s" + std::to_string(i) + "/"); }
  // The paths asked for, in the order they were asked for.
  std::vector<std::string> Paths() const {
    std::vector<std::string> paths;
    for (const auto& request : FServer.Requests())
      paths.push_back(request.Path);
    return paths;
  }
  int Count(const std::string& path) const {
    const auto paths = Paths();
    return static_cast<int>(std::count(paths.begin(), paths.end(), path));
  }
  // Where path was first asked for; -1 when never.
  int Position(const std::string& path) const {
    const auto paths = Paths();
    const auto found = std::find(paths.begin(), paths.end(), path);
    return found == paths.end() ? -1 : static_cast<int>(found - paths.begin());
  }

private:
  TFixtureServer FServer;
};

// The window's page view as a test sees it: every downloaded page's URL record.
class TPageRecorder final : public IDataCacheInput<THTMLPage> {
public:
  void AddData(std::vector<std::unique_ptr<THTMLPage>>&& items) override {
    std::vector<std::unique_ptr<THTMLPage>> batch(std::move(items));
    std::lock_guard<std::mutex> guard(FLock);
    for (auto& page : batch)
      if (page)
        FURLs.push_back(page->URL());
  }
  std::vector<TURL> URLs() const {
    std::lock_guard<std::mutex> guard(FLock);
    return FURLs;
  }

private:
  mutable std::mutex FLock;
  std::vector<TURL> FURLs;
};
