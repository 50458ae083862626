#include <gtest/gtest.h>

#include <QLabel>
#include <QPushButton>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include <openssl/evp.h>

#include "AppUpdater.Checker.h"
#include "AppUpdater.Form.h"
#include "AppUpdater.Installer.h"
#include "AppUpdater.Manager.h"
#include "DataModule.Cloud.Item.h"
#include "FixtureServer.h"
#include "LogCapture.h"
#include "QtTestApp.h"
#include "Utils.App.h"
#include "Utils.Assert.h"
#include "Utils.Wrapper.h"

namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

constexpr const char* Bom = "\xEF\xBB\xBF";
constexpr const char* RequestLine = "/API/?app=CheckUpdate&AppIdent=QoroVentrisk&AppVer=1.2.3.4";

// A fresh Ed25519 key pair for signing the installers the tests serve.
class TTestSigner {
public:
  TTestSigner() {
    std::unique_ptr<EVP_PKEY_CTX, decltype(&EVP_PKEY_CTX_free)> context(EVP_PKEY_CTX_new_id(EVP_PKEY_ED25519, nullptr), EVP_PKEY_CTX_free);
    EVP_PKEY* key = nullptr;
    if (!context || EVP_PKEY_keygen_init(context.get()) != 1 || EVP_PKEY_keygen(context.get(), &key) != 1)
      throw std::runtime_error("no Ed25519 key");
    FKey.reset(key);
  }
  std::string PublicKeyBase64() const {
    unsigned char raw[32];
    size_t length = sizeof raw;
    EVP_PKEY_get_raw_public_key(FKey.get(), raw, &length);
    return Base64(std::string(reinterpret_cast<char*>(raw), length));
  }
  std::string Sign(const std::string& data) const {
    std::unique_ptr<EVP_MD_CTX, decltype(&EVP_MD_CTX_free)> context(EVP_MD_CTX_new(), EVP_MD_CTX_free);
    unsigned char signature[64];
    size_t length = sizeof signature;
    EVP_DigestSignInit(context.get(), nullptr, nullptr, nullptr, FKey.get());
    EVP_DigestSign(context.get(), signature, &length, reinterpret_cast<const unsigned char*>(data.data()), data.size());
    return std::string(reinterpret_cast<char*>(signature), length);
  }
  static std::string Base64(const std::string& bytes) {
    std::string out(4 * ((bytes.size() + 2) / 3) + 1, '\0');
    const int length = EVP_EncodeBlock(reinterpret_cast<unsigned char*>(out.data()), reinterpret_cast<const unsigned char*>(bytes.data()),
                                       static_cast<int>(bytes.size()));
    out.resize(static_cast<size_t>(length));
    return out;
  }

private:
  std::unique_ptr<EVP_PKEY, decltype(&EVP_PKEY_free)> FKey{nullptr, EVP_PKEY_free};
};

class TRecordingUI final : public IUpdateUI {
public:
  void ShowOffer(const TCheckResult& result, const std::string& currentVersion, const std::string&) override {
    Offers.push_back(result);
    Current = currentVersion;
  }
  void ShowNoNewVersion() override { ++NoNewVersion; }
  std::vector<TCheckResult> Offers;
  std::string Current;
  int NoNewVersion = 0;
};

class UpdaterTest : public ::testing::Test {
protected:
  TFixtureServer server;
  TTempDir data;
  TRecordingUI ui;
  TUpdaterSettings settings{server.BaseURL(), "", "autoUpdate.exe"};

  void SetUp() override {
    // A fixed "now": 2026-03-10 12:00 local time.
    std::tm local{};
    local.tm_year = 126;
    local.tm_mon = 2;
    local.tm_mday = 10;
    local.tm_hour = 12;
    local.tm_isdst = -1;
    GetQoroClock().SetNow(std::chrono::system_clock::from_time_t(std::mktime(&local)));
  }
  void TearDown() override { GetQoroClock().ClearNow(); }

