/*
 * Checks how TCombineURLPath::CombinePath resolves a link against a base folder URL, case by case
 * from a table. One more check uses a base that QoroURL::GetCurrentPath derives from a page URL on
 * a port. The cases show leading ../ and ./ being consumed and stopped at the host root, and inner
 * or lone dots kept. They cover root-relative and scheme-relative links, and links with listed
 * schemes, fragments or placeholders returned unchanged. They also show other text appended to the
 * base and what an empty base does.
 */
#include <gtest/gtest.h>

#include "Utils.CombinePath.h"
#include "Utils.URL.h"

namespace {

// One table row; name becomes the suffix of the test's name.
struct TCombineCase {
  const char* name;
  std::string base;
  std::string link;
  std::string expected;
};

class CombineURLPathTest : public ::testing::TestWithParam<TCombineCase> {};

// A new combiner is built for each case.
TEST_P(CombineURLPathTest, Resolves) { EXPECT_EQ(TCombineURLPath().CombinePath(GetParam().base, GetParam().link), GetParam().expected); }

INSTANTIATE_TEST_SUITE_P(
    Cases, CombineURLPathTest,
    ::testing::Values(
        TCombineCase{"Plain", "http://h/a/", "b.html", "http://h/a/b.html"},
        TCombineCase{"TwoParents", "http://h/a/b/", "../../f.html", "http://h/f.html"},
        TCombineCase{"ParentsStopAtRoot", "http://h/a/", "../../../f", "http://h/f"},
        TCombineCase{"ParentOfBareHostIsItsRoot", "http://h", "../x", "http://h/x"},
        TCombineCase{"RootRelativeOnBareHost", "http://h", "/x", "http://h/x"},
        TCombineCase{"ParentsOfBareHostWithPort", "https://h:8443", "../../x", "https://h:8443/x"},
        TCombineCase{"ExtraSlashesStopAtRoot", "http://h//a/", "../../../x", "http://h/x"},
        TCombineCase{"DotSlash", "http://h/a/b/", "./x", "http://h/a/b/x"},
        TCombineCase{"InnerDotsKept", "http://h/a/b/", "x/../y", "http://h/a/b/x/../y"},
        TCombineCase{"LoneDotsKept", "http://h/a/", "..", "http://h/a/.."},
        TCombineCase{"EmptyLink", "http://h/a/", "", "http://h/a/"},
        TCombineCase{"QueryAppended", "http://h/a/", "?q=1", "http://h/a/?q=1"},
        TCombineCase{"RootRelative", "http://h/a/b/", "/root/x", "http://h/root/x"},
        TCombineCase{"RootRelativeKeepsPort", "http://h:8080/a/", "/x", "http://h:8080/x"},
        TCombineCase{"NetworkPathTakesScheme", "https://h/a/", "//cdn.example.com/x.js", "https://cdn.example.com/x.js"},
        TCombineCase{"Fragment", "http://h/a/", "#top", "#top"},
        TCombineCase{"Mailto", "http://h/a/", "mailto:x@y.com", "mailto:x@y.com"},
        TCombineCase{"Javascript", "http://h/a/", "javascript:void(0)", "javascript:void(0)"},
        TCombineCase{"Vbscript", "http://h/a/", "vbscript:x", "vbscript:x"},
        TCombineCase{"Absolute", "http://h/a/", "https://o.example/x", "https://o.example/x"},
        TCombineCase{"AbsoluteCapitals", "http://h/a/", "HTTP://Other/x", "HTTP://Other/x"},
        TCombineCase{"AbsoluteMixedCase", "http://h/a/", "Https://o/x", "Https://o/x"},
        TCombineCase{"Ftp", "http://h/a/", "ftp://f/x", "ftp://f/x"},
        TCombineCase{"File", "http://h/a/", "file:///etc/x", "file:///etc/x"},
        TCombineCase{"Placeholder", "http://h/a/", "[%url%]", "[%url%]"},
        TCombineCase{"DriveRooted", "http://h/a/", "c:\\x", "c:\\x"},
        TCombineCase{"OtherSchemeConcatenated", "http://h/a/", "tel:123", "http://h/a/tel:123"},
        TCombineCase{"EmptyBaseRootRelative", "", "/x", "x"},
        TCombineCase{"EmptyBasePlain", "", "x", "x"},
        TCombineCase{"EmptyBaseNetworkPath", "", "//h/x", "/h/x"}),
    [](const auto& info) { return std::string(info.param.name); });

// Links of a page served on a non-default port stay on that port.
TEST(CombineURLPathTest, PageOnPortResolvesOnThatPort) {
  const std::string base = QoroURL::GetCurrentPath("http://127.0.0.1:8080/a/p.html?x=1");
  EXPECT_EQ(TCombineURLPath().CombinePath(base, "x.html"), "http://127.0.0.1:8080/a/x.html");
  EXPECT_EQ(TCombineURLPath().CombinePath(base, "../y.html"), "http://127.0.0.1:8080/y.html");
  EXPECT_EQ(TCombineURLPath().CombinePath(base, "/z"), "http://127.0.0.1:8080/z");
}

} // namespace
