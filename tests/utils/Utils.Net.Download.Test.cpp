#include <gtest/gtest.h>

#include <sys/stat.h>

#include <atomic>
#include <chrono>
#include <filesystem>
#include <mutex>
#include <string>
#include <vector>

#include "FixtureServer.h"
#include "TestSupport.h"
#include "Utils.Net.Download.h"

namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

TEST(FileDownloaderSpeed, IsBytesPerSecondInKilobytes) {
  struct TCase {
    int64_t received, elapsedMs;
    const char* text;
  };
  for (const TCase& c : {TCase{1024000, 2000, "Global speed: 500 KB/s"}, TCase{5000, 0, "Global speed: 0 KB/s"},
                         TCase{1023, 1000, "Global speed: 0 KB/s"}, TCase{0, 10, "Global speed: 0 KB/s"},
                         TCase{int64_t{8} << 40, 1000, "Global speed: 8589934592 KB/s"}})
    EXPECT_EQ(TFileDownloader::SpeedText(c.received, c.elapsedMs), c.text) << c.received << " in " << c.elapsedMs;
}

class FileDownloaderTest : public ::testing::Test {
protected:
  TFixtureServer server;
  TTempDir dir;
  fs::path target = dir.Path() / "setup.bin";

  std::mutex lock;
  std::vector<std::pair<int64_t, int64_t>> reports; // received, total
  int doneCalls = 0;

  TDownloadResult Download(const std::string& path, int timeOutMs = 60000) {
    TFileDownloader downloader(server.URL(path), target.string(), timeOutMs);
    Observe(downloader);
    downloader.Start();
    return downloader.Wait();
  }
  void Observe(TFileDownloader& downloader) {
    downloader.SetOnProgress([this](int64_t received, int64_t total, int64_t) {
      std::lock_guard<std::mutex> guard(lock);
      reports.emplace_back(received, total);
    });
    downloader.SetOnDone([this](const TDownloadResult&) {
      std::lock_guard<std::mutex> guard(lock);
      ++doneCalls;
    });
  }
  bool NoPartialFile() const { return !fs::exists(target.string() + ".part"); }
};

TEST_F(FileDownloaderTest, DownloadsAFileWithItsLength) {
  const std::string body = TFixtureServer::PatternBytes(300 * 1024);
  server.ServeBody("/setup.bin", body, "application/octet-stream");
  const TDownloadResult result = Download("/setup.bin");
  EXPECT_TRUE(result.Success) << result.ErrorText;
  EXPECT_EQ(result.StatusCode, 200);
  EXPECT_EQ(ReadFileBytes(target), body);
  EXPECT_TRUE(NoPartialFile());
  std::lock_guard<std::mutex> guard(lock);
  ASSERT_GE(reports.size(), 2u);
  EXPECT_EQ(reports.front(), std::make_pair(int64_t{0}, static_cast<int64_t>(body.size())));
  EXPECT_EQ(reports.back(), std::make_pair(static_cast<int64_t>(body.size()), static_cast<int64_t>(body.size())));
  EXPECT_EQ(doneCalls, 1);
  // The length was asked for first.
  const auto requests = server.Requests();
  ASSERT_EQ(requests.size(), 2u);
  EXPECT_EQ(requests[0].Method, "HEAD");
  EXPECT_EQ(requests[1].Method, "GET");
  EXPECT_EQ(requests[1].Header("User-Agent"), "");
}

TEST_F(FileDownloaderTest, UnknownLengthStillDownloads) {
  const TDownloadResult result = Download("/chunked?n=200000");
  EXPECT_TRUE(result.Success) << result.ErrorText;
  EXPECT_EQ(ReadFileBytes(target), TFixtureServer::PatternBytes(200000));
  std::lock_guard<std::mutex> guard(lock);
  EXPECT_EQ(reports.front().second, -1);
  EXPECT_EQ(reports.back(), std::make_pair(int64_t{200000}, int64_t{200000}));
}

