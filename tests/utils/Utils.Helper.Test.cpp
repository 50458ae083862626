#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "Utils.Helper.h"

namespace {

// A parameter class shaped like the crawl parameters: values, a list of texts and a nested parameter
// object held as a direct member.
struct TSampleFilterParam {
  int FMaxDepth = 3;
  std::vector<std::string> FExcludeKeywords;
  bool operator==(const TSampleFilterParam&) const = default;
};

struct TSampleRunParam {
  std::string FKeywords;
  int FWorkers = 5;
  TSampleFilterParam FURLFilter;
  bool operator==(const TSampleRunParam&) const = default;
};

struct TPolymorphicParam {
  virtual ~TPolymorphicParam() = default;
  int FValue = 0;
};

template <class D, class S>
concept CanCopyFrom = requires(D& d, const S& s) { CopyObjectFrom(d, s); };

static_assert(TQoroValueParam<TSampleRunParam>);
static_assert(!TQoroValueParam<TPolymorphicParam>); // a copy through a base reference would slice it
static_assert(CanCopyFrom<TSampleRunParam, TSampleRunParam>);
static_assert(!CanCopyFrom<TSampleRunParam, TSampleFilterParam>); // two different classes: no copy

TEST(CopyObjectTest, CopyKeepsTheDestinationsChildObject) {
  TSampleRunParam source;
  source.FKeywords = "shoes\r\nboots";
  source.FWorkers = 12;
  source.FURLFilter.FMaxDepth = 7;
  source.FURLFilter.FExcludeKeywords = {"login", "cart"};

  TSampleRunParam destination;
  const TSampleFilterParam* childBefore = &destination.FURLFilter;
  CopyObjectFrom(destination, source);
  EXPECT_EQ(&destination.FURLFilter, childBefore); // the same child object, now with the source's values
  EXPECT_EQ(destination, source);

  // Nothing is shared: changing the copy leaves the source alone.
  destination.FURLFilter.FExcludeKeywords.push_back("more");
  destination.FURLFilter.FMaxDepth = 1;
  EXPECT_EQ(source.FURLFilter.FExcludeKeywords.size(), 2u);
  EXPECT_EQ(source.FURLFilter.FMaxDepth, 7);
}

TEST(CopyObjectTest, CloneIsADeepEqualCopy) {
  TSampleRunParam source;
  source.FURLFilter.FExcludeKeywords = {"a"};
  TSampleRunParam clone = CloneObject(source);
  EXPECT_EQ(clone, source);
  clone.FURLFilter.FExcludeKeywords[0] = "b";
  EXPECT_EQ(source.FURLFilter.FExcludeKeywords[0], "a");
}

} // namespace
