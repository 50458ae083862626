#include <gtest/gtest.h>

#include <filesystem>

#include "DataModule.Unique.h"
#include "LogCapture.h"
#include "TestSupport.h"

namespace {

TEST(UnicodeCase, MapsAndComparesWholeCodePoints) {
  EXPECT_EQ(TUnicodeCase::Upper("abc-\xC3\xA9\xCE\xB1\xE4\xB8\xAD"), "ABC-\xC3\x89\xCE\x91\xE4\xB8\xAD");
  EXPECT_EQ(TUnicodeCase::Lower("NEWS/\xC3\x89\xD0\x96"), "news/\xC3\xA9\xD0\xB6");
  EXPECT_EQ(TUnicodeCase::Lower("a\xFF" "B"), "a\xFF" "b"); // an invalid byte stays as it was
  struct TCase {
    const char* a;
    const char* b;
    bool same;
  };
  const TCase cases[] = {
      {"http://A.test/X", "http://a.TEST/x", true},
      {"\xC3\xA9t\xC3\xA9", "\xC3\x89T\xC3\x89", true}, // été / ÉTÉ
      {"\xD0\xBC\xD0\xB8\xD1\x80", "\xD0\x9C\xD0\x98\xD0\xA0", true}, // мир / МИР
      {"abc", "abd", false},
      {"abc", "abcd", false},
      {"", "", true},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(TUnicodeCase::SameText(c.a, c.b), c.same) << c.a << " / " << c.b;
    if (c.same) {
      EXPECT_EQ(TUnicodeCase::HashText(c.a), TUnicodeCase::HashText(c.b)) << c.a;
    }
  }
}

TEST(UniqueValue, AddsEachKeyOnceIgnoringCase) {
  TUniqueValue set;
  EXPECT_TRUE(set.TryAdd("http://a.test/Page"));
  EXPECT_FALSE(set.TryAdd("HTTP://A.TEST/PAGE"));
  EXPECT_FALSE(set.TryAdd("http://a.test/Page"));
  EXPECT_TRUE(set.TryAdd("\xC3\xA9"));
  EXPECT_FALSE(set.TryAdd("\xC3\x89"));
  EXPECT_TRUE(set.TryAdd(""));
  EXPECT_FALSE(set.TryAdd(""));
  EXPECT_TRUE(set.Contains("http://A.test/page"));
  EXPECT_FALSE(set.Contains("http://a.test/"));
  // The first spelling is kept, in the order of adding.
  EXPECT_EQ(set.Keys(), (std::vector<std::string>{"http://a.test/Page", "\xC3\xA9", ""}));
  set.Clear();
  EXPECT_EQ(set.Count(), 0u);
  EXPECT_TRUE(set.TryAdd("HTTP://A.TEST/PAGE"));

  struct TKeyed {
    std::string GetStringValue() const { return "K"; }
  };
  EXPECT_TRUE(set.TryAdd(TKeyed{}));
  EXPECT_FALSE(set.TryAdd(TKeyed{}));
}

// Many keys, added to a set grown on the way and to one sized up front: each is there once, found in any
// case, and one taken again at a smaller depth is found at its new entry.
TEST(UniqueValue, ManyKeysStayFoundAsTheSetGrows) {
  for (const bool reserved : {false, true}) {
    TUniqueValue set;
    if (reserved)
      set.Reserve(20000);
    std::vector<std::string> added;
    for (int i = 0; i < 20000; ++i) {
      added.push_back("http://h" + std::to_string(i % 97) + ".test/p" + std::to_string(i));
      ASSERT_TRUE(set.TryAddAtDepth(added.back(), 3)) << i;
    }
    EXPECT_EQ(set.Keys(), added);
    for (int i = 0; i < 20000; i += 7) {
      const std::string upper = "HTTP://H" + std::to_string(i % 97) + ".TEST/P" + std::to_string(i);
      ASSERT_TRUE(set.Contains(upper)) << i;
      ASSERT_FALSE(set.TryAddAtDepth(upper, 3)) << i;
    }
    EXPECT_FALSE(set.Contains("http://h0.test/p20000"));
    EXPECT_TRUE(set.TryAddAtDepth("http://h5.test/p5", 1));
    EXPECT_FALSE(set.TryAddAtDepth("http://h5.test/p5", 2));
    EXPECT_EQ(set.Count(), 20001u);
    EXPECT_EQ(set.Keys().back(), "http://h5.test/p5");
  }
}

// Keys of every length keep their text, also one longer than all the set held before and one that just
// fills or just passes the room left; a cleared set takes keys again.
TEST(UniqueValue, KeysOfAnyLengthKeepTheirText) {
  TUniqueValue set;
  std::vector<std::string> added;
  for (const size_t length : {size_t{0}, size_t{1}, size_t{4095}, size_t{1}, size_t{4096}, size_t{4097}, size_t{3} << 20, size_t{70}}) {
    for (int copy = 0; copy < 3; ++copy) {
      std::string key = std::to_string(added.size()) + ":";
      key += std::string(length, static_cast<char>('a' + added.size() % 26));
      ASSERT_TRUE(set.TryAdd(key)) << length;
      added.push_back(std::move(key));
    }
  }
  EXPECT_EQ(set.Keys(), added);
  for (const std::string& key : added) {
    EXPECT_TRUE(set.Contains(TUnicodeCase::Upper(key))) << key.size();
    EXPECT_FALSE(set.TryAddAtDepth(key, 0)) << key.size();
  }
  set.Clear();
  EXPECT_FALSE(set.Contains(added[0]));
  EXPECT_TRUE(set.TryAdd(added.back()));
  EXPECT_EQ(set.Keys(), std::vector<std::string>{added.back()});
}

TEST(UniqueValue, FileKeepsOrderAndSpelling) {
  TTempDir dir;
  const auto file = dir.Path() / "URLUnique.cache";
  TUniqueValue set;
  set.SaveToFile(file.string());
  EXPECT_EQ(ReadFileBytes(file), "\xEF\xBB\xBF"); // an empty set is the byte-order mark alone

  for (const char* key : {"http://b.test/", "http://A.test/", "\xE4\xB8\xAD", " padded "})
    set.TryAdd(key);
  set.SaveToFile(file.string());
  EXPECT_EQ(ReadFileBytes(file), "\xEF\xBB\xBFhttp://b.test/\r\nhttp://A.test/\r\n\xE4\xB8\xAD\r\n padded \r\n");
  EXPECT_FALSE(std::filesystem::exists(file.string() + ".tmp"));
  EXPECT_EQ(std::filesystem::status(file).permissions() & std::filesystem::perms::all,
            std::filesystem::perms::owner_read | std::filesystem::perms::owner_write);

  TUniqueValue loaded;
  loaded.TryAdd("old");
  loaded.LoadFromFile(file.string());
  EXPECT_EQ(loaded.Keys(), set.Keys()); // replaced, not trimmed
  EXPECT_FALSE(loaded.TryAdd("HTTP://a.TEST/"));

  // A missing file changes nothing.
  loaded.LoadFromFile((dir.Path() / "missing.cache").string());
  EXPECT_EQ(loaded.Count(), 4u);
}

// A URL key keeps the depth it was taken at: met again at a smaller depth it is taken again, as a new entry
// after the others, so the leading entries (what a checkpoint writes) stay as they were. The file gives a
// depth above 0 after a tab; a line without one, as files written before depths were kept, is depth 0.
TEST(UniqueValue, TakesAKeyAgainOnlyAtASmallerDepthAndKeepsTheDepthInItsFile) {
  TUniqueValue set;
  EXPECT_TRUE(set.TryAddAtDepth("http://a.test/", 9));
  EXPECT_FALSE(set.TryAddAtDepth("HTTP://A.TEST/", 9));
  EXPECT_FALSE(set.TryAddAtDepth("http://a.test/", 10));
  EXPECT_TRUE(set.TryAddAtDepth("http://a.test/", 0));
  EXPECT_FALSE(set.TryAddAtDepth("http://a.test/", 3));
  EXPECT_FALSE(set.TryAdd("http://a.test/"));
  EXPECT_TRUE(set.TryAddAtDepth("http://b.test/", 2));
  EXPECT_EQ(set.Count(), 3u);
  std::string first, all;
  set.AppendKeyLines(first, 0, 1);
  set.AppendKeyLines(all, 0, set.Count());
  EXPECT_EQ(first, "http://a.test/\t9\r\n");
  EXPECT_EQ(all, "http://a.test/\t9\r\nhttp://a.test/\r\nhttp://b.test/\t2\r\n");

  TTempDir dir;
  const auto file = dir.Path() / "URLUnique.cache";
  set.SaveToFile(file.string());
  EXPECT_EQ(ReadFileBytes(file), "\xEF\xBB\xBF" + all);
  TUniqueValue loaded;
  EXPECT_EQ(loaded.LoadFromFile(file.string()).Loaded, 2u);
  EXPECT_EQ(loaded.Keys(), (std::vector<std::string>{"http://a.test/", "http://b.test/"}));
  EXPECT_FALSE(loaded.TryAddAtDepth("http://a.test/", 0));
  EXPECT_TRUE(loaded.TryAddAtDepth("http://b.test/", 1));

  const struct {
    const char* Bytes;
    int32_t Depth;      // a depth the key is not taken again at
    int32_t TakenAgain; // a depth it is taken again at; -1: none (depth 0 is the smallest)
  } files[] = {
      {"\xEF\xBB\xBFhttp://a.test/\r\n", 0, -1},            // the form without depths
      {"\xEF\xBB\xBFhttp://a.test/\t9\r\n", 9, 8},          // a checkpoint before the key was taken again
      {"\xEF\xBB\xBFhttp://a.test/\t4\r\nhttp://a.test/\t7\r\n", 4, 3}, // the smallest depth holds
  };
  for (const auto& f : files) {
    WriteFileBytes(file, f.Bytes);
    TUniqueValue read;
    read.LoadFromFile(file.string());
    EXPECT_EQ(read.Count(), 1u) << f.Bytes;
    EXPECT_FALSE(read.TryAddAtDepth("http://a.test/", f.Depth)) << f.Bytes;
    if (f.TakenAgain >= 0) {
      EXPECT_TRUE(read.TryAddAtDepth("http://a.test/", f.TakenAgain)) << f.Bytes;
    }
  }
  EXPECT_FALSE(std::filesystem::exists(file.string() + ".damaged"));
}

// A key file with a line the program never writes is damaged: the set is left empty (the start that meets
// it starts over), the file is kept aside and the fault logged. Other files, their bytes, the tables of the
// cache tests try.
TEST(UniqueValue, AKeyFileWithALineNeverWrittenIsDamagedAndKeptAside) {
  struct TCase {
    const char* Name;
    std::string Lines;
    bool Damaged;
  };
  const std::vector<TCase> cases = {
      {"invalid UTF-8", "http://a.test/\r\nd\xFF" "e\r\n", true},
      {"control characters", "http://a.test/\r\n\x01\x02\x03\r\n", true},
      {"depth that is no number", "http://a.test/\t2\r\nhttp://b.test/\t-1\r\n", true},
      {"depth 0 after a tab", "http://a.test/\t0\r\n", true},
      {"no key before a depth", "\t3\r\n", true},
      {"foreign line breaks", "a\nb\rc\r\n", false},
      {"Chinese key is fine", "http://例子.测试/\r\n", false},
  };
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.Name);
    TTempDir dir;
    const auto file = dir.Path() / "URLUnique.cache";
    const std::string bytes = "\xEF\xBB\xBF" + c.Lines;
    WriteFileBytes(file, bytes);
    TUniqueValue set;
    set.TryAdd("old");
    TLogCapture log;
    const TQueueLoadResult loaded = set.LoadFromFile(file.string());
    EXPECT_EQ(!loaded.Damage.empty(), c.Damaged) << CacheDamageLogText(loaded.Damage);
    EXPECT_EQ(std::filesystem::exists(file.string() + ".damaged"), c.Damaged);
    EXPECT_FALSE(set.Contains("old"));
    if (c.Damaged) {
      EXPECT_EQ(set.Count(), 0u);
      EXPECT_EQ(ReadFileBytes(file.string() + ".damaged"), bytes);
      EXPECT_TRUE(log.Has("Error", "URLUnique.cache is damaged: line ")) << log.AllText();
    } else {
      EXPECT_GT(set.Count(), 0u);
    }
  }
}

} // namespace