TEST_F(FileDownloaderTest, FollowsRedirectsAndSurvivesARefusedHead) {
  server.Redirect("/latest", "/files/v2.bin");
  server.Route("", "/files/v2.bin", [](const httplib::Request& request, httplib::Response& response) {
    if (request.method == "HEAD") {
      response.status = 405;
      return;
    }
    response.set_content("version 2", "application/octet-stream");
  });
  const TDownloadResult result = Download("/latest");
  EXPECT_TRUE(result.Success) << result.ErrorText;
  EXPECT_EQ(ReadFileBytes(target), "version 2");
}

TEST_F(FileDownloaderTest, ErrorStatusFailsAndLeavesNoFile) {
  WriteFileBytes(target, "the old version");
  const TDownloadResult result = Download("/status/404");
  EXPECT_FALSE(result.Success);
  EXPECT_FALSE(result.Cancelled);
  EXPECT_EQ(result.StatusCode, 404);
  EXPECT_NE(result.ErrorText.find("404"), std::string::npos) << result.ErrorText;
  EXPECT_EQ(ReadFileBytes(target), "the old version");
  EXPECT_TRUE(NoPartialFile());
}

TEST_F(FileDownloaderTest, RefusedSchemeAndDeadHostFail) {
  TFileDownloader local("file:///etc/hostname", target.string());
  local.Start();
  EXPECT_FALSE(local.Wait().Success);
  TFixtureServer dead;
  const std::string url = dead.URL("/x");
  dead.Stop();
  TFileDownloader unreachable(url, target.string());
  unreachable.Start();
  const TDownloadResult result = unreachable.Wait();
  EXPECT_FALSE(result.Success);
  EXPECT_FALSE(result.ErrorText.empty());
  EXPECT_FALSE(fs::exists(target));
  EXPECT_TRUE(NoPartialFile());
}

TEST_F(FileDownloaderTest, CancelStopsAtOnceAndRemovesThePartialFile) {
  TFileDownloader downloader(server.URL("/slow?n=200000&chunk=1000&delay=50"), target.string());
  std::atomic<int64_t> received{0};
  downloader.SetOnProgress([&](int64_t bytes, int64_t, int64_t) { received = bytes; });
  downloader.Start();
  ASSERT_TRUE(PumpUntil([&] { return received.load() > 0; }, 5000));
  EXPECT_TRUE(fs::exists(target.string() + ".part"));
  const auto start = std::chrono::steady_clock::now();
  downloader.Cancel();
  const TDownloadResult result = downloader.Wait();
  EXPECT_LT(std::chrono::steady_clock::now() - start, 500ms);
  EXPECT_TRUE(result.Cancelled);
  EXPECT_FALSE(result.Success);
  EXPECT_FALSE(fs::exists(target));
  EXPECT_TRUE(NoPartialFile());
}

// The partial file is the user's alone, whatever the umask, and is made afresh: a left-over of another
// mode or a link in its place is never written through.
TEST_F(FileDownloaderTest, ThePartialFileIsPrivate) {
  const fs::path part = target.string() + ".part";
  TTempDir outside;
  WriteFileBytes(outside.Path() / "victim", "keep");
  struct TUmask {
    mode_t Old;
    ~TUmask() { ::umask(Old); }
  } const restore{::umask(022)};
  for (int round = 0; round < 3; ++round) {
    SCOPED_TRACE(round == 0 ? "no left-over" : round == 1 ? "a left-over of mode 0666" : "a link");
    if (round == 1) {
      WriteFileBytes(part, "old");
      fs::permissions(part, fs::perms::all & ~fs::perms::owner_exec & ~fs::perms::group_exec & ~fs::perms::others_exec);
    } else if (round == 2) {
      fs::create_symlink(outside.Path() / "victim", part);
    }
    TFileDownloader downloader(server.URL("/slow?n=200000&chunk=1000&delay=50"), target.string());
    std::atomic<int64_t> received{0};
    downloader.SetOnProgress([&](int64_t bytes, int64_t, int64_t) { received = bytes; });
    downloader.Start();
    ASSERT_TRUE(PumpUntil([&] { return received.load() > 0; }, 5000));
    EXPECT_EQ(fs::symlink_status(part).permissions() & fs::perms::all, fs::perms::owner_read | fs::perms::owner_write);
    downloader.Cancel();
    downloader.Wait();
  }
  EXPECT_EQ(ReadFileBytes(outside.Path() / "victim"), "keep");
}