  void Reply(const std::string& body) { server.ServeBody("/API/", body, "application/json"); }
  fs::path StateFile() const { return data.Path() / "AppUpdater.cfg"; }
  void WriteState(double checkTime) {
    WriteFileBytes(StateFile(), std::string(Bom) + "{\"checkTime\":\"" + TCloudItemHelper::FormatDateTime({checkTime}) + "\"}");
  }
  double StateTime() const {
    const std::string text = ReadFileBytes(StateFile());
    EXPECT_EQ(text.rfind(Bom, 0), 0u) << "the state file starts with a byte-order mark";
    const auto start = text.find("\"checkTime\":\"") + 13;
    return TCloudItemHelper::ParseDateTime(text.substr(start, text.find('"', start) - start)).Value;
  }
  TAppCheckUpdator Checker() { return TAppCheckUpdator(data.Str(), "QoroVentrisk", "1.2.3.4", settings, ui); }
};

TEST_F(UpdaterTest, RequestLineIsExact) {
  Reply(R"({"status":"Ok","newVersionAvailable":false})");
  Checker().CheckUpdateFromServer();
  ASSERT_EQ(server.RequestCount(), 1u);
  EXPECT_EQ(server.LastRequest().Target, RequestLine);
}

TEST_F(UpdaterTest, PeriodicCheckFollowsTheSevenDayRule) {
  const double now = TAppUpdater::Now();
  const double hour = 1.0 / 24;
  struct TCase {
    const char* name;
    std::optional<double> state; // check time of an existing state file
    const char* reply;           // nullptr: the port is closed
    bool asks;
    bool throws;
    bool offer;
    std::optional<double> timeAfter;
  };
  const std::vector<TCase> cases = {
      {"no state file", std::nullopt, R"({"status":"Ok","newVersionAvailable":false})", true, false, false, now},
      {"6 d 23 h old", now - 7 + hour, R"({"status":"Ok","newVersionAvailable":true})", false, false, false, now - 7 + hour},
      {"exactly 7 d old", now - 7, R"({"status":"Ok","newVersionAvailable":false})", true, false, false, now},
      {"empty reply", now - 9, "", true, false, false, now - 9},
      {"null reply", now - 9, "null", true, false, false, now - 9},
      {"garbage reply", now - 9, "garbage", true, true, false, now - 9},
      {"array reply", now - 9, "[1]", true, true, false, now - 9},
      {"wrong member kind", now - 9, R"({"newVersionAvailable":"yes"})", true, true, false, now - 9},
      {"closed port", now - 9, nullptr, false, true, false, now - 9},
      {"status ignored", now - 9, R"({"status":"Fail","newVersionAvailable":true,"newVersionNo":"2.0"})", true, false, true, now},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    TUpdaterSettings caseSettings = settings;
    std::unique_ptr<TFixtureServer> closed;
    if (!c.reply) {
      closed = std::make_unique<TFixtureServer>();
      caseSettings.ServerURL = closed->BaseURL();
      closed.reset(); // nothing listens there any more
    } else {
      Reply(c.reply);
    }
    fs::remove(StateFile());
    if (c.state)
      WriteState(*c.state);
    server.ClearRequests();
    ui = TRecordingUI();
    TAppCheckUpdator checker(data.Str(), "QoroVentrisk", "1.2.3.4", caseSettings, ui);
    if (c.throws)
      EXPECT_ANY_THROW(checker.CheckUpdateNormal());
    else
      EXPECT_NO_THROW(checker.CheckUpdateNormal());
    EXPECT_EQ(server.RequestCount(), c.asks ? 1u : 0u);
    EXPECT_EQ(ui.Offers.size(), c.offer ? 1u : 0u);
    EXPECT_EQ(ui.NoNewVersion, 0);
    ASSERT_TRUE(fs::exists(StateFile())) << "the state is saved after every check";
    EXPECT_NEAR(StateTime(), *c.timeAfter, 1.0 / 86'400'000);
  }
}

