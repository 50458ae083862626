#include <gtest/gtest.h>

#include "Auth.Build.HTTP.h"
#include "Utils.Assert.h"
#include "Utils.Regex.h"

namespace {

std::string CreationFault(TGetValueRules cookies, TGetValueRules headers, TGetValueRules params) {
  try {
    TQoroAuthBuildHTTP rules(std::move(cookies), std::move(headers), std::move(params));
  } catch (const TAssertionError& e) {
    return e.what();
  }
  return "";
}

} // namespace

TEST(GetValueFrom, CaptionsAndParsing) {
  struct TCase {
    const char* Text;
    TGetValueFrom Expected;
  };
  for (const TCase& c : {TCase{"Cookie", gvf_Cookie}, TCase{"url", gvf_URL}, TCase{"STATIC", gvf_Static},
                         TCase{"content", gvf_Content}, TCase{"Header", gvf_Cookie}, TCase{"", gvf_Cookie},
                         TCase{" URL", gvf_Cookie}})
    EXPECT_EQ(StringToGetValueFrom(c.Text), c.Expected) << c.Text;
  for (TGetValueFrom v : {gvf_Cookie, gvf_URL, gvf_Static, gvf_Content})
    EXPECT_EQ(StringToGetValueFrom(GetValueFromCaption(v)), v);
  EXPECT_EQ(TGetValueRule("n", "p", "", "Content").FGetValueFrom, gvf_Content);
}

// Each list is checked in order and the first fault wins, whichever list it is in.
TEST(QoroAuthBuildHTTP, ValidationOrderAndMessages) {
  const TGetValueRule good("a", "a=(\\d+)", "", gvf_Cookie);
  const TGetValueRule noName("", "x", "", gvf_URL);
  const TGetValueRule noPattern("b", "", "", gvf_Content);
  const TGetValueRule emptyStatic("c", "", "", gvf_Static);
  const TGetValueRule goodStatic("d", "", "fixed", gvf_Static);
  struct TCase {
    TGetValueRules Cookies, Headers, Params;
    const char* Expected;
  };
  const TCase cases[] = {
      {{good}, {goodStatic}, {}, ""},
      {{good, noName}, {}, {}, "Name can not empty."},
      {{noPattern, noName}, {}, {}, "Pattern can not empty."},
      {{good}, {emptyStatic}, {noName}, "Static value can not empty."},
      {{}, {}, {noPattern}, "Pattern can not empty."},
      {{emptyStatic}, {noName}, {}, "Static value can not empty."},
  };
  for (const auto& c : cases)
    EXPECT_EQ(CreationFault(c.Cookies, c.Headers, c.Params), c.Expected);
  // A broken pattern is refused at once, not when a page is examined.
  EXPECT_THROW(TQoroAuthBuildHTTP({TGetValueRule("a", "(unclosed", "", gvf_Cookie)}, {}, {}), TRegexError);
}

TEST(QoroAuthBuildHTTP, ClearAuthKeepsStaticValuesAndSuccessNeedsEveryValue) {
  TQoroAuthBuildHTTP rules({TGetValueRule("c_user", "c_user=(\\d*)", "", gvf_Cookie)},
                           {TGetValueRule("X-Fixed", "", "yes", gvf_Static)},
                           {TGetValueRule("token", "token=(\\w+)", "", gvf_URL)});
  EXPECT_FALSE(rules.AllValuesCaptured());
  auto lists = rules.AllRuleLists();
  (*lists[0])[0].FValue = "123";
  EXPECT_FALSE(rules.AllValuesCaptured()) << "the parameter rule is still open";
  (*lists[2])[0].FValue = "t";
  EXPECT_TRUE(rules.AllValuesCaptured()) << "a static rule always counts";
  rules.ClearAuth();
  EXPECT_EQ(rules.GetCookieValueByName("c_user"), "");
  EXPECT_EQ(rules.GetParamValueByName("token"), "");
  EXPECT_EQ(rules.GetHeaders(), (TNameValuePairs{{"X-Fixed", "yes"}}));
  EXPECT_FALSE(rules.AllValuesCaptured());
}

TEST(QoroAuthBuildHTTP, LookupsIgnoreCaseAndTakeTheFirst) {
  TQoroAuthBuildHTTP rules({TGetValueRule("SID", "", "first", gvf_Static), TGetValueRule("sid", "", "second", gvf_Static),
                            TGetValueRule("other", "", "o", gvf_Static)},
                           {}, {TGetValueRule("Page", "", "2", gvf_Static)});
  EXPECT_EQ(rules.GetCookieValueByName("sid"), "first");
  EXPECT_EQ(rules.GetCookieValueByName("missing"), "");
  EXPECT_EQ(rules.GetParamValueByName("PAGE"), "2");
  EXPECT_EQ(rules.GetParamValueByName("sid"), "") << "parameters and cookies are separate lists";
  EXPECT_EQ(rules.GetCookies(), (TNameValuePairs{{"SID", "first"}, {"sid", "second"}, {"other", "o"}}));
}

TEST(QoroAuthBuildHTTP, BuildURLWithParam) {
  TQoroAuthBuildHTTP rules({}, {}, {TGetValueRule("token", "", "a b&c", gvf_Static), TGetValueRule("page", "", "2", gvf_Static)});
  struct TCase {
    const char* Url;
    const char* Expected;
  };
  for (const TCase& c : {
           TCase{"", ""},
           TCase{"http://h/p", "http://h/p?token=a+b%26c&page=2"},
           TCase{"http://h/p?page=1&x=y", "http://h/p?page=2&x=y&token=a+b%26c"},
           TCase{"http://h/p?x=1#top", "http://h/p?x=1&token=a+b%26c&page=2#top"},
           TCase{"http://h/p?token=old&token2=k", "http://h/p?token=a+b%26c&token2=k&page=2"},
       })
    EXPECT_EQ(rules.BuildURLWithParam(c.Url), c.Expected) << c.Url;
}
