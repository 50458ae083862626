#include <gtest/gtest.h>

#include "Browser.ResponseCapture.h"
#include "uCEFBrowserThread.h"

namespace {

struct TModeCase {
  const char* name;
  bool loadUrl;
  bool urlSet;
  bool bodySet;
  TGetContent how;
  TGetHTMLWith mode;
};

class ChooseModeTest : public ::testing::TestWithParam<TModeCase> {};

TEST_P(ChooseModeTest, FollowsTheTable) {
  const auto& c = GetParam();
  EXPECT_EQ(ChooseGetHTMLWith(c.loadUrl, c.urlSet, c.bodySet, c.how), c.mode);
}

INSTANTIATE_TEST_SUITE_P(
    Rows, ChooseModeTest,
    ::testing::Values(TModeCase{"LoadNoBody", true, true, false, gc_ResponseURL, ghw_LoadURL},
                      TModeCase{"LoadNothingSet", true, false, false, gc_CurrentPage, ghw_LoadURL},
                      TModeCase{"LoadUrlAndBody", true, true, true, gc_CurrentPage, ghw_LoadURLResponseURLAndBody},
                      TModeCase{"LoadBodyOnly", true, false, true, gc_ResponseURL, ghw_LoadURLResponseBody},
                      TModeCase{"JsUrlAndBody", false, true, true, gc_ResponseURL, ghw_ExecJSResponseURLAndBody},
                      TModeCase{"JsNoUrl", false, false, true, gc_ResponseURL, ghw_LoadURL},
                      TModeCase{"JsUrlCurrentPage", false, true, false, gc_CurrentPage, ghw_ExecJSCurrentPage},
                      TModeCase{"JsUrlResponse", false, true, false, gc_ResponseURL, ghw_ExecJSResponseURLPage}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(ResponseCaptureRules, PatternsAreCaseSensitiveNonEmptyAndEmptyNeverMatches) {
  const TRegex api("/API/", ro_NotEmpty);
  EXPECT_TRUE(BrowserPatternMatches(&api, "http://h/API/x"));
  EXPECT_FALSE(BrowserPatternMatches(&api, "http://h/api/x"));
  // x* matches the empty string everywhere; only a real x counts.
  const TRegex optional("x*", ro_NotEmpty);
  EXPECT_FALSE(BrowserPatternMatches(&optional, "abc"));
  EXPECT_TRUE(BrowserPatternMatches(&optional, "abxc"));
  EXPECT_FALSE(BrowserPatternMatches(nullptr, "anything"));
}

TEST(ResponseCaptureRules, FilterRuleByMode) {
  const TRegex url("/api/", ro_NotEmpty);
  const std::string hit = "http://h/api/1", miss = "http://h/page";
  for (TGetHTMLWith mode : {ghw_LoadURLResponseURLAndBody, ghw_ExecJSResponseURLPage, ghw_ExecJSResponseURLAndBody}) {
    EXPECT_TRUE(CaptureFilterHolds(mode, hit, &url)) << mode;
    EXPECT_FALSE(CaptureFilterHolds(mode, miss, &url)) << mode;
  }
  EXPECT_TRUE(CaptureFilterHolds(ghw_LoadURLResponseBody, miss, nullptr));
  EXPECT_FALSE(CaptureFilterHolds(ghw_LoadURL, hit, &url));
  EXPECT_FALSE(CaptureFilterHolds(ghw_ExecJSCurrentPage, hit, &url));
}

TEST(ResponseCaptureRules, TextMimeTypes) {
  for (const char* yes : {"application/json", "text/html", "application/javascript", "TEXT/PLAIN", "application/x-json"})
    EXPECT_TRUE(IsTextMimeType(yes)) << yes;
  for (const char* no : {"image/png", "application/octet-stream", "font/woff2", ""})
    EXPECT_FALSE(IsTextMimeType(no)) << no;
}

TEST(ResponseCaptureRules, AcceptanceByMode) {
  const TRegex body("\"wanted\"", ro_NotEmpty);
  const std::string good = R"({"wanted":1})", bad = R"({"other":1})";
  for (TGetHTMLWith mode : {ghw_LoadURLResponseURLAndBody, ghw_LoadURLResponseBody, ghw_ExecJSResponseURLAndBody}) {
    EXPECT_TRUE(CaptureAccepted(mode, good, &body)) << mode;
    EXPECT_FALSE(CaptureAccepted(mode, bad, &body)) << mode;
    EXPECT_TRUE(CaptureAccepted(mode, bad, nullptr)) << mode; // empty body pattern accepts
  }
  EXPECT_TRUE(CaptureAccepted(ghw_ExecJSResponseURLPage, bad, &body));
  EXPECT_FALSE(CaptureAccepted(ghw_LoadURL, good, &body));
  EXPECT_FALSE(CaptureAccepted(ghw_ExecJSCurrentPage, good, &body));
}

struct TBodyCase {
  const char* name;
  std::string body;
  bool base64;
  std::string text;
};

class DecodeBodyTest : public ::testing::TestWithParam<TBodyCase> {};

TEST_P(DecodeBodyTest, Decodes) { EXPECT_EQ(DecodeCapturedBody(GetParam().body, GetParam().base64), GetParam().text); }

INSTANTIATE_TEST_SUITE_P(
    Bodies, DecodeBodyTest,
    ::testing::Values(
        TBodyCase{"TextAsIs", "{\"k\":\"\xE4\xB8\xAD\"}", false, "{\"k\":\"\xE4\xB8\xAD\"}"},
        TBodyCase{"TextLineBreaks", "a\nb\n", false, "a\r\nb"},
        // {"k":"中文"} in GBK bytes, as the browser hands over a body it could not decode.
        TBodyCase{"Base64Legacy", "eyJrIjoi1tDOxCJ9", true, "{\"k\":\"\xE4\xB8\xAD\xE6\x96\x87\"}"},
        TBodyCase{"Base64Utf8", "eyJrIjoi5Lit5paHIn0=", true, "{\"k\":\"\xE4\xB8\xAD\xE6\x96\x87\"}"},
        TBodyCase{"Base64Utf16Bom", "//5hAGIA", true, "ab"}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(ResponseCaptureRules, Base64) {
  EXPECT_EQ(DecodeBase64(""), "");
  EXPECT_EQ(DecodeBase64("YQ=="), "a");
  EXPECT_EQ(DecodeBase64("YWI="), "ab");
  EXPECT_EQ(DecodeBase64("YWJj"), "abc");
  EXPECT_EQ(DecodeBase64("AAEC"), std::string("\0\1\2", 3));
  EXPECT_THROW(DecodeBase64("abc"), std::invalid_argument);
  EXPECT_THROW(DecodeBase64("a*c="), std::invalid_argument);
}

TEST(BrowserLogText, SecretQueryValuesAreMasked) {
  const struct {
    std::string Text;
    std::string Masked;
  } cases[] = {
      {"LoadURL: https://h/p?q=1&csrf_token=abc123&page=2", "LoadURL: https://h/p?q=1&csrf_token=***&page=2"},
      {"http://h/?SessionId=9f&x=1#frag", "http://h/?SessionId=***&x=1#frag"},
      {"http://h/?access_token=t", "http://h/?access_token=***"},
      {"http://h/path?q=token", "http://h/path?q=token"}, // a value, not a name
      {"http://h/?TOKEN=&x=1;sess=2 next", "http://h/?TOKEN=***&x=1;sess=*** next"},
      {"http://h/?a=b?token=c'd", "http://h/?a=b?token=***'d"}, // a "?" inside a value starts a name
      {"?tok en=1&token=2\t3", "?tok en=1&token=***\t3"},
      {"?x_token_y=v=w#f", "?x_token_y=***#f"},
      {"no query at all", "no query at all"},
      {"", ""},
  };
  for (const auto& c : cases)
    EXPECT_EQ(MaskSecretQueryValues(c.Text), c.Masked) << c.Text;

  // Hostile response URLs: a long name of "token" runs without "=", a long secret value, a long run of
  // delimiters. Each is read in one pass.
  const std::string tokens(2 * 1024 * 1024, 't');
  std::string run = "http://h/?";
  for (int i = 0; i < 400000; ++i)
    run += "token";
  EXPECT_EQ(MaskSecretQueryValues(run), run);
  EXPECT_EQ(MaskSecretQueryValues("http://h/?session=" + tokens + "&x=1"), "http://h/?session=***&x=1");
  const std::string delimiters(2 * 1024 * 1024, '&');
  EXPECT_EQ(MaskSecretQueryValues(delimiters), delimiters);
  EXPECT_EQ(MaskSecretQueryValues("?" + run.substr(10) + "=" + tokens), "?" + run.substr(10) + "=***");
}

TEST(BrowserAddresses, OnlyWebPagesAndTheBlankPageAreOpened) {
  const struct {
    const char* URL;
    bool Opened;
  } cases[] = {
      {"http://h/", true},        {"HTTPS://h/x", true},        {"about:blank", true},   {"About:Blank", true},
      {"about:blank#x", false},   {"about:version", false},     {"file:///etc/hostname", false},
      {"chrome://version", false}, {"view-source:http://h/", false}, {"data:text/html,x", false},
      {"javascript:alert(1)", false}, {"ftp://h/", false},      {"blob:http://h/1", false}, {"http:/h", false},
      {":fence-1", false},        {"", false},
  };
  for (const auto& c : cases)
    EXPECT_EQ(IsBrowsableURL(c.URL), c.Opened) << c.URL;
}

TEST(BrowserLogText, NetErrorCodes) {
  EXPECT_EQ(NetErrorCode("net::ERR_CONNECTION_REFUSED"), -102);
  EXPECT_EQ(NetErrorCode("net::ERR_NAME_NOT_RESOLVED"), -105);
  EXPECT_EQ(NetErrorCode("ERR_TIMED_OUT"), -7);
  EXPECT_EQ(NetErrorCode("net::ERR_SOMETHING_NEW"), 0);
}

TEST(BrowserLogText, Origins) {
  EXPECT_EQ(OriginOfURL("HTTPS://User:pw@Example.COM:443/a?b#c"), "https://example.com");
  EXPECT_EQ(OriginOfURL("http://127.0.0.1:8080/x"), "http://127.0.0.1:8080");
  EXPECT_EQ(OriginOfURL("http://h.com:80"), "http://h.com");
  EXPECT_EQ(OriginOfURL("http://[::1]:80/"), "http://[::1]");
  EXPECT_EQ(OriginOfURL("*"), "");
  EXPECT_EQ(OriginOfURL("no-scheme.com/x"), "");
  EXPECT_EQ(OriginOfURL("http:///path"), "");
}

TEST(BrowserProxyText, ServerTextByProtocol) {
  EXPECT_EQ(BrowserProxyServer(TNetProxyItem()), ""); // no host: the system's settings
  EXPECT_EQ(BrowserProxyServer({"10.0.0.1", 3128, "", "", pt_HTTP}), "http://10.0.0.1:3128");
  EXPECT_EQ(BrowserProxyServer({"10.0.0.1", 3128, "", "", pt_HTTPS}), "http://10.0.0.1:3128");
  EXPECT_EQ(BrowserProxyServer({"10.0.0.1", 1080, "u", "p", pt_Socks4}), "socks4://10.0.0.1:1080");
  EXPECT_EQ(BrowserProxyServer({"10.0.0.1", 1080, "", "", pt_Socks5}), "socks5://10.0.0.1:1080");
}

} // namespace
