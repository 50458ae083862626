#include <gtest/gtest.h>

#include <QLabel>
#include <QPushButton>
#include <QTest>
#include <chrono>
#include <cstdlib>
#include <functional>
#include <QTimer>
#include <atomic>
#include <filesystem>
#include <map>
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
#include "OwnFileKinds.h"
#include "QtTestApp.h"
#include "TaskDialogs.TestSupport.h"
#include "Utils.App.h"
#include "Utils.Assert.h"
#include "Utils.Net.Download.h"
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
  void ShowOffer(const TCheckResult& result, const std::string& currentVersion, const std::string&, bool) override {
    Offers.push_back(result);
    Current = currentVersion;
  }
  void ShowNoNewVersion() override { ++NoNewVersion; }
  std::vector<TCheckResult> Offers;
  std::string Current;
  int NoNewVersion = 0;
};

using TMessages = TMessageRecorder::TMessages;

// Every entry below a folder: path, kind, size, modification time and permissions.
std::map<std::string, std::string> Snapshot(const fs::path& folder) {
  std::map<std::string, std::string> entries;
  for (const auto& entry : fs::recursive_directory_iterator(folder)) {
    const auto status = entry.symlink_status();
    const std::string size = entry.is_regular_file() ? std::to_string(entry.file_size()) : "-";
    entries[entry.path().string()] = std::to_string(static_cast<int>(status.type())) + " " + size + " " +
                                     std::to_string(entry.last_write_time().time_since_epoch().count()) + " " +
                                     std::to_string(static_cast<int>(status.permissions()));
  }
  return entries;
}

// The data folder lies beside another folder of the user's; nothing outside the data folder may be
// created, changed or deleted.
class TDataFolder {
public:
  TDataFolder() {
    fs::create_directories(Path());
    fs::create_directories(FRoot.Path() / "Sibling" / "inner");
    WriteFileBytes(FRoot.Path() / "Sibling" / "notes.txt", "the user's own file");
    FBefore = Outside();
  }
  ~TDataFolder() { EXPECT_EQ(Outside(), FBefore) << "something outside the data folder was touched"; }
  fs::path Path() const { return FRoot.Path() / "Data"; }
  std::string Str() const { return Path().string(); }

private:
  std::map<std::string, std::string> Outside() const {
    auto entries = Snapshot(FRoot.Path());
    std::erase_if(entries, [this](const auto& entry) { return entry.first.starts_with(Str()); });
    return entries;
  }
  TTempDir FRoot;
  std::map<std::string, std::string> FBefore;
};

class UpdaterTest : public ::testing::Test, private TQtAppFirst {
protected:
  TFixtureServer server;
  TDataFolder data;
  TRecordingUI ui;
  TMessageRecorder messages;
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
  // Runs one check as the main window does: it starts and returns, and the main thread is served until
  // the check has shown what it found.
  void RunCheck(bool checkNow, const TUpdaterSettings& with) {
    TAppCheckUpdator checker(data.Str(), "QoroVentrisk", "1.2.3.4", with, ui);
    checkNow ? checker.CheckUpdateFromServer() : checker.CheckUpdateNormal();
    ASSERT_TRUE(PumpUi([&] { return !checker.Running(); }, 30000));
  }
  void CheckNormal() { RunCheck(false, settings); }
  void CheckNow() { RunCheck(true, settings); }
};

TEST_F(UpdaterTest, RequestLineIsExact) {
  Reply(R"({"status":"Ok","newVersionAvailable":false})");
  CheckNow();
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
    bool fails; // an error box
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
    messages.Clear();
    RunCheck(false, caseSettings);
    ASSERT_EQ(messages.Messages().size(), c.fails ? 1u : 0u);
    if (c.fails) {
      EXPECT_EQ(messages.Messages()[0].Kind, "error");
    }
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
    CheckNormal();
    EXPECT_TRUE(log.Has("Error", "kept as " + StateFile().string() + ".damaged")) << log.AllText();
  }
  EXPECT_EQ(ReadFileBytes(StateFile().string() + ".damaged"), damaged);
  EXPECT_NE(ReadFileBytes(StateFile()), damaged);
}