TEST_F(FileDownloaderTest, DestroyingARunningDownloadCancelsIt) {
  {
    TFileDownloader downloader(server.URL("/stall?ms=5000"), target.string());
    downloader.Start();
    ASSERT_TRUE(PumpUntil([&] { return server.RequestCount() >= 2; }, 5000));
  }
  EXPECT_FALSE(fs::exists(target));
  EXPECT_TRUE(NoPartialFile());
}

TEST_F(FileDownloaderTest, StalledTransferTimesOut) {
  const auto start = std::chrono::steady_clock::now();
  const TDownloadResult result = Download("/stall?ms=8000", 1000);
  EXPECT_LT(std::chrono::steady_clock::now() - start, 3s);
  EXPECT_FALSE(result.Success);
  EXPECT_FALSE(result.Cancelled);
  EXPECT_NE(result.ErrorText.find("Timed out"), std::string::npos) << result.ErrorText;
  EXPECT_TRUE(NoPartialFile());
}

// Limits: one origin (redirects taken only there, a redirect's own body never in the file), a size cap
// on an announced and on an unannounced length, and an overall deadline that a trickle cannot outrun.
TEST_F(FileDownloaderTest, LimitsStopTheDownload) {
  TFixtureServer other;
  other.ServeBody("/setup.bin", "from elsewhere", "application/octet-stream");
  server.Route("GET", "/moved", [](const httplib::Request&, httplib::Response& response) {
    response.status = 302;
    response.set_header("Location", "/files/v2.bin");
    response.set_content("the redirect's own body", "text/plain");
  });
  server.ServeBody("/files/v2.bin", "version 2", "application/octet-stream");
  server.Redirect("/away", other.URL("/setup.bin"));
  const std::string origin = server.BaseURL();
  struct TCase {
    const char* name;
    std::string path;
    TDownloadLimits limits;
    const char* error; // "" when the download succeeds
    bool deadline;
  };
  const std::vector<TCase> cases = {
      {"same-origin redirect", "/moved", {origin, 0, 0}, "", false},
      {"redirect to another port", "/away", {origin, 0, 0}, "is not on", false},
      {"URL on another origin", other.URL("/setup.bin"), {origin, 0, 0}, "is not on", false},
      {"announced length over the limit", "/bytes?n=200000", {"", 50000, 0}, "larger than the limit of 50000 bytes", false},
      {"unannounced length over the limit", "/chunked?n=200000", {"", 50000, 0}, "larger than the limit of 50000 bytes", false},
      {"trickle past the deadline", "/slow?n=100000&chunk=1&delay=50", {origin, 0, 800}, "did not complete within 1 s", true},
  };
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.name);
    fs::remove(target);
    const std::string url = c.path.starts_with("http") ? c.path : server.URL(c.path);
    TFileDownloader downloader(url, target.string(), 60000, c.limits);
    downloader.Start();
    const TDownloadResult result = downloader.Wait();
    EXPECT_EQ(result.Success, std::string(c.error).empty()) << result.ErrorText;
    EXPECT_NE(result.ErrorText.find(c.error), std::string::npos) << result.ErrorText;
    EXPECT_EQ(result.DeadlinePassed, c.deadline);
    if (result.Success)
      EXPECT_EQ(ReadFileBytes(target), "version 2");
    else
      EXPECT_FALSE(fs::exists(target));
    EXPECT_TRUE(NoPartialFile());
  }
  EXPECT_EQ(other.RequestCount(), 0u) << "nothing is asked on another origin";
}

} // namespace
