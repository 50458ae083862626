/*
 * Drives the proxy frame's checkbox and its host and port edits by object name, checking its
 * enabling rule, its input validation messages, its port-length limit and its conversion to and
 * from a proxy record. Base subobjects are constructed before members, so TQtAppFirst is built
 * before the recorder and the frame. TMessageRecorder captures the messages that CheckInput shows.
 */
#include <gtest/gtest.h>

#include <QCheckBox>
#include <QLineEdit>

#include "FrameProxy.h"
#include "QtTestApp.h"
#include "TaskDialogs.TestSupport.h"

namespace {

class ProxyFrameTest : public ::testing::Test, private TQtAppFirst {
protected:
  void Enter(bool enabled, const QString& host, const QString& port) {
    frame.findChild<QCheckBox*>("chk_Enabled")->setChecked(enabled);
    frame.findChild<QLineEdit*>("edt_Host")->setText(host);
    frame.findChild<QLineEdit*>("edt_Port")->setText(port);
  }
  TMessageRecorder messages;
  Tframe_Proxy frame;
};

TEST_F(ProxyFrameTest, StartsUncheckedWithLocalDefaultsAndGreyedEdits) {
  EXPECT_FALSE(frame.findChild<QCheckBox*>("chk_Enabled")->isChecked());
  EXPECT_EQ(frame.findChild<QLineEdit*>("edt_Host")->text(), "127.0.0.1");
  EXPECT_EQ(frame.findChild<QLineEdit*>("edt_Port")->text(), "10809");
  EXPECT_FALSE(frame.findChild<QLineEdit*>("edt_Host")->isEnabled());
  EXPECT_FALSE(frame.findChild<QLineEdit*>("edt_Port")->isEnabled());
  frame.findChild<QCheckBox*>("chk_Enabled")->setChecked(true);
  EXPECT_TRUE(frame.findChild<QLineEdit*>("edt_Host")->isEnabled());
  EXPECT_TRUE(frame.findChild<QLineEdit*>("edt_Port")->isEnabled());
}

// A disabled proxy passes unchecked, even with a host name. An enabled one needs an IPv4 host,
// with surrounding spaces tolerated, and a port in 1..65535. Each failure shows one info message
// with the offending text appended, and an empty port appends nothing.
TEST_F(ProxyFrameTest, CheckInput) {
  struct TCase {
    bool enabled;
    const char* host;
    const char* port;
    bool ok;
    const char* message; // "" when none
  };
  const TCase cases[] = {
      {false, "example.com", "", true, ""},
      {true, "example.com", "8080", false, "IP地址录入错误：example.com"},
      {true, " 1.2.3.4 ", "8080", true, ""},
      {true, "1.2.3.4", "", false, "端口录入错误："},
      {true, "1.2.3.4", "8080", true, ""},
      {true, "1.2.3.4", "65535", true, ""},
      {true, "1.2.3.4", "70000", false, "端口录入错误：70000"},
      {true, "1.2.3.4", "0", false, "端口录入错误：0"},
  };
  for (const TCase& c : cases) {
    messages.Clear();
    Enter(c.enabled, c.host, c.port);
    EXPECT_EQ(frame.CheckInput(), c.ok) << c.host << " " << c.port;
    if (*c.message)
      EXPECT_EQ(messages.Messages(), (TMessageRecorder::TMessages{{"info", c.message}})) << c.host << " " << c.port;
    else
      EXPECT_TRUE(messages.Messages().empty()) << c.host << " " << c.port;
  }
}

// Inserting one character at a time goes through the edit's input rule: the letter is dropped and
// input stops after five digits, so "12a3456" leaves "12345".
TEST_F(ProxyFrameTest, PortEditTakesAtMostFiveDigits) {
  auto* port = frame.findChild<QLineEdit*>("edt_Port");
  frame.findChild<QCheckBox*>("chk_Enabled")->setChecked(true);
  port->clear();
  port->setFocus();
  for (QChar c : QStringLiteral("12a3456"))
    port->insert(c);
  EXPECT_EQ(port->text(), "12345");
}

// A record shown by ViewProxy reads back equal from GetProxy, and an enabled record also enables
// the edits.
TEST_F(ProxyFrameTest, ViewAndGetRoundTrip) {
  TNetProxyItemWrapper proxy;
  proxy.Enabled = true;
  proxy.ProxyItem.FHost = "10.0.0.2";
  proxy.ProxyItem.FPort = 3128;
  frame.ViewProxy(proxy);
  EXPECT_EQ(frame.GetProxy(), proxy);
  EXPECT_TRUE(frame.findChild<QLineEdit*>("edt_Host")->isEnabled());
  Enter(true, "10.0.0.2", "");
  EXPECT_EQ(frame.GetProxy().ProxyItem.FPort, 0); // not a number: left unset
}

} // namespace