// The state file is read and written only as a plain file: a named pipe in its place once kept the
// program from ending.
TEST_F(UpdaterTest, AStateFileThatIsNotAPlainFileIsRefusedAtOnce) {
  for (const TNotPlainKind kind : AllNotPlainKinds()) {
    SCOPED_TRACE(NotPlainKindName(kind));
    TTempDir outside;
    PutNotPlainFile(StateFile(), kind, outside.Path());
    const TLogCapture log;
    EXPECT_TRUE(ComesBackPromptly([&] { TAppUpdater updater(data.Str(), "QoroVentrisk", "1.2.3.4", nullptr, server.URL("/API/")); },
                                  {StateFile()}));
    EXPECT_TRUE(log.Has("Error", RefusalOf(StateFile()))) << log.AllText();
    EXPECT_TRUE(StillInPlace(StateFile(), kind));
    fs::remove_all(StateFile());
  }
}

TEST_F(UpdaterTest, CheckNowAlwaysAsksAndNeedsStatusOk) {
  Reply(R"({"status":"Ok","newVersionAvailable":false})");
  CheckNormal(); // first start: asks
  GetQoroClock().SetNow(GetQoroClock().Now() + 1min);
  CheckNow();
  EXPECT_EQ(server.RequestCount(), 2u) << "the check now asks even a minute after a periodic check";
  EXPECT_EQ(ui.NoNewVersion, 1);

  // The box says in Chinese what the status was; the log keeps the assertion's own line.
  struct TCase {
    const char* reply;
    const char* box;
    const char* logged;
  };
  for (const TCase& c : {TCase{R"({"status":"Fail","newVersionAvailable":true})", "更新服务器报告了错误状态 \"Fail\"，无法判断是否有新版本。",
                               "Check update error: Fail(QoroVentrisk, 1.2.3.4)"},
                         TCase{"", "更新服务器的答复中没有状态（答复为空），无法判断是否有新版本。", "Check update error: (QoroVentrisk, 1.2.3.4)"},
                         TCase{R"({"status":"ok","newVersionAvailable":true})", "更新服务器报告了错误状态 \"ok\"，无法判断是否有新版本。",
                               "Check update error: ok(QoroVentrisk, 1.2.3.4)"}}) {
    SCOPED_TRACE(c.reply);
    Reply(c.reply);
    ui = TRecordingUI();
    messages.Clear();
    TLogCapture log;
    CheckNow();
    EXPECT_EQ(messages.Messages(), (TMessages{{"error", std::string("检查软件更新失败：\n") + c.box}}));
    EXPECT_TRUE(log.Has("Error", c.logged));
    EXPECT_TRUE(ui.Offers.empty());
  }

  Reply(R"({"version":"1","status":"Ok","newVersionAvailable":true,"newVersionNo":"2.0.0.1","newVersionContents":"<b>new</b>",)"
        R"("newDownloadURL":")" + server.URL("/dl/autoUpdate.bin") + "\"}");
  ui = TRecordingUI();
  CheckNow();
  ASSERT_EQ(ui.Offers.size(), 1u);
  EXPECT_EQ(ui.Offers[0].FNewVersionNo, "2.0.0.1");
  EXPECT_EQ(ui.Offers[0].FNewVersionContents, "<b>new</b>");
  EXPECT_EQ(ui.Current, "1.2.3.4");
}

TEST_F(UpdaterTest, ErrorStatusOfTheServiceIsAFailure) {
  server.ServeBody("/API/", R"({"status":"Ok","newVersionAvailable":true})", "application/json", 500);
  WriteState(TAppUpdater::Now() - 30);
  CheckNormal();
  EXPECT_EQ(messages.Messages(), (TMessages{{"error", "检查软件更新失败：\n更新服务器答复了错误状态 HTTP 500。"}}));
  EXPECT_TRUE(ui.Offers.empty());
}

