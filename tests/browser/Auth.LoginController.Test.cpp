#include <gtest/gtest.h>

#include "Auth.LoginController.h"

namespace {

using TCookie = THeadedBrowserSession::TCookie;

struct TLoginRig {
  explicit TLoginRig(TGetValueRules cookies, TGetValueRules headers = {}, TGetValueRules params = {},
                     const std::string& loginURL = "https://www.social.test/")
      : Rules(std::move(cookies), std::move(headers), std::move(params)), Controller(Rules, loginURL) {
    Controller.SetLogProc([this](const std::string& line) { Lines.push_back(line); });
  }
  std::string Value(size_t list, size_t index) { return (*Rules.AllRuleLists()[list])[index].FValue; }

  TQoroAuthBuildHTTP Rules;
  TLoginController Controller;
  std::vector<std::string> Lines;
};

} // namespace

// The panel grows 5 px a tick; the page is loaded at the tick that reaches the height.
TEST(LoginController, InfoPanelGrowth) {
  struct TCase {
    const char* Info;
    int Height;
    int Ticks;
    int FinalHeight;
  };
  for (const TCase& c : {TCase{"info", 40, 8, 40}, TCase{"info", 42, 9, 45}, TCase{"info", 5, 1, 5},
                         TCase{"info", 0, 1, 5}, TCase{"", 40, 1, 5}}) {
    TQoroAuthBuildHTTP rules({}, {}, {});
    TLoginController controller(rules, "https://h.test/");
    controller.SetInfoParam(TInfoParam(c.Info, c.Height));
    controller.ResetInfo();
    int ticks = 0;
    bool load = false;
    std::vector<int> heights;
    while (!load && ticks < 100) {
      load = controller.InfoTick();
      heights.push_back(controller.PanelHeight());
      ++ticks;
    }
    EXPECT_EQ(ticks, c.Ticks) << c.Height << " '" << c.Info << "'";
    EXPECT_EQ(controller.PanelHeight(), c.FinalHeight);
    EXPECT_EQ(heights.front(), 5);
  }
}

// Which cookie texts satisfy the login cookie rule: anchored at the name, letter case ignored, only
// cookies the login host is sent, and an empty group leaves the rule open.
TEST(LoginController, CookieRuleTable) {
  struct TCase {
    TCookie Cookie;
    const char* Expected;
  };
  const TCase cases[] = {
      {{".social.test", "c_user", "123"}, "123"},
      {{"www.social.test", "C_USER", "77"}, "77"},
      {{"social.test", "c_user", "5x"}, "5"},
      {{".social.test", "xc_user", "1"}, ""},       // a longer name ending in c_user
      {{".social.test", "a", "c_user=9"}, ""},      // the name inside a value
      {{".other.test", "c_user", "123"}, ""},       // another site's cookie
      {{"evilsocial.test", "c_user", "123"}, ""},   // a domain that only ends like the host
      {{"m.www.social.test", "c_user", "123"}, ""}, // a subdomain of the host is not sent to it
      {{".social.test", "c_user", ""}, ""},         // matched, but group 1 is empty
      {{".social.test", "c_user", "abc"}, ""},
  };
  for (const auto& c : cases) {
    TLoginRig rig({TGetValueRule("c_user", R"(c_user=(\d*))", "", gvf_Cookie)});
    rig.Controller.CaptureFromCookie(c.Cookie);
    EXPECT_EQ(rig.Value(0, 0), c.Expected) << c.Cookie.Domain << " " << c.Cookie.Name << "=" << c.Cookie.Value;
    EXPECT_EQ(rig.Controller.CheckAuthDone(), std::string(c.Expected) != "");
  }
}

