#include <gtest/gtest.h>

#include <QLabel>
#include <QProgressBar>
#include <QPushButton>
#include <QTimer>
#include <chrono>
#include <filesystem>
#include <functional>

#include "FixtureServer.h"
#include "QtTestApp.h"
#include "Utils.Net.Form.h"

namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

THttpClientForm* OpenForm() {
  for (QWidget* widget : QApplication::topLevelWidgets())
    if (auto* form = qobject_cast<THttpClientForm*>(widget); form && form->isVisible())
      return form;
  return nullptr;
}

// Calls step with the open download window every 20 ms while the window runs, until step returns true.
class TFormWatcher {
public:
  explicit TFormWatcher(std::function<bool(THttpClientForm&)> step) {
    QObject::connect(&FTimer, &QTimer::timeout, [this, step] {
      if (THttpClientForm* form = OpenForm(); form && step(*form))
        FTimer.stop();
    });
    FTimer.start(20);
  }

private:
  QTimer FTimer;
};

QString Text(THttpClientForm& form, const char* name) {
  if (auto* label = form.findChild<QLabel*>(name))
    return label->text();
  if (auto* button = form.findChild<QPushButton*>(name))
    return button->text();
  return "<missing>";
}

class DownloadFormTest : public ::testing::Test {
protected:
  TFixtureServer server;
  TTempDir dir;
  fs::path target = dir.Path() / "ChromiumSetup.bin";
  void SetUp() override { TestQtApp(); }
};

TEST_F(DownloadFormTest, ShowsTheWindowAndSucceeds) {
  const std::string body = TFixtureServer::PatternBytes(400 * 1024);
  server.ServeBody("/setup.bin", body, "application/octet-stream");
  QString caption, info;
  QSize size;
  TFormWatcher watcher([&](THttpClientForm& form) {
    caption = form.windowTitle();
    info = Text(form, "lbl_Info");
    size = form.size();
    return true;
  });
  THttpClientForm form;
  EXPECT_TRUE(form.DownloadFile(server.URL("/setup.bin"), target.string(), "Downloading the browser runtime")) << Text(form, "lbl_speed").toStdString();
  EXPECT_EQ(ReadFileBytes(target), body);
  EXPECT_FALSE(fs::exists(target.string() + ".part"));
  EXPECT_EQ(caption, "Downloading");
  EXPECT_EQ(info, "Downloading the browser runtime");
  EXPECT_EQ(size, QSize(559, 121));
  EXPECT_TRUE(Text(form, "lbl_speed").startsWith("Global speed: ")) << Text(form, "lbl_speed").toStdString();
  EXPECT_TRUE(Text(form, "lbl_speed").endsWith(" KB/s"));
  EXPECT_EQ(Text(form, "btn_cancel"), "Cancel");
}

TEST_F(DownloadFormTest, UnknownLengthDownloads) {
  EXPECT_TRUE(DownloadFileWithForm(server.URL("/chunked?n=150000"), target.string(), "t"));
  EXPECT_EQ(ReadFileBytes(target), TFixtureServer::PatternBytes(150000));
}

TEST_F(DownloadFormTest, ErrorStatusIsShownUntilTheUserCloses) {
  QString shown, button;
  const auto fails = [&](const std::string& url) {
    shown.clear();
    TFormWatcher watcher([&](THttpClientForm& form) {
      if (!Text(form, "lbl_speed").startsWith("下载失败："))
        return false;
      shown = Text(form, "lbl_speed");
      button = Text(form, "btn_cancel");
      form.findChild<QPushButton*>("btn_cancel")->click();
      return true;
    });
    return !DownloadFileWithForm(url, target.string(), "t");
  };
  // A server that does not answer at all (port 1 takes a privileged listener, which no test has) is
  // told in the user's words too.
  EXPECT_TRUE(fails("http://127.0.0.1:1/setup.bin"));
  EXPECT_EQ(shown, "下载失败：无法连接到服务器。");
  EXPECT_TRUE(fails(server.URL("/status/404")));
  EXPECT_EQ(shown, "下载失败：服务器上没有这个文件（HTTP 404）。");
  EXPECT_EQ(button, "关闭");
  EXPECT_FALSE(fs::exists(target));
  EXPECT_FALSE(fs::exists(target.string() + ".part"));
}

TEST_F(DownloadFormTest, CancelDuringTheTransferReturnsAtOnceAndLeavesNoFile) {
  std::chrono::steady_clock::time_point clicked;
  TFormWatcher watcher([&](THttpClientForm& form) {
    // Wait until the bar has moved, so that the transfer is under way.
    auto* bar = form.findChild<QProgressBar*>("pb_status");
    if (!fs::exists(target.string() + ".part") || bar->value() <= 0)
      return false;
    clicked = std::chrono::steady_clock::now();
    form.findChild<QPushButton*>("btn_cancel")->click();
    return true;
  });
  EXPECT_FALSE(DownloadFileWithForm(server.URL("/slow?n=400000&chunk=2000&delay=20"), target.string(), "t"));
  EXPECT_LT(std::chrono::steady_clock::now() - clicked, 500ms);
  EXPECT_FALSE(fs::exists(target));
  EXPECT_FALSE(fs::exists(target.string() + ".part"));
}

} // namespace