// A reply that is no version record says so in plain words: none of the reply's bytes (or the parser's
// quote of them, a "�" for a byte that is no character) reach the box.
TEST_F(UpdaterTest, AGarbageReplyIsToldInPlainWords) {
  for (const std::string& reply : {std::string("\xFF\xFE\x01garbage"), std::string("<html>maintenance</html>"), std::string("[1,2]")}) {
    SCOPED_TRACE(reply);
    Reply(reply);
    WriteState(TAppUpdater::Now() - 30);
    messages.Clear();
    CheckNormal();
    EXPECT_EQ(messages.Messages(), (TMessages{{"error", "检查软件更新失败：\n更新服务器的答复不是版本信息（格式不对），无法判断是否有新版本。"}}));
  }
}

// A failed check nobody asked for (the periodic one) waits while the user is busy elsewhere, as its offer
// does: an Enter meant for a dialog never closes it unseen. The check now says it at once.
TEST_F(UpdaterTest, AFailureNobodyAskedForWaitsUntilTheUserIsFree) {
  class TBusyUI final : public IUpdateUI {
  public:
    void ShowOffer(const TCheckResult&, const std::string&, const std::string&, bool) override {}
    void ShowNoNewVersion() override {}
    bool UserIsBusy() const override { return Busy; }
    bool Busy = true;
  } busyUI;
  server.ServeBody("/API/", "{}", "application/json", 500);
  TAppCheckUpdator checker(data.Str(), "QoroVentrisk", "1.2.3.4", settings, busyUI);
  TLogCapture log;
  checker.CheckUpdateNormal();
  ASSERT_TRUE(PumpUi([&] { return log.Has("AppUpdater", TAppCheckUpdator::FailureWaitsText); }, 30000));
  PumpUi([] { return false; }, 600);
  EXPECT_TRUE(messages.Messages().empty());
  EXPECT_TRUE(checker.Running());
  busyUI.Busy = false;
  ASSERT_TRUE(PumpUi([&] { return !checker.Running(); }));
  EXPECT_EQ(messages.Messages(), (TMessages{{"error", "检查软件更新失败：\n更新服务器答复了错误状态 HTTP 500。"}}));

  busyUI.Busy = true;
  messages.Clear();
  checker.CheckUpdateFromServer();
  ASSERT_TRUE(PumpUi([&] { return !checker.Running(); }, 30000));
  EXPECT_EQ(messages.Messages().size(), 1u);
}

// A reply past what a version reply needs is refused while it arrives, with a message; one within it,
// whose description is long, is offered.
TEST_F(UpdaterTest, AReplyLargerThanAVersionReplyIsRefused) {
  const double checked = TAppUpdater::Now() - 30;
  struct TCase {
    size_t descriptionBytes;
    bool offered;
  };
  for (const TCase c : {TCase{60'000, true}, TCase{1'000'000, false}}) {
    SCOPED_TRACE(c.descriptionBytes);
    Reply(R"({"status":"Ok","newVersionAvailable":true,"newVersionContents":")" + std::string(c.descriptionBytes, 'x') + "\"}");
    WriteState(checked);
    ui = TRecordingUI();
    messages.Clear();
    CheckNormal();
    ASSERT_EQ(ui.Offers.size(), c.offered ? 1u : 0u);
    if (c.offered) {
      EXPECT_TRUE(messages.Messages().empty());
      EXPECT_EQ(ui.Offers[0].FNewVersionContents.size(), c.descriptionBytes);
    } else {
      EXPECT_EQ(messages.Messages(),
                (TMessages{{"error", TAppCheckUpdator::FailureText("无法从更新服务器取得答复：服务器的答复超过了允许的大小。")}}));
      EXPECT_NEAR(StateTime(), checked, 1.0 / 86'400'000);
    }
  }
}

// The check asks only the update server's own origin: a redirect there is followed; one to another
// origin, or from https down to plain http, is refused before anything is asked there, and what waits
// there is never offered.
TEST_F(UpdaterTest, TheCheckStaysOnTheUpdateServersOrigin) {
  const std::string offer = R"({"status":"Ok","newVersionAvailable":true,"newVersionNo":"6.6.6.6"})";
  TFixtureServer other;
  other.ServeBody("/API/", offer, "application/json");
  TFixtureServer secure(TFixtureServer::TKind::fk_Https);
  secure.Redirect("/API/", server.URL("/API/"));
  server.ServeBody("/API/moved", offer, "application/json");
  QoroNet::SetCAFile(secure.CAFile());
  struct TCase {
    const char* name;
    std::string updateServer;
    std::function<void()> serve;
    const char* refusal; // "" when the offer comes; the user's words otherwise
  };
  const std::vector<TCase> cases = {
      {"redirect on the origin", server.BaseURL(), [&] { server.Redirect("/API/", "/API/moved"); }, ""},
      {"redirect to another origin", server.BaseURL(), [&] { server.Redirect("/API/", other.URL("/API/")); }, "请求的地址不在允许的服务器上，已拒绝"},
      {"redirect to plain http", secure.BaseURL(), [] {}, "请求的地址不在允许的服务器上，已拒绝"},
  };
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.name);
    c.serve();
    server.ClearRequests();
    ui = TRecordingUI();
    messages.Clear();
    TUpdaterSettings caseSettings = settings;
    caseSettings.ServerURL = c.updateServer;
    RunCheck(true, caseSettings);
    const bool offered = std::string(c.refusal).empty();
    ASSERT_EQ(ui.Offers.size(), offered ? 1u : 0u);
    if (offered)
      continue;
    const TMessages shown = messages.Messages();
    ASSERT_EQ(shown.size(), 1u);
    EXPECT_EQ(shown[0].Text.rfind(TAppCheckUpdator::FailureText(""), 0), 0u) << shown[0].Text;
    EXPECT_NE(shown[0].Text.find(c.refusal), std::string::npos) << shown[0].Text;
  }
  QoroNet::SetCAFile("");
  EXPECT_EQ(other.RequestCount(), 0u);
  EXPECT_EQ(server.RequestCount(), 0u) << "the plain http server was not asked";
}

