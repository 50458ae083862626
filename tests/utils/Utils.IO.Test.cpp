#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <functional>
#include <optional>
#include <stdexcept>
#include <string>

#include "OwnFileKinds.h"
#include "TestSupport.h"
#include "Utils.IO.h"
#include "Utils.TextCodec.h"

namespace fs = std::filesystem;

namespace {

const std::string Zhong = "\xE4\xB8\xAD";    // U+4E2D
const std::string Fffd = "\xEF\xBF\xBD";     // U+FFFD

struct TDecodeCase {
  const char* name;
  std::string bytes;
  std::string text;
};

class LoadTextFromStreamTest : public ::testing::TestWithParam<TDecodeCase> {};

TEST_P(LoadTextFromStreamTest, Decodes) {
  EXPECT_EQ(QoroFile::LoadTextFromStream(GetParam().bytes), GetParam().text);
  // Decoded where the bytes lie, the text is the same.
  std::string owned = GetParam().bytes;
  EXPECT_EQ(QoroFile::LoadTextFromOwnedBytes(std::move(owned)), GetParam().text);
}

INSTANTIATE_TEST_SUITE_P(
    Bodies, LoadTextFromStreamTest,
    ::testing::Values(
        TDecodeCase{"Empty", "", ""}, TDecodeCase{"LfLines", "a\nb\nc\n", "a\r\nb\r\nc"},
        TDecodeCase{"TwoBreaksKeepOne", "a\n\n", "a\r\n"}, TDecodeCase{"OnlyBreak", "\n", ""},
        TDecodeCase{"OnlyCrLf", "\r\n", ""}, TDecodeCase{"NoFinalBreak", "a\r\nb", "a\r\nb"},
        TDecodeCase{"LoneCr", "a\rb", "a\r\nb"}, TDecodeCase{"CrThenCrLf", "a\r\r\n", "a\r\n"},
        TDecodeCase{"LfCrIsTwoBreaks", "a\n\rb", "a\r\n\r\nb"},
        TDecodeCase{"Utf8Bom", "\xEF\xBB\xBF\xE4\xB8\xAD\n", "\xE4\xB8\xAD"}, TDecodeCase{"BomOnly", "\xEF\xBB\xBF", ""},
        TDecodeCase{"Utf8BomKeepsTextWithABadByte", "\xEF\xBB\xBF" "a\xFF", "a" + Fffd},
        TDecodeCase{"Utf16LeBomNonBmp", std::string("\xFF\xFE\x3D\xD8\x00\xDE\x0A\x00", 8), "\xF0\x9F\x98\x80"},
        TDecodeCase{"Utf16BeBom", std::string("\xFE\xFF\x4E\x2D\x00\x0D\x00\x0A\x00\x41", 10), "\xE4\xB8\xAD\r\nA"},
        TDecodeCase{"Utf16BeBomNonBmp", std::string("\xFE\xFF\xD8\x3D\xDE\x00", 6), "\xF0\x9F\x98\x80"},
        TDecodeCase{"Utf16NulCuts", std::string("\xFF\xFE\x41\x00\x00\x00\x42\x00", 8), "A"},
        TDecodeCase{"StrictUtf8", "\xE4\xB8\xAD\xE6\x96\x87", "\xE4\xB8\xAD\xE6\x96\x87"},
        TDecodeCase{"LegacyCodePage", "\xD6\xD0\xCE\xC4\r\n", "\xE4\xB8\xAD\xE6\x96\x87"},
        TDecodeCase{"OneBadByteDecodesAllInLegacy", "\xD6\xD0\xCE\xC4 \xE4\xB8\xAD\xFF", "\xE4\xB8\xAD\xE6\x96\x87 \xE6\xB6\x93" + Fffd + Fffd},
        TDecodeCase{"InvalidLegacyBecomesReplacement", "a\x81\x20" "b", "a" + Fffd + " b"},
        TDecodeCase{"NulCuts", std::string("ab\0cd", 5), "ab"}, TDecodeCase{"NulAfterBreak", std::string("ab\n\0cd", 6), "ab"},
        TDecodeCase{"OverlongFallsBackToLegacy", "\xC0\xAF", "\xE8\x9C\xA1"}),
    [](const auto& info) { return std::string(info.param.name); });

// Bytes that a lax decoder would take for UTF-8 must go to the legacy code page as a whole.
TEST(LoadTextFromStreamFallbackTest, NotStrictUtf8GoesToTheLegacyCodePage) {
  const std::string notUtf8[] = {
      "x\xC0\xAF",        // overlong "/"
      "x\xED\xA0\x80",    // encoded surrogate
      "x\xF4\x90\x80\x80", // above U+10FFFF
      "x\xE4\xB8",        // truncated final sequence
  };
  for (const std::string& bytes : notUtf8) {
    EXPECT_EQ(QoroFile::LoadTextFromStream(bytes), TextCodec::LegacyToUtf8(bytes)) << bytes;
    EXPECT_TRUE(TextCodec::IsValidUtf8(QoroFile::LoadTextFromStream(bytes)));
    EXPECT_EQ(QoroFile::LoadTextFromOwnedBytes(std::string(bytes)), TextCodec::LegacyToUtf8(bytes)) << bytes;
  }
}

// Sets an environment variable for the life of the object (unset when value is empty).
class TEnvOverride {
public:
  TEnvOverride(const char* name, const std::string& value) : FName(name) {
    if (const char* old = std::getenv(name))
      FOld = old;
    if (value.empty())
      unsetenv(name);
    else
      setenv(name, value.c_str(), 1);
  }
  ~TEnvOverride() {
    if (FOld)
      setenv(FName, FOld->c_str(), 1);
    else
      unsetenv(FName);
  }
  TEnvOverride(const TEnvOverride&) = delete;
  TEnvOverride& operator=(const TEnvOverride&) = delete;

private:
  const char* FName;
  std::optional<std::string> FOld;
};

TEST(QoroPathTest, DirAddSlash) {
  EXPECT_EQ(TQoroPath::DirAddSlash(""), "/");
  EXPECT_EQ(TQoroPath::DirAddSlash("/a/b"), "/a/b/");
  EXPECT_EQ(TQoroPath::DirAddSlash("/a/b/"), "/a/b/");
}

TEST(QoroPathTest, RootsComeFromTheOverrides) {
  TTempDir temp;
  TEnvOverride app("QORO_APP_DIR", temp.Str() + "/app");
  TEnvOverride tmp("QORO_TEMP_DIR", temp.Str() + "/tmp");
  TEnvOverride docs("QORO_DOCUMENTS_DIR", temp.Str() + "/docs/");
  TQoroPath path;
  EXPECT_EQ(path.GetAppDir(), temp.Str() + "/app/");
  EXPECT_EQ(path.GetSysTempDir(), temp.Str() + "/tmp/");
  EXPECT_EQ(path.GetDocumentsRoot(), temp.Str() + "/docs/");
  EXPECT_EQ(path.GetDocDir("QoroVentrisk"), temp.Str() + "/docs/QoroVentrisk/");
  EXPECT_FALSE(fs::exists(temp.Path() / "docs")); // asking for a folder creates nothing
}

TEST(QoroPathTest, PlatformDefaults) {
  TTempDir temp;
  TEnvOverride app("QORO_APP_DIR", "");
  TEnvOverride tmp("QORO_TEMP_DIR", "");
  TEnvOverride tmpdir("TMPDIR", temp.Str());
  TQoroPath path;
  // The program folder is the folder of the running program: here the test program's.
  EXPECT_EQ(path.GetAppDir(), TQoroPath::DirAddSlash(fs::read_symlink("/proc/self/exe").parent_path().string()));
  EXPECT_EQ(path.GetSysTempDir(), temp.Str() + "/");
  TEnvOverride noTmpdir("TMPDIR", "");
  EXPECT_EQ(TQoroPath().GetSysTempDir(), "/tmp/");
}

TEST(QoroPathTest, DocumentsFolderSources) {
  TTempDir temp;
  const std::string home = temp.Str() + "/home";
  TEnvOverride docs("QORO_DOCUMENTS_DIR", "");
  TEnvOverride xdgDocs("XDG_DOCUMENTS_DIR", "");
  TEnvOverride homeVar("HOME", home);
  TEnvOverride config("XDG_CONFIG_HOME", temp.Str() + "/config");
  // Nothing configured: $HOME/Documents.
  EXPECT_EQ(TQoroPath().GetDocumentsRoot(), home + "/Documents/");
  // The user-dirs file names the folder, "$HOME" expanded.
  fs::create_directories(temp.Path() / "config");
  WriteFileBytes(temp.Path() / "config" / "user-dirs.dirs", "# comment\nXDG_DESKTOP_DIR=\"$HOME/Desktop\"\n  XDG_DOCUMENTS_DIR=\"$HOME/Dokumente\"\n");
  EXPECT_EQ(TQoroPath().GetDocumentsRoot(), home + "/Dokumente/");
  // A relative entry is ignored.
  WriteFileBytes(temp.Path() / "config" / "user-dirs.dirs", "XDG_DOCUMENTS_DIR=\"Docs\"\n");
  EXPECT_EQ(TQoroPath().GetDocumentsRoot(), home + "/Documents/");
  // The environment beats the file, and the program's own override beats both.
  TEnvOverride xdgSet("XDG_DOCUMENTS_DIR", temp.Str() + "/xdg");
  EXPECT_EQ(TQoroPath().GetDocumentsRoot(), temp.Str() + "/xdg/");
  TEnvOverride own("QORO_DOCUMENTS_DIR", temp.Str() + "/own");
  EXPECT_EQ(TQoroPath().GetDocumentsRoot(), temp.Str() + "/own/");
}

TEST(QoroPathTest, FirstDocDirTagWinsAndValuesStayCached) {
  TTempDir temp;
  TEnvOverride docs("QORO_DOCUMENTS_DIR", temp.Str());
  TEnvOverride app("QORO_APP_DIR", temp.Str() + "/first");
  TQoroPath path;
  EXPECT_EQ(path.GetDocDir("First"), temp.Str() + "/First/");
  EXPECT_EQ(path.GetDocDir("Second"), temp.Str() + "/First/");
  EXPECT_EQ(path.GetAppDir(), temp.Str() + "/first/");
  TEnvOverride docsLater("QORO_DOCUMENTS_DIR", temp.Str() + "/other");
  TEnvOverride appLater("QORO_APP_DIR", temp.Str() + "/second");
  EXPECT_EQ(path.GetDocDir("Third"), temp.Str() + "/First/");
  EXPECT_EQ(path.GetAppDir(), temp.Str() + "/first/");
  EXPECT_EQ(path.GetDocDir("Tag/"), temp.Str() + "/First/");
  EXPECT_EQ(TQoroPath().GetDocDir("Tag/"), temp.Str() + "/other/Tag/"); // no doubled "/"
  EXPECT_EQ(&GetQoroPath(), &GetQoroPath());
}

TEST(QoroDirectoryTest, CreateDirectoryIfNotExists) {
  TTempDir temp;
  const fs::path deep = temp.Path() / "a" / "b" / "c";
  QoroDirectory::CreateDirectoryIfNotExists(deep.string() + "/");
  ASSERT_TRUE(fs::is_directory(deep));
  // Every folder it makes is private to the user.
  for (const fs::path& made : {temp.Path() / "a", temp.Path() / "a" / "b", deep}) {
    struct stat info {};
    ASSERT_EQ(::stat(made.c_str(), &info), 0);
    EXPECT_EQ(info.st_mode & 0777, 0700u) << made;
  }
  QoroDirectory::CreateDirectoryIfNotExists(deep.string()); // already there: nothing to do
  WriteFileBytes(temp.Path() / "file", "x");
  EXPECT_THROW(QoroDirectory::CreateDirectoryIfNotExists((temp.Path() / "file").string()), std::runtime_error);
  EXPECT_THROW(QoroDirectory::CreateDirectoryIfNotExists((temp.Path() / "file" / "sub").string()), std::runtime_error);
  EXPECT_THROW(QoroDirectory::CreateDirectoryIfNotExists(""), std::runtime_error);
}

TEST(QoroDirectoryTest, DeletesOnlyStrictlyInsideTheRoot) {
  TTempDir temp;
  const fs::path root = temp.Path() / "Data";
  const fs::path outside = temp.Path() / "Outside";
  fs::create_directories(root / "SearchEngine" / "Bing" / "deep");
  fs::create_directories(outside);
  WriteFileBytes(root / "SearchEngine" / "Bing" / "deep" / "f.txt", "x");
  WriteFileBytes(outside / "keep.txt", "keep");
  fs::create_directories(temp.Path() / "DataX"); // shares the root's name as a prefix

  const std::string r = root.string();
  struct TCase {
    std::string dir;
    bool inside;
  } cases[] = {
      {r + "/SearchEngine/Bing", true},
      {r + "/SearchEngine/Bing/", true},
      {r + "/missing", true},
      {r, false},
      {r + "/", false},
      {r + "/SearchEngine/..", false},
      {r + "/../Outside", false},
      {r + "/./SearchEngine/../../Outside", false},
      {temp.Str() + "/DataX", false},
      {temp.Str(), false},
      {"/", false},
      {"", false},
  };
  for (const TCase& c : cases)
    EXPECT_EQ(QoroDirectory::IsStrictlyInside(r, c.dir), c.inside) << c.dir;
  EXPECT_TRUE(QoroDirectory::IsStrictlyInside(r + "/", r + "/x"));
  EXPECT_FALSE(QoroDirectory::IsStrictlyInside("", r + "/x"));

  // Refused paths throw, whether they exist or not, and delete nothing.
  for (const std::string& refused : {r, r + "/", r + "/SearchEngine/..", r + "/../Outside", std::string(), temp.Str() + "/DataX", r + "/../nothing"})
    EXPECT_THROW(QoroDirectory::DeleteDirectoryIfExists(r, refused), std::runtime_error) << refused;
  EXPECT_THROW(QoroDirectory::DeleteDirectoryIfExists("", (root / "SearchEngine").string()), std::runtime_error);
  EXPECT_TRUE(fs::exists(root / "SearchEngine" / "Bing" / "deep" / "f.txt"));
  EXPECT_TRUE(fs::exists(outside / "keep.txt"));

  QoroDirectory::DeleteDirectoryIfExists(r, r + "/missing"); // nothing there: nothing to do
  QoroDirectory::DeleteDirectoryIfExists(r, r + "/SearchEngine/Bing");
  EXPECT_FALSE(fs::exists(root / "SearchEngine" / "Bing"));
  EXPECT_TRUE(fs::is_directory(root / "SearchEngine"));
}

TEST(QoroDirectoryTest, LinksNeverLeadOut) {
  TTempDir temp;
  const fs::path root = temp.Path() / "Data";
  const fs::path outside = temp.Path() / "Outside";
  fs::create_directories(root / "Task");
  fs::create_directories(outside);
  WriteFileBytes(outside / "keep.txt", "keep");
  // A link in the root that points out of it is refused.
  fs::create_directory_symlink(outside, root / "LinkOut");
  EXPECT_FALSE(QoroDirectory::IsStrictlyInside(root.string(), (root / "LinkOut").string()));
  EXPECT_THROW(QoroDirectory::DeleteDirectoryIfExists(root.string(), (root / "LinkOut").string()), std::runtime_error);
  EXPECT_THROW(QoroDirectory::DeleteDirectoryIfExists(root.string(), (root / "LinkOut" / "sub").string()), std::runtime_error);
  // A link to the root itself is the root.
  fs::create_directory_symlink(root, root / "Task" / "LinkToRoot");
  EXPECT_THROW(QoroDirectory::DeleteDirectoryIfExists(root.string(), (root / "Task" / "LinkToRoot").string()), std::runtime_error);
  // A folder inside that holds a link out: the link goes, what it points to stays.
  fs::remove(root / "Task" / "LinkToRoot");
  fs::create_directory_symlink(outside, root / "Task" / "LinkOut");
  QoroDirectory::DeleteDirectoryIfExists(root.string(), (root / "Task").string());
  EXPECT_FALSE(fs::exists(fs::symlink_status(root / "Task")));
  EXPECT_EQ(ReadFileBytes(outside / "keep.txt"), "keep");
  // The root reached through a link of its own still guards the same folders.
  fs::create_directory_symlink(root, temp.Path() / "RootLink");
  fs::create_directories(root / "Other");
  EXPECT_TRUE(QoroDirectory::IsStrictlyInside((temp.Path() / "RootLink").string(), (root / "Other").string()));
  EXPECT_FALSE(QoroDirectory::IsStrictlyInside((temp.Path() / "RootLink").string(), root.string()));
}

TEST(QoroFileTest, GetNewFileName) {
  TTempDir temp;
  const fs::path report = temp.Path() / "report.txt";
  EXPECT_EQ(QoroFile::GetNewFileName(report.string()), report.string());
  WriteFileBytes(report, "x");
  EXPECT_EQ(QoroFile::GetNewFileName(report.string()), (temp.Path() / "report(1).txt").string());
  WriteFileBytes(temp.Path() / "report(1).txt", "x");
  EXPECT_EQ(QoroFile::GetNewFileName(report.string()), (temp.Path() / "report(2).txt").string());
  WriteFileBytes(temp.Path() / "noext", "x");
  EXPECT_EQ(QoroFile::GetNewFileName((temp.Path() / "noext").string()), (temp.Path() / "noext(1)").string());
  EXPECT_EQ(QoroFile::GetNewFileName(""), "");
  // A relative name is made absolute.
  EXPECT_EQ(QoroFile::GetNewFileName("surely-missing.csv"), (fs::current_path() / "surely-missing.csv").string());
}

TEST(QoroFileTest, GetNewFileNameGivesUpAfterTenThousand) {
  TTempDir temp;
  WriteFileBytes(temp.Path() / "r.txt", "");
  for (int n = 1; n <= 10000; ++n)
    WriteFileBytes(temp.Path() / ("r(" + std::to_string(n) + ").txt"), "");
  EXPECT_EQ(QoroFile::GetNewFileName((temp.Path() / "r.txt").string()), "");
}

TEST(QoroFileTest, SaveBytesAtomicReplacesWholeFilesOnly) {
  TTempDir temp;
  const fs::path file = temp.Path() / "config.json";
  QoroFile::SaveBytesAtomic(file.string(), "first");
  EXPECT_EQ(ReadFileBytes(file), "first");
  EXPECT_EQ(fs::status(file).permissions() & fs::perms::all, fs::perms::owner_read | fs::perms::owner_write);

  // A stale, world-writable temporary file is replaced, never written through.
  WriteFileBytes(temp.Path() / "config.json.tmp", "stale");
  fs::permissions(temp.Path() / "config.json.tmp", fs::perms::all);
  QoroFile::SaveBytesAtomic(file.string(), "second");
  EXPECT_EQ(ReadFileBytes(file), "second");
  EXPECT_EQ(fs::status(file).permissions() & fs::perms::all, fs::perms::owner_read | fs::perms::owner_write);
  EXPECT_FALSE(fs::exists(temp.Path() / "config.json.tmp"));

  // A failure leaves the old content and no temporary file.
  fs::create_directory(temp.Path() / "taken");
  fs::create_directory(temp.Path() / "taken" / "x");
  WriteFileBytes(temp.Path() / "taken" / "x" / "inside", "keep");
  EXPECT_THROW(QoroFile::SaveBytesAtomic((temp.Path() / "taken" / "x").string(), "new"), std::runtime_error);
  EXPECT_EQ(ReadFileBytes(temp.Path() / "taken" / "x" / "inside"), "keep");
  EXPECT_FALSE(fs::exists(temp.Path() / "taken" / "x.tmp"));
  EXPECT_THROW(QoroFile::SaveBytesAtomic((temp.Path() / "missing" / "f").string(), "new"), std::runtime_error);
}

TEST(QoroFileTest, SaveBytesAtomicNeverRunsWithoutAFullTarget) {
  // A save with an empty or relative target once removed "./.tmp" of whatever folder the program ran in.
  TTempDir temp;
  WriteFileBytes(temp.Path() / ".tmp", "someone's");
  WriteFileBytes(temp.Path() / "config.json.tmp", "someone else's");
  const std::string before = SnapshotFolder(temp.Path());
  {
    const TWorkingFolder working(temp.Path());
    for (const std::string target : {"", "config.json", "./config.json"}) {
      SCOPED_TRACE(target);
      EXPECT_THROW(QoroFile::SaveBytesAtomic(target, "new"), std::runtime_error);
    }
  }
  EXPECT_EQ(SnapshotFolder(temp.Path()), before);
}

TEST(QoroFileTest, OwnFilesAndFoldersAreNeverReachedThroughALink) {
  TTempDir temp;
  const fs::path data = temp.Path() / "data";
  const fs::path outside = temp.Path() / "outside";
  fs::create_directories(data);
  fs::create_directories(outside);
  WriteFileBytes(outside / "victim", "outside");
  fs::create_symlink(outside / "victim", data / "config.json");
  fs::create_symlink(outside / "missing", data / "dangling");
  fs::create_symlink(outside, data / "FromURL");
  const std::string before = SnapshotFolder(outside);

  const auto refused = [](const std::function<void()>& step, const fs::path& link) {
    try {
      step();
      ADD_FAILURE() << "not refused: " << link;
    } catch (const std::runtime_error& e) {
      EXPECT_NE(std::string(e.what()).find(link.string() + "\" is a symbolic link"), std::string::npos) << e.what();
    }
  };
  refused([&] { QoroFile::ReadOwnFile((data / "config.json").string()); }, data / "config.json");
  refused([&] { QoroFile::SaveBytesAtomic((data / "config.json").string(), "new"); }, data / "config.json");
  refused([&] { QoroFile::OpenNoFollow((data / "dangling").string(), O_RDWR | O_CREAT, 0600, "Can not open"); }, data / "dangling");
  refused([&] { QoroDirectory::CreateOwnDirectory(data.string(), (data / "FromURL" / "0001").string()); }, data / "FromURL");
  EXPECT_EQ(SnapshotFolder(outside), before);
  EXPECT_TRUE(fs::is_symlink(data / "config.json"));

  // The data folder itself may be a link (documents on another disk).
  fs::create_symlink(data, temp.Path() / "linked-data");
  QoroDirectory::CreateOwnDirectory((temp.Path() / "linked-data").string(), (temp.Path() / "linked-data" / "SearchEngine" / "Bing").string());
  EXPECT_TRUE(fs::is_directory(fs::symlink_status(data / "SearchEngine" / "Bing")));
  EXPECT_EQ(QoroFile::ReadOwnFile((data / "missing").string()), std::nullopt);
}

TEST(QoroFileTest, WhatIsNotAPlainFileIsRefusedAtOnceByEveryOpenOfAnOwnFile) {
  // A named pipe once held the program for good in a blocking open; a folder or a link is refused alike.
  const std::vector<std::pair<const char*, std::function<void(const std::string&)>>> steps = {
      {"read", [](const std::string& file) { QoroFile::ReadOwnFile(file); }},
      {"open to read", [](const std::string& file) { ::close(QoroFile::OpenOwnFileIfExists(file, O_RDONLY, "Can not read")); }},
      {"open to append", [](const std::string& file) { ::close(QoroFile::OpenNoFollow(file, O_WRONLY | O_CREAT | O_APPEND, 0600, "Can not open")); }},
      {"open to read and write", [](const std::string& file) { ::close(QoroFile::OpenNoFollow(file, O_RDWR | O_CREAT, 0600, "Can not open")); }},
      {"replace", [](const std::string& file) { QoroFile::SaveBytesAtomic(file, "new"); }},
  };
  for (const TNotPlainKind kind : AllNotPlainKinds())
    for (const auto& [name, step] : steps) {
      SCOPED_TRACE(std::string(name) + " of a " + NotPlainKindName(kind));
      TTempDir temp;
      const fs::path outside = temp.Path() / "outside";
      fs::create_directories(outside);
      const fs::path file = temp.Path() / "config.json";
      PutNotPlainFile(file, kind, outside);
      const std::string before = SnapshotFolder(outside);
      std::string error;
      EXPECT_TRUE(ComesBackPromptly(
          [&] {
            try {
              step(file.string());
            } catch (const std::runtime_error& e) {
              error = e.what();
            }
          },
          {file}));
      EXPECT_NE(error.find(RefusalOf(file)), std::string::npos) << error;
      struct stat info {};
      ASSERT_EQ(::lstat(file.c_str(), &info), 0);
      EXPECT_EQ(S_ISFIFO(info.st_mode), kind == TNotPlainKind::Fifo);
      EXPECT_EQ(SnapshotFolder(outside), before);
      EXPECT_FALSE(fs::exists(temp.Path() / "config.json.tmp"));
    }
}

// The end of a file, as far as the program writes it, whatever the file's size and shape: whole lines only
// (never a cut line or character), the newest first to go when there are too many, long ones left out.
TEST(QoroFileTest, ATailHoldsTheNewestWholeLinesOfTheFilesEndOnly) {
  const std::string bom = "\xEF\xBB\xBF";
  const TTailLimits small{64, 3, 16};
  const TTailLimits window{4 << 20, 5000, 64 << 10};
  constexpr uint64_t Gigabyte = uint64_t(1) << 30;
  std::string lines;
  for (int i = 0; i < 100; ++i)
    lines += "line " + std::to_string(i) + "\r\n";
  std::string wide; // ten-byte lines of three-byte characters, so that the window starts inside one
  for (int i = 0; i < 10; ++i)
    wide += Zhong + Zhong + Zhong + "\n";
  struct TCase {
    const char* name;
    std::string head;
    uint64_t size; // > head + tail: a hole of zeros between them
    std::string tail;
    TTailLimits limits;
    std::string expected;
  };
  const std::vector<TCase> cases = {
      {"a small file whole, its last line without an end", bom, 0, "a\r\nb", small, bom + "a\r\nb"},
      {"zeros", "", 1000, "", small, ""},
      {"a gigabyte of zeros", bom, Gigabyte, "", window, bom},
      {"one endless line", "", 0, std::string(1000, 'x'), small, ""},
      {"many short lines: the newest that fit", bom, 0, lines, small, bom + "line 97\r\nline 98\r\nline 99\r\n"},
      {"many short lines after a gigabyte", bom, Gigabyte, "\r\n" + lines, window, bom + lines},
      {"characters cut at the window's start", bom, 0, wide, {25, 10, 16}, bom + Zhong + Zhong + Zhong + "\n" + Zhong + Zhong + Zhong + "\n"},
      {"a window that starts a line", "", 0, "abc\nde\nfg\n", {6, 10, 16}, "de\nfg\n"},
      {"a CR LF split by the window's start", "", 0, "abc\r\nde\rfg\n", {8, 10, 16}, "de\rfg\n"},
      {"a line longer than the limit is left out", "", 0, "a\r\n" + std::string(20, 'x') + "\r\nb\r\n", small, "a\r\nb\r\n"},
  };
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.name);
    TTempDir temp;
    const fs::path file = temp.Path() / "mem_PageLog";
    if (c.size > 0)
      WriteSparseFile(file, c.head, c.size, c.tail);
    else
      WriteFileBytes(file, c.head + c.tail);
    EXPECT_EQ(QoroFile::ReadOwnFileTail(file.string(), c.limits), c.expected);
  }
  TTempDir temp;
  EXPECT_EQ(QoroFile::ReadOwnFileTail((temp.Path() / "missing").string(), small), std::nullopt);
}

TEST(QoroFileTest, APlainOwnFileOpensInBlockingMode) {
  TTempDir temp;
  const std::string file = (temp.Path() / "Output.Dat").string();
  const int handle = QoroFile::OpenNoFollow(file, O_RDWR | O_CREAT | O_APPEND, 0600, "Can not open");
  EXPECT_EQ(::fcntl(handle, F_GETFL) & O_NONBLOCK, 0);
  ::close(handle);
  EXPECT_EQ(QoroFile::OpenOwnFileIfExists((temp.Path() / "missing").string(), O_RDONLY, "Can not read"), -1);
}

} // namespace