TEST_F(UpdaterTest, AnUnreadableStateFileIsKeptAsDamagedBeforeItIsRewritten) {
  Reply(R"({"status":"Ok","newVersionAvailable":false})");
  const std::string damaged = std::string(Bom) + "{\"checkTime\":\"2026-0";
  WriteFileBytes(StateFile(), damaged);
  {
    const TLogCapture log;
    TAppCheckUpdator checker(data.Str(), "QoroVentrisk", "1.2.3.4", settings, ui);
    checker.CheckUpdateNormal();
    EXPECT_TRUE(log.Has("Error", "kept as " + StateFile().string() + ".damaged")) << log.AllText();
  }
  EXPECT_EQ(ReadFileBytes(StateFile().string() + ".damaged"), damaged);
  EXPECT_NE(ReadFileBytes(StateFile()), damaged);
}

TEST_F(UpdaterTest, CheckNowAlwaysAsksAndNeedsStatusOk) {
  Reply(R"({"status":"Ok","newVersionAvailable":false})");
  Checker().CheckUpdateNormal(); // first start: asks
  GetQoroClock().SetNow(GetQoroClock().Now() + 1min);
  Checker().CheckUpdateFromServer();
  EXPECT_EQ(server.RequestCount(), 2u) << "the check now asks even a minute after a periodic check";
  EXPECT_EQ(ui.NoNewVersion, 1);

  struct TCase {
    const char* reply;
    const char* message;
  };
  for (const TCase& c : {TCase{R"({"status":"Fail","newVersionAvailable":true})", "Check update error: Fail(QoroVentrisk, 1.2.3.4)"},
                         TCase{"", "Check update error: (QoroVentrisk, 1.2.3.4)"},
                         TCase{R"({"status":"ok","newVersionAvailable":true})", "Check update error: ok(QoroVentrisk, 1.2.3.4)"}}) {
    SCOPED_TRACE(c.reply);
    Reply(c.reply);
    ui = TRecordingUI();
    try {
      Checker().CheckUpdateFromServer();
      ADD_FAILURE() << "no assertion";
    } catch (const TAssertionError& e) {
      EXPECT_STREQ(e.what(), c.message);
    }
    EXPECT_TRUE(ui.Offers.empty());
  }

  Reply(R"({"version":"1","status":"Ok","newVersionAvailable":true,"newVersionNo":"2.0.0.1","newVersionContents":"<b>new</b>",)"
        R"("newDownloadURL":")" + server.URL("/dl/autoUpdate.bin") + "\"}");
  ui = TRecordingUI();
  Checker().CheckUpdateFromServer();
  ASSERT_EQ(ui.Offers.size(), 1u);
  EXPECT_EQ(ui.Offers[0].FNewVersionNo, "2.0.0.1");
  EXPECT_EQ(ui.Offers[0].FNewVersionContents, "<b>new</b>");
  EXPECT_EQ(ui.Current, "1.2.3.4");
}

TEST_F(UpdaterTest, ErrorStatusOfTheServiceIsAFailure) {
  server.ServeBody("/API/", R"({"status":"Ok","newVersionAvailable":true})", "application/json", 500);
  WriteState(TAppUpdater::Now() - 30);
  EXPECT_THROW(Checker().CheckUpdateNormal(), ENetError);
  EXPECT_TRUE(ui.Offers.empty());
}

TEST_F(UpdaterTest, NoServerConfiguredAsksNothing) {
  settings.ServerURL.clear();
  TLogCapture log;
  Checker().CheckUpdateNormal();
  Checker().CheckUpdateFromServer();
  EXPECT_EQ(server.RequestCount(), 0u);
  EXPECT_TRUE(ui.Offers.empty());
  EXPECT_EQ(ui.NoNewVersion, 0);
}

TEST_F(UpdaterTest, DaysBetweenCountsWholeDays) {
  const double ms = 1.0 / 86'400'000;
  EXPECT_EQ(TAppUpdater::DaysBetween(0, 7), 7);
  EXPECT_EQ(TAppUpdater::DaysBetween(7, 0), 7);
  EXPECT_EQ(TAppUpdater::DaysBetween(0, 7 - ms / 4), 7) << "half a millisecond of tolerance";
  EXPECT_EQ(TAppUpdater::DaysBetween(0, 7 - 2 * ms), 6);
}