// The offer of the periodic check waits while the user is busy elsewhere; the check counts as running
// meanwhile. The offer of the check now comes at once.
TEST_F(UpdaterTest, AnUnaskedOfferWaitsUntilTheUserIsFree) {
  class TBusyUI final : public IUpdateUI {
  public:
    void ShowOffer(const TCheckResult&, const std::string&, const std::string&, bool asked) override { Offers.push_back(asked); }
    void ShowNoNewVersion() override {}
    bool UserIsBusy() const override { return Busy; }
    std::vector<bool> Offers;
    bool Busy = true;
  } busyUI;
  Reply(R"({"status":"Ok","newVersionAvailable":true,"newVersionNo":"2.0.0.1"})");
  TAppCheckUpdator checker(data.Str(), "QoroVentrisk", "1.2.3.4", settings, busyUI);
  checker.CheckUpdateNormal();
  TLogCapture log;
  ASSERT_TRUE(PumpUi([&] { return log.Has("AppUpdater", TAppCheckUpdator::OfferWaitsText); }, 30000));
  PumpUi([] { return false; }, 600);
  EXPECT_TRUE(busyUI.Offers.empty());
  EXPECT_TRUE(checker.Running());
  busyUI.Busy = false;
  ASSERT_TRUE(PumpUi([&] { return !checker.Running(); }));
  EXPECT_EQ(busyUI.Offers, std::vector<bool>{false});

  busyUI.Busy = true;
  checker.CheckUpdateFromServer();
  ASSERT_TRUE(PumpUi([&] { return !checker.Running(); }, 30000));
  EXPECT_EQ(busyUI.Offers, (std::vector<bool>{false, true}));
}

// A server that sends one byte every 100 ms (at most limit bytes): the check runs in the background, the
// main thread keeps serving its events meanwhile, and the deadline ends the check with a message.
TEST_F(UpdaterTest, ATricklingServerEndsAtTheDeadlineWhileTheWindowRuns) {
  const auto trickling = server.ServeTrickle("/API/", 50, 100);
  const double checked = TAppUpdater::Now() - 30;
  WriteState(checked);
  settings.CheckDeadlineMs = 1500;
  int ticksWhileTrickling = 0;
  QTimer timer;
  QObject::connect(&timer, &QTimer::timeout, [&] { ticksWhileTrickling += *trickling ? 1 : 0; });
  timer.start(20);
  CheckNormal();
  EXPECT_GT(ticksWhileTrickling, 0) << "the main thread served its timers while the server was sending";
  EXPECT_EQ(messages.Messages(), (TMessages{{"error", "检查软件更新失败：\n更新服务器在 2 秒内没有答复完毕，检查已停止。"}}));
  EXPECT_EQ(server.RequestCount(), 1u);
  EXPECT_NEAR(StateTime(), checked, 1.0 / 86'400'000) << "a check that did not end keeps the old check time";
}

