#include <gtest/gtest.h>

#include "Utils.URL.h"

namespace {

struct TUrlCase {
  const char* name;
  std::string input;
  std::string expected;
};

std::string CaseName(const ::testing::TestParamInfo<TUrlCase>& info) { return info.param.name; }

class GetRootPathTest : public ::testing::TestWithParam<TUrlCase> {};
TEST_P(GetRootPathTest, Root) { EXPECT_EQ(QoroURL::GetRootPath(GetParam().input), GetParam().expected); }
INSTANTIATE_TEST_SUITE_P(
    Cases, GetRootPathTest,
    ::testing::Values(TUrlCase{"PortKept", "http://h:8080/a/b.html", "http://h:8080/"},
                      TUrlCase{"QueryAfterHost", "http://h?x=1", "http://h?x=1/"},
                      TUrlCase{"NoSlashAfterHost", "https://example.com", "https://example.com/"},
                      TUrlCase{"SingleCharHost", "http://a", ""},
                      TUrlCase{"TwoCharHost", "http://ab", "http://ab/"},
                      TUrlCase{"ExtraSlashesSkipped", "http:////h/x", "http:////h/"},
                      TUrlCase{"OnlySlashesThenLastChar", "http:///x", ""},
                      TUrlCase{"NothingAfterScheme", "http://", ""},
                      TUrlCase{"NoScheme", "www.example.com/a", ""},
                      TUrlCase{"CaseAndUserInfoKept", "HTTP://User@Host.COM/x", "HTTP://User@Host.COM/"},
                      // The last character is a whole code point, not its last byte.
                      TUrlCase{"LastCharMultiByte", "http://\xE4\xB8\xAD", ""},
                      TUrlCase{"TwoMultiByteChars", "http://\xE4\xB8\xAD\xE6\x96\x87", "http://\xE4\xB8\xAD\xE6\x96\x87/"},
                      TUrlCase{"Empty", "", ""}),
    CaseName);

class GetCurrentPathTest : public ::testing::TestWithParam<TUrlCase> {};
TEST_P(GetCurrentPathTest, Folder) { EXPECT_EQ(QoroURL::GetCurrentPath(GetParam().input), GetParam().expected); }
INSTANTIATE_TEST_SUITE_P(
    Cases, GetCurrentPathTest,
    ::testing::Values(TUrlCase{"FileCut", "http://h/a/b.html", "http://h/a/"},
                      TUrlCase{"NoPath", "http://h", "http://h/"},
                      TUrlCase{"FolderKept", "http://h/a/b/", "http://h/a/b/"},
                      TUrlCase{"HostLowered", "http://WWW.Example.COM/A/b", "http://www.example.com/A/"},
                      TUrlCase{"SchemeLowered", "HTTPS://h/x", "https://h/"},
                      TUrlCase{"NonDefaultPortKept", "http://h:8080/a/p.html", "http://h:8080/a/"},
                      TUrlCase{"LoopbackPortKept", "http://127.0.0.1:40123/p", "http://127.0.0.1:40123/"},
                      TUrlCase{"DefaultPortDropped", "http://h:80/a/p", "http://h/a/"},
                      TUrlCase{"HttpsDefaultPortDropped", "https://h:443/x", "https://h/"},
                      TUrlCase{"OtherSchemesPortKept", "https://h:80/x", "https://h:80/"},
                      TUrlCase{"EmptyPort", "http://h:/a/b", "http://h/a/"},
                      TUrlCase{"UserQueryFragmentDropped", "http://u:p@h/a/b?q=1/2#f/g", "http://h/a/"},
                      TUrlCase{"QueryWithSlash", "http://h/a?b/c", "http://h/"},
                      TUrlCase{"BlankEncoded", "http://h/a b/c", "http://h/a%20b/"},
                      TUrlCase{"EscapeNotDoubled", "http://h/%20x/y", "http://h/%20x/"},
                      TUrlCase{"LonePercentEncoded", "http://h/100%/y", "http://h/100%25/"},
                      TUrlCase{"NonAsciiPathEncoded", "http://h/\xE4\xB8\xAD/x", "http://h/%E4%B8%AD/"},
                      TUrlCase{"IdnHost", "http://\xE4\xBE\x8B\xE5\xAD\x90.\xE6\xB5\x8B\xE8\xAF\x95/a/b",
                               "http://xn--fsqu00a.xn--0zwm56d/a/"},
                      TUrlCase{"Ipv6Host", "http://[::1]:8080/a/b", "http://[::1]:8080/a/"},
                      TUrlCase{"NoScheme", "www.example.com/a/b", ""},
                      TUrlCase{"NoHost", "http:///x", ""},
                      TUrlCase{"BadPort", "http://h:abc/x", ""},
                      TUrlCase{"NoAuthorityScheme", "mailto:a@b.com", ""},
                      TUrlCase{"Empty", "", ""}),
    CaseName);

class GetDomainTest : public ::testing::TestWithParam<TUrlCase> {};
TEST_P(GetDomainTest, Host) { EXPECT_EQ(QoroURL::GetDomain(GetParam().input), GetParam().expected); }
INSTANTIATE_TEST_SUITE_P(
    Cases, GetDomainTest,
    ::testing::Values(TUrlCase{"Plain", "http://WWW.Example.COM:8080/p?q#f", "www.example.com"},
                      TUrlCase{"UserInfo", "ftp://user:pw@files.example.org/x", "files.example.org"},
                      TUrlCase{"AnySchemeWithSlashes", "foo+bar://h.example/x", "h.example"},
                      TUrlCase{"IdnUmlaut", "https://M\xC3\xBC" "nchen.de/", "xn--mnchen-3ya.de"},
                      TUrlCase{"IdnSharpS", "http://fa\xC3\x9F.de/", "xn--fa-hia.de"},
                      TUrlCase{"IdnFullWidthDot", "http://\xE4\xBE\x8B\xE5\xAD\x90\xE3\x80\x82\xE6\xB5\x8B\xE8\xAF\x95/",
                               "xn--fsqu00a.xn--0zwm56d"},
                      TUrlCase{"AlreadyAscii", "http://xn--fiqs8s/", "xn--fiqs8s"},
                      TUrlCase{"InvalidUtf8Host", "http://\xFF\xFE.com/", ""},
                      TUrlCase{"HostOnly", "www.x.com", ""},
                      TUrlCase{"HostAndPort", "localhost:8080", ""},
                      TUrlCase{"NoHost", "http:///x", ""},
                      TUrlCase{"PortNotNumber", "http://h:abc/", ""},
                      TUrlCase{"PortTooLarge", "http://h:99999/", ""},
                      TUrlCase{"UnclosedIpv6", "http://[::1/", ""},
                      TUrlCase{"SchemeWithoutSlashes", "http:h/x", ""},
                      TUrlCase{"Mailto", "mailto:a@b.com", ""},
                      TUrlCase{"NoColon", "just text", ""},
                      TUrlCase{"Empty", "", ""}),
    CaseName);

TEST(ParseURITest, Pieces) {
  const auto parts = QoroURL::ParseURI("HTTP://Bob:pw@Example.COM:8080/a b/c?x=1&y=%20#frag");
  ASSERT_TRUE(parts);
  EXPECT_EQ(parts->Scheme, "http");
  EXPECT_EQ(parts->UserInfo, "Bob:pw");
  EXPECT_EQ(parts->Host, "example.com");
  EXPECT_EQ(parts->Port, 8080);
  EXPECT_EQ(parts->Path, "/a%20b/c");
  EXPECT_TRUE(parts->HasQuery);
  EXPECT_EQ(parts->Query, "x=1&y=%20");
  EXPECT_TRUE(parts->HasFragment);
  EXPECT_EQ(parts->Fragment, "frag");

  const auto mail = QoroURL::ParseURI("mailto:a@b.com");
  ASSERT_TRUE(mail);
  EXPECT_EQ(mail->Host, "");
  EXPECT_EQ(mail->Path, "a@b.com");
}

TEST(URLEncodingTest, EncodeQueryValue) {
  EXPECT_EQ(QoroURL::URLEncode("-._~AZaz09"), "-._~AZaz09");
  EXPECT_EQ(QoroURL::URLEncode("a b&c=d/\xC3\xA9+"), "a+b%26c%3Dd%2F%C3%A9%2B");
  EXPECT_EQ(QoroURL::URLEncode(""), "");
}

TEST(URLEncodingTest, DecodeQueryValue) {
  EXPECT_EQ(QoroURL::URLDecode("a+b%26c"), "a b&c");
  EXPECT_EQ(QoroURL::URLDecode("%E4%b8%AD"), "\xE4\xB8\xAD");
  EXPECT_EQ(QoroURL::URLDecode("%zz%4"), "%zz%4");
  EXPECT_EQ(QoroURL::URLDecode("100%"), "100%");
  EXPECT_EQ(QoroURL::URLDecode("%FF"), "\xEF\xBF\xBD");
  const std::string text = "q=\xE4\xB8\xAD\xE6\x96\x87 & more/+";
  EXPECT_EQ(QoroURL::URLDecode(QoroURL::URLEncode(text)), text);
}

TEST(URLEncodingTest, QueryParameter) {
  const std::string link = "http://h/l?x=1&url=http%3A%2F%2Fa.com%2Fp%3Fq%3D1&flag#url=frag";
  ASSERT_TRUE(QoroURL::GetQueryParam(link, "url"));
  EXPECT_EQ(*QoroURL::GetQueryParam(link, "url"), "http%3A%2F%2Fa.com%2Fp%3Fq%3D1");
  EXPECT_EQ(QoroURL::URLDecode(*QoroURL::GetQueryParam(link, "url")), "http://a.com/p?q=1");
  EXPECT_EQ(QoroURL::GetQueryParam(link, "flag"), std::optional<std::string>(""));
  EXPECT_FALSE(QoroURL::GetQueryParam(link, "URL"));
  EXPECT_FALSE(QoroURL::GetQueryParam("http://h/l", "url"));
  EXPECT_FALSE(QoroURL::GetQueryParam("h/l?url=x", "url"));
}

} // namespace