// Each source feeds only its own rules, in the order cookie, header, parameter rules; the first match
// wins and a rule that has a value is not matched again.
TEST(LoginController, CaptureBySourceAndOrder) {
  TLoginRig rig({TGetValueRule("sid", "sid=(\\w+)", "", gvf_Cookie), TGetValueRule("page", "<b>(\\w+)</b>", "", gvf_Content)},
                {TGetValueRule("X-Id", "[?&]id=(\\d+)", "", gvf_URL), TGetValueRule("X-Fixed", "", "f", gvf_Static)},
                {TGetValueRule("first", "<b>(\\w+)</b>", "", gvf_Content)});
  rig.Controller.CaptureFromContent("<b>one</b><b>two</b>");
  EXPECT_EQ(rig.Value(0, 1), "one");
  EXPECT_EQ(rig.Value(2, 0), "one");
  EXPECT_EQ(rig.Value(0, 0), "") << "a content text never feeds a cookie rule";
  rig.Controller.CaptureFromContent("<B>three</B>");
  EXPECT_EQ(rig.Value(0, 1), "one") << "a rule with a value is left alone";
  rig.Controller.CaptureFromURL("https://www.social.test/home?ID=42&id=7");
  EXPECT_EQ(rig.Value(1, 0), "42") << "case is ignored; the first match counts";
  EXPECT_FALSE(rig.Controller.CheckAuthDone());
  rig.Controller.CaptureFromCookie({"www.social.test", "sid", "abc"});
  EXPECT_TRUE(rig.Controller.CheckAuthDone());
  EXPECT_EQ(rig.Value(1, 1), "f");
}

// The social network's two rules: success only once both have a value, whichever comes first; a page
// with the cookie but an empty value, or without the link, leaves the login open.
TEST(LoginController, CookieAndContentInEitherOrder) {
  const TGetValueRules rules = {TGetValueRule("c_user", R"(c_user=(\d*))", "", gvf_Cookie),
                                TGetValueRule("friends_url", "(/friends/)", "", gvf_Content)};
  const THeadedBrowserSession::TPageState loggedOutWithLink{{{".social.test", "c_user", ""}}, "<a href='/FRIENDS/'>", "u"};
  const THeadedBrowserSession::TPageState cookieOnly{{{".social.test", "c_user", "99"}}, "<p>welcome</p>", "u"};
  {
    TLoginRig rig(rules);
    EXPECT_FALSE(rig.Controller.PageLoaded(loggedOutWithLink));
    EXPECT_EQ(rig.Value(0, 1), "/FRIENDS/");
    EXPECT_TRUE(rig.Controller.PageLoaded(cookieOnly));
  }
  {
    TLoginRig rig(rules);
    EXPECT_FALSE(rig.Controller.PageLoaded(cookieOnly));
    EXPECT_TRUE(rig.Controller.PageLoaded(loggedOutWithLink));
  }
}

// The log names cookies and rules but never holds a value.
TEST(LoginController, LogLinesHoldNoValues) {
  TLoginRig rig({TGetValueRule("c_user", R"(c_user=(\d*))", "", gvf_Cookie)});
  rig.Controller.PageLoaded({{{".social.test", "c_user", "4815162342"}, {".social.test", "xs", "S3cr3tV4lue"}}, "", ""});
  ASSERT_FALSE(rig.Lines.empty());
  bool namedCookie = false;
  for (const auto& line : rig.Lines) {
    EXPECT_EQ(line.find("4815162342"), std::string::npos) << line;
    EXPECT_EQ(line.find("S3cr3tV4lue"), std::string::npos) << line;
    namedCookie = namedCookie || line == "Cookie domain:.social.test xs";
  }
  EXPECT_TRUE(namedCookie);
}

// A pattern without a capture group matches but gives no value: the rule stays open.
TEST(LoginController, PatternWithoutGroupGivesNoValue) {
  TLoginRig rig({}, {}, {TGetValueRule("p", "logged-in", "", gvf_Content)});
  rig.Controller.CaptureFromContent("you are logged-in");
  EXPECT_EQ(rig.Value(2, 0), "");
  EXPECT_FALSE(rig.Controller.CheckAuthDone());
}