// The installer: download, signature, start.
class InstallerTest : public UpdaterTest {
protected:
  TTestSigner signer;
  const std::string installer = "#!/bin/sh\necho new version\n";
  std::vector<std::string> launched;

  void SetUp() override {
    UpdaterTest::SetUp();
    settings.PublicKey = signer.PublicKeyBase64();
    server.ServeBody("/dl/autoUpdate.bin", installer, "application/octet-stream");
    server.ServeBody("/dl/autoUpdate.bin.sig", signer.Sign(installer), "application/octet-stream");
  }
  TUpdateInstaller Installer() {
    // The download window is replaced by a plain transfer with the same 2xx rule.
    auto download = [](const std::string& url, const std::string& file, const std::string& title) {
      EXPECT_EQ(title, "正在下载最新版...");
      TQoroHTTPClient client(10000);
      const std::string body = client.GetStringFromURL(url);
      if (client.GetStatusCode() != 200)
        return false;
      client.GetFileFromURL(url, file);
      return true;
    };
    return TUpdateInstaller(settings, data.Str(), download, [this](const std::string& file) { launched.push_back(file); });
  }
};

TEST_F(InstallerTest, VerifiedInstallerIsStartedOnce) {
  auto install = Installer();
  ASSERT_TRUE(install.Install(server.URL("/dl/autoUpdate.bin"))) << install.LastError();
  const fs::path target = data.Path() / "autoUpdate.exe";
  ASSERT_EQ(launched, std::vector<std::string>{target.string()});
  EXPECT_EQ(ReadFileBytes(target), installer);
  EXPECT_EQ(fs::status(target).permissions() & fs::perms::all, fs::perms::owner_all);
  // Nothing else is left in the data folder.
  size_t files = 0;
  for ([[maybe_unused]] const auto& entry : fs::directory_iterator(data.Path()))
    ++files;
  EXPECT_EQ(files, 1u);
}