namespace {

TEST(BrowserFormTest, CleanHref) {
  const struct {
    const char* Href;
    const char* Clean;
  } cases[] = {
      {"  page one.html\t", "page one.html"},
      {"\r\n /x\ny \r\n", "/xy"},
      {"a\tb\rc\nd", "abcd"},
      {"\x01\x1F javascript:x()", "javascript:x()"},
      {"   ", ""},
      {"plain", "plain"},
  };
  for (const auto& c : cases)
    EXPECT_EQ(QoroURL::CleanHref(c.Href), c.Clean) << c.Href;
}

TEST(BrowserFormTest, LinkScheme) {
  const struct {
    const char* Link;
    const char* Scheme;
  } cases[] = {
      {"http://h/x", "http"},   {"HTTPS://h", "https"},  {"MailTo:a@b.c", "mailto"}, {"ftp://h/f", "ftp"},
      {"javascript:void(0)", "javascript"}, {"data:text/html,x", "data"}, {"tel:+1", "tel"}, {"c:\\x", "c"},
      {"view-source:http://h", "view-source"}, {"page.html", ""}, {"/a:b", ""}, {"../x:y", ""}, {"?q=a:b", ""},
      {"#top", ""}, {"1x:y", ""}, {"", ""},
  };
  for (const auto& c : cases)
    EXPECT_EQ(QoroURL::LinkScheme(c.Link), c.Scheme) << c.Link;
}

TEST(BrowserFormTest, EncodeURL) {
  const struct {
    const char* URL;
    const char* Encoded;
  } cases[] = {
      {"http://h/page one.html", "http://h/page%20one.html"},
      {"http://h/s?q=a b&r=\"x\"", "http://h/s?q=a%20b&r=%22x%22"},
      {"http://h/中文?k=值#片", "http://h/%E4%B8%AD%E6%96%87?k=%E5%80%BC#%E7%89%87"},
      {"http://h/<a>`{}`", "http://h/%3Ca%3E%60%7B%7D%60"},
      {"http://h/x\x7F\x01", "http://h/x%7F%01"},
      // What may stand in a URL stays, escapes already there too.
      {"https://u:p@h:8080/a/b;c=d?x=1&y=%2F&z=%zz#f!$'()*+,", "https://u:p@h:8080/a/b;c=d?x=1&y=%2F&z=%zz#f!$'()*+,"},
      // The host is left alone.
      {"http://bücher.example/ü", "http://bücher.example/%C3%BC"},
      {"relative path", "relative%20path"},
  };
  for (const auto& c : cases)
    EXPECT_EQ(QoroURL::EncodeURL(c.URL), c.Encoded) << c.URL;
}

TEST(BrowserFormTest, PageAddress) {
  const struct {
    const char* URL;
    const char* Page;
  } cases[] = {
      {"http://127.0.0.1:8080", "http://127.0.0.1:8080/"},
      {"HTTPS://h", "HTTPS://h/"},
      {"http://h#top", "http://h/"},
      {"http://h?q=1#x", "http://h/?q=1"},
      {"http://h/a.html#x", "http://h/a.html"},
      {"http://h/a.html#", "http://h/a.html"},
      {"http://h/a?b=#c#d", "http://h/a?b="},
      {"http://u:p@h:81/x/", "http://u:p@h:81/x/"},
      {"http://h/", "http://h/"},
      // Not a web address: as it is.
      {"mailto:a@b.c#x", "mailto:a@b.c#x"},
      {"#top", "#top"},
      {"", ""},
  };
  for (const auto& c : cases)
    EXPECT_EQ(QoroURL::PageAddress(c.URL), c.Page) << c.URL;
}

TEST(BrowserFormTest, RequestForm) {
  const struct {
    const char* URL;
    const char* Wire;
  } cases[] = {
      {" http://bücher.example/a b\n", "http://xn--bcher-kva.example/a%20b"},
      {"http://user@MÜNCHEN.example:8080/?q=ü", "http://user@xn--mnchen-3ya.example:8080/?q=%C3%BC"},
      {"http://例子.测试/", "http://xn--fsqu00a.xn--0zwm56d/"},
      {"http://ascii.example/x", "http://ascii.example/x"},
      {"http://[::1]:8080/a b", "http://[::1]:8080/a%20b"},
      {"not a url", "not%20a%20url"},
  };
  for (const auto& c : cases)
    EXPECT_EQ(QoroURL::RequestForm(c.URL), c.Wire) << c.URL;
}

} // namespace