// Without an update server the periodic check writes one information line (no error), and the check
// now says in a box where the server is set.
TEST_F(UpdaterTest, NoServerConfiguredAsksNothingAndSaysWhereToSetIt) {
  settings.ServerURL.clear();
  TLogCapture log;
  CheckNormal();
  EXPECT_TRUE(messages.Messages().empty());
  EXPECT_TRUE(log.Errors().empty());
  EXPECT_TRUE(log.Has("AppUpdater", "No update server is configured (\"Host.Update\" in config.json)"));
  CheckNow();
  const TMessages shown = messages.Messages();
  ASSERT_EQ(shown.size(), 1u);
  EXPECT_EQ(shown[0].Kind, "info");
  EXPECT_EQ(shown[0].Text, TAppCheckUpdator::NoServerText(data.Str()));
  EXPECT_NE(shown[0].Text.find("\"Host.Update\""), std::string::npos);
  EXPECT_NE(shown[0].Text.find((data.Path() / "config.json").string()), std::string::npos);
  EXPECT_TRUE(log.Errors().empty());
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
    // The download window's transfer, without the window.
    auto download = [](const std::string& url, const std::string& file, const std::string& title, const TDownloadLimits& limits) {
      EXPECT_EQ(title, "正在下载最新版...");
      TFileDownloader downloader(url, file, 10000, limits);
      downloader.Start();
      return downloader.Wait();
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

// Each refusal says in Chinese why: a missing file, a signature that does not match, a download cut short,
// one the user cancelled. No file is left behind.
TEST_F(InstallerTest, EachRefusalSaysWhyInChinese) {
  server.ServeBody("/dl/bad.bin", installer, "application/octet-stream");
  server.ServeBody("/dl/bad.bin.sig", signer.Sign("something else"), "application/octet-stream");
  // Announces 100,000 bytes and ends the connection after 1,000.
  server.Route("GET", "/dl/cut.bin", [](const httplib::Request&, httplib::Response& response) {
    response.set_content_provider(100'000, "application/octet-stream", [](size_t offset, size_t, httplib::DataSink& sink) {
      if (offset > 0)
        return false;
      static const std::string part(1000, 'x');
      return sink.write(part.data(), part.size());
    });
  });
  struct TCase {
    const char* name;
    std::string url;
    bool cancel;
    const char* says;
  };
  for (const TCase& c : {TCase{"missing", server.URL("/dl/missing.bin"), false, "没有下载完成：服务器上没有这个文件（HTTP 404）。"},
                         TCase{"signature", server.URL("/dl/bad.bin"), false, "的签名不符：文件不是用更新服务器的密钥签名的，或在路上被改动了。没有安装。"},
                         TCase{"cut short", server.URL("/dl/cut.bin"), false, "没有下载完成：连接在文件传完之前断开了，文件不完整。"},
                         TCase{"cancelled", server.URL("/dl/autoUpdate.bin"), true, "新版本的下载已取消，没有更新。"}}) {
    SCOPED_TRACE(c.name);
    TLogCapture log;
    auto download = [&](const std::string& url, const std::string& file, const std::string&, const TDownloadLimits& limits) {
      if (c.cancel) {
        TDownloadResult cancelled;
        cancelled.Cancelled = true;
        return cancelled;
      }
      TFileDownloader downloader(url, file, 10000, limits);
      downloader.Start();
      return downloader.Wait();
    };
    TUpdateInstaller install(settings, data.Str(), download, [this](const std::string& file) { launched.push_back(file); });
    EXPECT_FALSE(install.Install(c.url));
    EXPECT_NE(install.LastError().find(c.says), std::string::npos) << install.LastError();
    EXPECT_TRUE(launched.empty());
    EXPECT_TRUE(fs::is_empty(data.Path()));
  }
}

// A validly signed installer that can not be started (an empty file, say) does not stay in the data folder.
TEST_F(InstallerTest, AnInstallerThatCanNotStartIsNotLeftBehind) {
  server.ServeBody("/dl/empty.bin", "", "application/octet-stream");
  server.ServeBody("/dl/empty.bin.sig", signer.Sign(""), "application/octet-stream");
  TLogCapture log;
  auto download = [](const std::string& url, const std::string& file, const std::string&, const TDownloadLimits& limits) {
    TFileDownloader downloader(url, file, 10000, limits);
    downloader.Start();
    return downloader.Wait();
  };
  int tries = 0;
  TUpdateInstaller install(settings, data.Str(), download, [&](const std::string& file) {
    ++tries;
    EXPECT_TRUE(fs::exists(file));
    throw std::runtime_error("Exec format error");
  });
  EXPECT_FALSE(install.Install(server.URL("/dl/empty.bin")));
  EXPECT_EQ(tries, 1);
  EXPECT_EQ(install.LastError(), "新版本的安装程序无法启动。");
  EXPECT_TRUE(log.Has("Error", "Exec format error"));
  EXPECT_TRUE(fs::is_empty(data.Path()));
}

// The installer and its signature come only from the update server's own origin: a redirect there is
// taken; one to another origin, or from https down to plain http, is refused before anything is asked
// there, even when what waits there is validly signed.
TEST_F(InstallerTest, RedirectsStayOnTheUpdateServersOrigin) {
  TFixtureServer secure(TFixtureServer::TKind::fk_Https);
  TFixtureServer other(TFixtureServer::TKind::fk_Https);
  QoroNet::SetCAFile(secure.CAFile());
  for (TFixtureServer* host : {&secure, &other}) {
    host->ServeBody("/dl/autoUpdate.bin", installer, "application/octet-stream");
    host->ServeBody("/dl/autoUpdate.bin.sig", signer.Sign(installer), "application/octet-stream");
  }
  secure.Redirect("/dl/alias.bin", "/dl/autoUpdate.bin");
  secure.Redirect("/dl/alias.bin.sig", "/dl/autoUpdate.bin.sig");
  secure.Redirect("/dl/down.bin", server.URL("/dl/autoUpdate.bin"));
  secure.Redirect("/dl/away.bin", other.URL("/dl/autoUpdate.bin"));
  secure.ServeBody("/dl/sigaway.bin", installer, "application/octet-stream");
  secure.Redirect("/dl/sigaway.bin.sig", other.URL("/dl/autoUpdate.bin.sig"));
  settings.ServerURL = secure.BaseURL();
  struct TCase {
    const char* name;
    const char* path;
    const char* error; // "" when it installs
  };
  for (const TCase& c : {TCase{"redirect on the origin", "/dl/alias.bin", ""},
                         TCase{"redirect to plain http", "/dl/down.bin", "请求的地址不在允许的服务器上，已拒绝。"},
                         TCase{"redirect to another origin", "/dl/away.bin", "请求的地址不在允许的服务器上，已拒绝。"},
                         TCase{"signature from another origin", "/dl/sigaway.bin", "请求的地址不在允许的服务器上，已拒绝。"}}) {
    SCOPED_TRACE(c.name);
    launched.clear();
    fs::remove(data.Path() / "autoUpdate.exe");
    TLogCapture log;
    auto install = Installer();
    const bool installs = std::string(c.error).empty();
    EXPECT_EQ(install.Install(secure.URL(c.path)), installs) << install.LastError();
    EXPECT_NE(install.LastError().find(c.error), std::string::npos) << install.LastError();
    EXPECT_EQ(launched.size(), installs ? 1u : 0u);
  }
  QoroNet::SetCAFile("");
  EXPECT_EQ(server.RequestCount(), 0u);
  EXPECT_EQ(other.RequestCount(), 0u);
}

// An installer past the size limit is refused while it streams: the transfer stops near the limit (the
// server sends far less than its 256 MiB), nothing of it stays and its signature is never asked for.
TEST_F(InstallerTest, OversizedInstallerIsRefusedAtTheLimit) {
  constexpr size_t total = size_t{256} << 20;
  // Shared with the server's threads, which may still send after the test body has ended.
  auto sent = std::make_shared<std::atomic<size_t>>(0);
  server.Route("GET", "/dl/huge.bin", [sent](const httplib::Request&, httplib::Response& response) {
    response.set_chunked_content_provider("application/octet-stream", [sent](size_t offset, httplib::DataSink& sink) {
      static const std::string block(64 * 1024, 'x');
      if (offset >= total) {
        sink.done();
        return true;
      }
      *sent += block.size();
      return sink.write(block.data(), block.size());
    });
  });
  settings.MaxBytes = 64 * 1024;
  TLogCapture log;
  auto install = Installer();
  EXPECT_FALSE(install.Install(server.URL("/dl/huge.bin")));
  EXPECT_NE(install.LastError().find("文件大于 65536 字节的上限，已拒绝。"), std::string::npos) << install.LastError();
  EXPECT_LT(sent->load(), total / 16);
  EXPECT_TRUE(launched.empty());
  EXPECT_TRUE(fs::is_empty(data.Path()));
  for (const auto& request : server.Requests())
    EXPECT_EQ(request.Path, "/dl/huge.bin");
}

// "Update.MaxBytes" in the settings: a positive whole number of bytes, else the 512 MiB default.
TEST(UpdaterSettings, MaxBytesComesFromTheConfiguration) {
  TConfigFixture config;
  struct TCase {
    const char* value; // nullptr: not set
    int64_t bytes;
    bool logged;
  };
  for (const TCase& c : {TCase{nullptr, 512LL << 20, false}, TCase{"1048576", 1048576, false}, TCase{" 4096 ", 4096, false},
                         TCase{"0", 512LL << 20, true}, TCase{"-5", 512LL << 20, true}, TCase{"1e9", 512LL << 20, true}}) {
    SCOPED_TRACE(c.value ? c.value : "(not set)");
    config.Reload();
    if (c.value)
      config.Config().ConfigDefault().SetValue("Update.MaxBytes", c.value);
    TLogCapture log;
    EXPECT_EQ(TUpdaterSettings::FromConfig().MaxBytes, c.bytes);
    EXPECT_EQ(log.Errors().size(), c.logged ? 1u : 0u);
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
  window.SetInstallerFunctions([](const std::string& url, const std::string& file, const std::string&, const TDownloadLimits& limits) {
    TFileDownloader downloader(url, file, 10000, limits);
    downloader.Start();
    return downloader.Wait();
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

// A long description is shown cut on whole characters, with an ellipsis.
TEST_F(OfferWindowTest, ALongDescriptionIsCut) {
  TFrm_AppUpdater window(settings);
  std::string description;
  for (size_t i = 0; i < TFrm_AppUpdater::MaxInfoChars + 500; ++i)
    description += "新";
  window.SetInfo(description);
  EXPECT_EQ(window.lbl_Info->text(), QString(static_cast<qsizetype>(TFrm_AppUpdater::MaxInfoChars), QChar(0x65B0)) + QChar(0x2026));
  window.SetInfo("<p>修复问题</p>");
  EXPECT_EQ(window.lbl_Info->text(), "<p>修复问题</p>");
}

// Enter in an offer nobody asked for answers nothing; in one the user asked for it presses "更新".
TEST_F(OfferWindowTest, OnlyAnAskedOfferTakesEnter) {
  for (const bool asked : {false, true}) {
    SCOPED_TRACE(asked ? "asked" : "unasked");
    int downloads = 0;
    TFrm_AppUpdater window(settings);
    if (!asked)
      window.SetUnasked();
    window.SetInstallerFunctions([&](const std::string&, const std::string&, const std::string&, const TDownloadLimits&) {
      ++downloads;
      return TDownloadResult{};
    }, [](const std::string&) {});
    window.SetDownloadURL(server.URL("/dl/autoUpdate.bin"));
    window.show();
    QApplication::processEvents();
    QTest::keyClick(&window, Qt::Key_Return);
    EXPECT_EQ(downloads, asked ? 1 : 0);
    EXPECT_TRUE(window.isVisible());
  }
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