TEST_F(InstallerTest, AnythingUncheckedIsRefused) {
  server.ServeBody("/dl/bad.bin", installer, "application/octet-stream");
  server.ServeBody("/dl/bad.bin.sig", signer.Sign("something else"), "application/octet-stream");
  server.ServeBody("/dl/nosig.bin", installer, "application/octet-stream");
  server.ServeBody("/dl/b64.bin", installer, "application/octet-stream");
  server.ServeBody("/dl/b64.bin.sig", TTestSigner::Base64(signer.Sign(installer)) + "\n", "text/plain");
  TTestSigner otherKey;
  struct TCase {
    const char* name;
    std::string url;
    std::string publicKey;
    bool installs;
  };
  const std::string key = signer.PublicKeyBase64();
  const std::vector<TCase> cases = {
      {"missing file (404)", server.URL("/dl/missing.bin"), key, false},
      {"bad signature", server.URL("/dl/bad.bin"), key, false},
      {"missing signature", server.URL("/dl/nosig.bin"), key, false},
      {"another key", server.URL("/dl/autoUpdate.bin"), otherKey.PublicKeyBase64(), false},
      {"no key configured", server.URL("/dl/autoUpdate.bin"), "", false},
      {"file URL", "file:///etc/passwd", key, false},
      {"another host", "http://127.0.0.2:" + std::to_string(server.Port()) + "/dl/autoUpdate.bin", key, false},
      {"user info trick", server.BaseURL() + "@evil.example/dl/autoUpdate.bin", key, false},
      {"Base64 signature", server.URL("/dl/b64.bin"), key, true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    launched.clear();
    fs::remove(data.Path() / "autoUpdate.exe");
    settings.PublicKey = c.publicKey;
    TLogCapture log;
    auto install = Installer();
    EXPECT_EQ(install.Install(c.url), c.installs) << install.LastError();
    EXPECT_EQ(launched.size(), c.installs ? 1u : 0u);
    EXPECT_EQ(fs::exists(data.Path() / "autoUpdate.exe"), c.installs);
    if (!c.installs) {
      EXPECT_FALSE(install.LastError().empty());
    }
  }
}

TEST(UpdateInstallerRules, DownloadURLMustBeOnTheUpdateServer) {
  struct TCase {
    const char* url;
    const char* server;
    bool allowed;
  };
  for (const TCase& c : {
           TCase{"https://up.example.com/v2/setup.bin", "https://up.example.com", true},
           TCase{"https://up.example.com/v2/setup.bin", "https://up.example.com/", true},
           TCase{"https://up.example.com.evil.net/setup.bin", "https://up.example.com", false},
           TCase{"https://up.example.com@evil.net/setup.bin", "https://up.example.com", false},
           TCase{"http://up.example.com/setup.bin", "https://up.example.com", false},
           TCase{"http://up.example.com/setup.bin", "http://up.example.com", false},
           TCase{"http://127.0.0.1:8080/setup.bin", "http://127.0.0.1:8080", true},
           TCase{"http://127.0.0.1:8081/setup.bin", "http://127.0.0.1:8080", false},
           TCase{"https://up.example.com", "https://up.example.com", false},
           TCase{"https://up.example.com/a b", "https://up.example.com", false},
           TCase{"ftp://up.example.com/setup.bin", "https://up.example.com", false},
           TCase{"https://up.example.com/setup.bin", "", false},
       }) {
    EXPECT_EQ(TUpdateInstaller::IsAllowedDownloadURL(c.url, c.server), c.allowed) << c.url << " on " << c.server;
  }
}

class OfferWindowTest : public InstallerTest {
protected:
  void SetUp() override {
    InstallerTest::SetUp();
    TestQtApp();
  }
};

TEST_F(OfferWindowTest, UpdateStartsTheInstallerOrStays) {
  TFrm_AppUpdater window(settings);
  window.SetVersions("1.2.3.4", "2.0.0.1");
  window.SetInfo("<p>修复问题</p><a href=\"https://example.com/notes\">说明</a>");
  window.SetDataDir(data.Str());
  int closeRequests = 0;
  window.SetOnInstalled([&] { ++closeRequests; });
  window.SetInstallerFunctions([](const std::string& url, const std::string& file, const std::string&) {
    TQoroHTTPClient client(10000);
    client.GetFileFromURL(url, file);
    return client.GetStatusCode() == 200;
  }, [this](const std::string& file) { launched.push_back(file); });
  EXPECT_EQ(window.windowTitle(), "软件更新...");
  EXPECT_EQ(window.lbl_CurrentVersion->text(), "1.2.3.4");
  EXPECT_EQ(window.lbl_NewVersion->text(), "2.0.0.1");
  window.show();
  // Under Xvfb a test run can keep a picture of the window for a person to look at.
  if (const char* shots = std::getenv("QORO_SCREENSHOT_DIR")) {
    QApplication::processEvents();
    window.grab().save(QString::fromStdString((fs::path(shots) / "AppUpdater.png").string()));
  }

  TLogCapture log;
  window.SetDownloadURL(server.URL("/dl/missing.bin"));
  window.btn_Update->click();
  EXPECT_TRUE(window.isVisible()) << "a failed download leaves the window open";
  EXPECT_TRUE(window.lbl_Error->isVisibleTo(&window));
  EXPECT_TRUE(launched.empty());
  EXPECT_EQ(closeRequests, 0);

  window.SetDownloadURL(server.URL("/dl/autoUpdate.bin"));
  window.btn_Update->click();
  EXPECT_EQ(launched.size(), 1u);
  EXPECT_EQ(closeRequests, 1);
  EXPECT_EQ(window.result(), QDialog::Accepted);
}

TEST(OfferWindowLinks, OnlyWebLinksOpen) {
  TLogCapture log;
  TQoroApp::SetUrlOpener("/bin/true");
  EXPECT_FALSE(TFrm_AppUpdater::OpenInfoLink("file:///x"));
  EXPECT_FALSE(TFrm_AppUpdater::OpenInfoLink("javascript:alert(1)"));
  EXPECT_TRUE(TFrm_AppUpdater::OpenInfoLink("https://example.com/notes"));
  TQoroApp::SetUrlOpener("xdg-open");
}

} // namespace
