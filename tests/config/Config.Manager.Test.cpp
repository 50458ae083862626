/*
 * Tests the configuration manager and its list files against real files in temporary folders.
 * TConfigManager::CreateFromFile reads config.json into its sections (ConfigNormal, ConfigDefault,
 * URLFilter), and Save writes them back. A file that is missing, cut short, empty, oversized, a
 * link, a pipe or a folder leaves the defaults in place; an unreadable regular file is moved aside
 * as ".damaged", and a one-time reset notice is offered. TConfigURLFilter reads its line lists
 * from the "config" folder, looking in the program folder before the working folder. The last
 * tests change process-wide state (working folder, resource folder, cloud and sign-in settings)
 * and set it back before they end.
 */
#include <algorithm>
#include <filesystem>
#include <memory>
#include <string>
#include <sys/stat.h>
#include <vector>

#include <gtest/gtest.h>

#include "Auth.Facebook.h"

#include "Config.Hosts.h"
#include "Config.Manager.h"
#include "DataModule.Cloud.h"
#include "DataProcess.PageAnalyse.FieldConfigs.h"
#include "LogCapture.h"
#include "OwnFileKinds.h"
#include "TestSupport.h"
#include "Utils.Assert.h"
#include "Utils.Regex.h"
#include "Utils.UserAgent.h"

namespace {

// The UTF-8 byte-order mark. Files the manager writes begin with it, and the readers accept it in
// front of JSON and list files.
const std::string Bom = "\xEF\xBB\xBF";

// A shipped golden file with its "fileName" set to the file's path.
std::string Golden(const std::string& name, const std::string& fileName) {
  // Golden files are shipped under the test data folder. The manager writes its own path into
  // "fileName", so byte-for-byte comparison needs the real path put in.
  std::string text = ReadFileBytes(TestDataDir() / "config" / name);
  // Only the first "@FILE@" is replaced; 6 is the length of that marker.
  text.replace(text.find("@FILE@"), 6, fileName);
  return text;
}

// Each test gets a new temporary folder, so no file or ".damaged" copy carries over from another
// test.
class ConfigFile : public ::testing::Test {
protected:
  std::string File() const { return (dir.Path() / "config.json").string(); }
  // The bytes are written before the manager is made, so it reads exactly them. Resetting the
  // returned pointer runs the destructor, which some tests rely on to trigger a save.
  std::unique_ptr<TConfigManager> Load(const std::string& bytes) {
    WriteFileBytes(File(), bytes);
    return TConfigManager::CreateFromFile(File());
  }
  TTempDir dir;
};

} // namespace

// The default file and an edited file must both come back byte for byte, so member order,
// escaping, indentation and the mark must all match the golden files.
TEST_F(ConfigFile, SavingTheDefaultsGivesTheGoldenFileAndARoundTripKeepsEveryByte) {
  // A path with no file is not an error: the manager starts from the defaults and keeps the path
  // for Save.
  const auto config = TConfigManager::CreateFromFile(File()); // no file yet
  config->Save();
  const std::string saved = ReadFileBytes(File());
  EXPECT_EQ(saved, Golden("default-config.json", File()));

  const std::string edited = Golden("edited-config.json", File());
  Load(edited)->Save();
  EXPECT_EQ(ReadFileBytes(File()), edited);
}

TEST_F(ConfigFile, EditedValuesAreReadBack) {
  const auto config = Load(Golden("edited-config.json", File()));
  EXPECT_TRUE(config->ConfigNormal().SimulateBrowserDig());
  EXPECT_EQ(config->ConfigNormal().NetTimeOut(), 120);
  // The Chinese keyword shows that UTF-8 text is kept as it is, not escaped or altered.
  EXPECT_EQ(config->URLFilter().StoredExcludeKeywords(), (std::vector<std::string>{"gov", "图片"}));
  EXPECT_TRUE(config->URLFilter().LinkIncludeKeywordEnabled());
  EXPECT_EQ(config->ConfigDefault().SearchEngineTypes(), "Baidu So");
  EXPECT_EQ(config->ConfigDefault().GetValue("searchkeywordbaidub2b"), "钢管");
  // The escaped quotes in the JSON come back as plain quote characters.
  EXPECT_EQ(config->ConfigDefault().UserAgent(), "Agent \"quoted\"");
}

// The default time-out is 30. Present members overwrite it and unknown members are ignored, but a
// type error anywhere discards the whole file. That is why "wrong type later on" expects 30 even
// though a valid 60 came first.
TEST_F(ConfigFile, MissingOrBrokenFilesGiveTheDefaultsAndPresentMembersOverwriteThem) {
  struct Case {
    const char* name;
    std::string bytes; // "<none>": no file
    int netTimeOut;
  };
  const std::vector<Case> cases = {
      {"no file", "<none>", 30},
      {"only the time-out", R"({"configNormal":{"netTimeOut":60}})", 60},
      {"byte-order mark", Bom + R"({"configNormal":{"netTimeOut":60}})", 60},
      {"unknown members", R"({"extra":1,"configNormal":{"netTimeOut":60,"colour":"red"}})", 60},
      {"array", "[]", 30},
      {"null", "null", 30},
      {"empty", "", 30},
      {"not JSON", "not json", 30},
      {"cut short", R"({"configNormal":{"netTimeOut":60)", 30},
      {"wrong type", R"({"configNormal":{"netTimeOut":"x"}})", 30},
      {"wrong type later on", R"({"configNormal":{"netTimeOut":60},"configDefault":{"keys":[1]}})", 30},
      {"section not an object", R"({"configNormal":{"netTimeOut":60},"uRLFilter":3})", 30},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    std::filesystem::remove(File());
    const auto config = c.bytes == "<none>" ? TConfigManager::CreateFromFile(File()) : Load(c.bytes);
    EXPECT_EQ(config->ConfigNormal().NetTimeOut(), c.netTimeOut);
    EXPECT_EQ(config->FileName(), File());
    // No case sets configDefault successfully, so that section equals a default-built one every
    // time.
    EXPECT_EQ(config->ConfigDefault(), TConfigDefault());
    EXPECT_EQ(config->ConfigDefault().SearchEngineDepth(), 2);
    EXPECT_FALSE(config->ConfigNormal().SimulateBrowserDig());
  }
}

// A "fileName" member inside the file is read but never used as a target. Save writes to the path
// that was opened and records that path in the file.
TEST_F(ConfigFile, TheFilesOwnFileNameNeverRedirectsASave) {
  const std::string elsewhere = (dir.Path() / "elsewhere.json").string();
  const auto config = Load(R"({"fileName":")" + elsewhere + R"(","configNormal":{"netTimeOut":45}})");
  config->Save();
  EXPECT_FALSE(std::filesystem::exists(elsewhere));
  EXPECT_NE(ReadFileBytes(File()).find(R"("fileName":")" + File() + "\""), std::string::npos);
  EXPECT_EQ(TConfigManager::CreateFromFile(File())->ConfigNormal().NetTimeOut(), 45);
}

TEST_F(ConfigFile, SaveReplacesTheFileWholeAndPrivately) {
  Load(R"({"configNormal":{"netTimeOut":60}})")->Save();
  struct stat info {};
  ASSERT_EQ(stat(File().c_str(), &info), 0);
  // Only the owner may read or write the saved file.
  EXPECT_EQ(info.st_mode & 0777, 0600u);
  // Nothing but the file is left behind.
  EXPECT_EQ(std::distance(std::filesystem::directory_iterator(dir.Path()), std::filesystem::directory_iterator()), 1);
}

TEST_F(ConfigFile, AFailedSaveThrowsAndLeavesTheOldFile) {
  // The result is dropped at once. With no needSave flag its destructor writes nothing, so File()
  // keeps exactly these bytes.
  Load(R"({"configNormal":{"netTimeOut":60}})");
  // A path in a folder that does not exist still loads the defaults; only Save fails, with
  // std::runtime_error, and the file at File() must stay untouched.
  const auto config = TConfigManager::CreateFromFile((dir.Path() / "missing-folder" / "config.json").string());
  EXPECT_THROW(config->Save(), std::runtime_error);
  EXPECT_EQ(ReadFileBytes(File()), R"({"configNormal":{"netTimeOut":60}})");
}

TEST_F(ConfigFile, InvalidUtf8InAKeywordDoesNotBreakTheSave) {
  auto config = TConfigManager::CreateFromFile(File());
  // 0xFF never appears in valid UTF-8. nlohmann's dump throws on such bytes by default, so Save
  // must handle them itself.
  config->URLFilter().SetExcludeKeywords({std::string("bad\xFF")});
  EXPECT_NO_THROW(config->Save());
  // The keyword survives the save and the reread as one entry.
  EXPECT_EQ(TConfigManager::CreateFromFile(File())->URLFilter().StoredExcludeKeywords().size(), 1u);
}

TEST_F(ConfigFile, NeedSaveWritesOnceAtDestructionWithTheFlagCleared) {
  // Resetting the pointer runs the destructor, and the needSave flag makes it write the file once.
  Load(R"({"configNormal":{"needSave":true,"netTimeOut":60}})").reset();
  const auto reread = TConfigManager::CreateFromFile(File());
  EXPECT_FALSE(reread->ConfigNormal().NeedSave());
  EXPECT_EQ(reread->ConfigNormal().NetTimeOut(), 60);
  // The original bytes had no mark, so a leading mark proves the file was rewritten.
  EXPECT_EQ(ReadFileBytes(File()).substr(0, 3), Bom);

  // Without the flag nothing is written.
  const std::string untouched = R"({"configNormal":{"netTimeOut":61}})";
  WriteFileBytes(File(), untouched);
  // Without the flag, destruction must leave the bytes exactly as written.
  TConfigManager::CreateFromFile(File()).reset();
  EXPECT_EQ(ReadFileBytes(File()), untouched);
}

TEST_F(ConfigFile, AnUnreadableFileIsKeptAsDamagedWithAnErrorLineBeforeAnySave) {
  auto config = TConfigManager::CreateFromFile(File());
  config->ConfigDefault().SetValue("Host.Update", "https://update.test");
  config->ConfigDefault().SetValue("Update.PublicKey", "0123456789abcdef");
  config->ConfigDefault().SetValue("Token.Cloud", "secret-token");
  config->Save();
  const std::string whole = ReadFileBytes(File());
  // Dropping the last 40 bytes cuts the JSON off before it ends, so it can no longer be parsed.
  const std::string cut = whole.substr(0, whole.size() - 40);
  WriteFileBytes(File(), cut);

  const TLogCapture log;
  config = TConfigManager::CreateFromFile(File());
  // Nothing from the damaged file is used, not even the members that come before the cut.
  EXPECT_EQ(config->ConfigDefault().GetValue("Token.Cloud"), "");
  const std::string damaged = File() + ".damaged";
  ASSERT_TRUE(std::filesystem::exists(damaged));
  EXPECT_EQ(ReadFileBytes(damaged), cut);
  // The mask keeps only permission bits: the copy is owner read and write, like a saved file.
  EXPECT_EQ(std::filesystem::status(damaged).permissions() & std::filesystem::perms::all,
            std::filesystem::perms::owner_read | std::filesystem::perms::owner_write);
  EXPECT_TRUE(log.Has("Error", File() + " can not be read")) << log.AllText();
  EXPECT_TRUE(log.Has("Error", "kept as " + damaged)) << log.AllText();

  // The next save replaces the file; the copy stays, and a second damage never overwrites it.
  config->Save();
  WriteFileBytes(File(), "{\"configNormal\":");
  // Only the side effect matters: the second damaged file goes to ".damaged.1" because ".damaged"
  // already exists.
  TConfigManager::CreateFromFile(File());
  EXPECT_EQ(ReadFileBytes(damaged), cut);
  EXPECT_EQ(ReadFileBytes(damaged + ".1"), "{\"configNormal\":");
}

// A file that holds no settings, as a cut-off save leaves it, or one far larger than the program ever
// writes (a sparse GiB: never read), is damaged: it is moved aside, and the reset is noted once for the
// user with the reason and where the old file is. A good file and a missing one note nothing.
TEST_F(ConfigFile, AFileWithoutSettingsIsMovedAsideAndTheResetIsNotedOnce) {
  // This is a marker, not file content. The loop sees it and makes a 1 GiB sparse file instead, so
  // no GiB is written or read.
  const std::string sparse = "<a sparse GiB>";
  const std::vector<std::pair<std::string, std::string>> cases = {
      {"", "is empty or blank"},
      {" \r\n\t", "is empty or blank"},
      {Bom, "is empty or blank"},
      {Bom + " \r\n", "is empty or blank"},
      {"null", "holds only null"},
      {Bom + "{}", "holds an empty object"},
      {"not json", "holds no valid JSON"},
      {sparse, "is larger than the 128 MiB"},
  };
  // 2^30 bytes, which is 1073741824, eight times the 128 MiB limit (134217728 bytes).
  constexpr uint64_t GiB = uint64_t{1} << 30;
  const std::string damaged = File() + ".damaged";
  for (const auto& [bytes, named] : cases) {
    SCOPED_TRACE("[" + bytes + "]");
    // Clearing the copy from the last case means each case lands in ".damaged" rather than
    // ".damaged.1".
    std::filesystem::remove(damaged);
    if (bytes == sparse)
      MakeSparseFile(File(), GiB);
    else
      WriteFileBytes(File(), bytes);
    const TLogCapture log;
    const auto config = TConfigManager::CreateFromFile(File());
    EXPECT_EQ(config->ConfigNormal().NetTimeOut(), 30);
    // The damaged file is moved, not copied: nothing is left at the original path.
    EXPECT_FALSE(std::filesystem::exists(File()));
    ASSERT_TRUE(std::filesystem::exists(damaged));
    if (bytes == sparse)
      EXPECT_EQ(std::filesystem::file_size(damaged), GiB);
    else
      EXPECT_EQ(ReadFileBytes(damaged), bytes);
    EXPECT_TRUE(log.Has("Error", "kept as " + damaged)) << log.AllText();
    // The notice is handed out once; the second call below gets nothing.
    const auto notice = config->TakeResetNotice();
    ASSERT_TRUE(notice);
    EXPECT_EQ(notice->FileName, File());
    EXPECT_EQ(notice->KeptAs, damaged);
    EXPECT_NE(notice->Reason.find(named), std::string::npos) << notice->Reason;
    EXPECT_FALSE(config->TakeResetNotice());
  }
  std::filesystem::remove(damaged);
  // A missing file is not a reset: there is nothing to move and no notice.
  EXPECT_FALSE(TConfigManager::CreateFromFile(File())->TakeResetNotice()); // missing
  WriteFileBytes(File(), R"({"configNormal":{"netTimeOut":60}})");
  // A good file gives no notice and stays in place, and no ".damaged" copy appears.
  EXPECT_FALSE(TConfigManager::CreateFromFile(File())->TakeResetNotice());
  EXPECT_TRUE(std::filesystem::exists(File()));
  EXPECT_FALSE(std::filesystem::exists(damaged));
}

// configNormal is read first and asks for a save; configDefault then fails on "ten". The working
// folder holds a ".tmp" file that must survive. After destruction the folder must be unchanged,
// the bytes must be kept as ".damaged", and no "save failed" error may be logged.
TEST_F(ConfigFile, AFileThatFailsHalfWayNeverSavesAnywhere) {
  // The section read before the failure asked for a save; the object it was read into had no file name
  // yet, and its save removed "./.tmp" of the working folder.
  TTempDir working;
  WriteFileBytes(working.Path() / ".tmp", "someone's");
  const std::string bytes = R"({"configNormal":{"needSave":true},"configDefault":{"fromURLDepth":"ten"}})";
  const std::string before = SnapshotFolder(working.Path());
  const TLogCapture log;
  {
    const TWorkingFolder in(working.Path());
    // Created and destroyed inside the block, so the destructor runs while TWorkingFolder is in
    // scope.
    Load(bytes).reset();
  }
  EXPECT_EQ(SnapshotFolder(working.Path()), before);
  EXPECT_EQ(ReadFileBytes(File() + ".damaged"), bytes);
  EXPECT_FALSE(log.Has("Error", "save failed")) << log.AllText();
}

TEST_F(ConfigFile, ALinkInPlaceOfTheFileIsNeitherReadNorWrittenThrough) {
  TTempDir outside;
  WriteFileBytes(outside.Path() / "victim.json", R"({"configNormal":{"netTimeOut":60}})");
  // File() is a symbolic link to a valid file in another folder, which would give a time-out of 60
  // if the link were followed.
  std::filesystem::create_symlink(outside.Path() / "victim.json", File());
  const std::string before = SnapshotFolder(outside.Path());
  const TLogCapture log;
  const auto config = TConfigManager::CreateFromFile(File());
  EXPECT_EQ(config->ConfigNormal().NetTimeOut(), 30);
  EXPECT_TRUE(log.Has("Error", File() + "\" is a symbolic link")) << log.AllText();
  // The notice is still given, but KeptAs is empty because the link is not moved.
  EXPECT_EQ(config->TakeResetNotice()->KeptAs, ""); // told, the link left where it is
  EXPECT_THROW(config->Save(), std::runtime_error);
  // Neither the failed Save nor the load may change anything in the folder the link points to.
  EXPECT_EQ(SnapshotFolder(outside.Path()), before);
  EXPECT_TRUE(std::filesystem::is_symlink(File()));
}

TEST_F(ConfigFile, ANamedPipeOrAFolderInPlaceOfTheFileIsRefusedAtOnce) {
  // Opening a FIFO for reading blocks until a writer appears. The refusal must therefore come
  // before any open, and ComesBackPromptly checks that both the load and the save return in time.
  for (const TNotPlainKind kind : {TNotPlainKind::Fifo, TNotPlainKind::Folder}) {
    SCOPED_TRACE(NotPlainKindName(kind));
    TTempDir outside;
    PutNotPlainFile(File(), kind, outside.Path());
    const TLogCapture log;
    std::unique_ptr<TConfigManager> config;
    EXPECT_TRUE(ComesBackPromptly([&] { config = TConfigManager::CreateFromFile(File()); }, {File()}));
    ASSERT_TRUE(config);
    EXPECT_EQ(config->ConfigNormal().NetTimeOut(), 30);
    EXPECT_TRUE(log.Has("Error", RefusalOf(File()))) << log.AllText();
    EXPECT_TRUE(ComesBackPromptly([&] { EXPECT_THROW(config->Save(), std::runtime_error); }, {File()}));
    // symlink_status does not follow a link, so this checks what actually sits at the path; no
    // regular file may have been created there.
    EXPECT_FALSE(std::filesystem::is_regular_file(std::filesystem::symlink_status(File())));
  }
}

TEST(ConfigDefaultTest, KeyedValues) {
  TConfigDefault config;
  config.SetValue("SearchKeywordBaiduB2B", "steel");
  // Keys ignore case: this replaces the value but keeps the first spelling of the key.
  config.SetValue("searchkeywordbaidub2b", "pipe"); // same key, other case: replaced
  // An empty key is ignored, so only two keys are stored.
  config.SetValue("", "ignored");
  config.SetValue("ProxyHostBaiduB2B", "10.0.0.1");
  EXPECT_EQ(config.Keys(), (std::vector<std::string>{"SearchKeywordBaiduB2B", "ProxyHostBaiduB2B"}));
  EXPECT_EQ(config.Values(), (std::vector<std::string>{"pipe", "10.0.0.1"}));
  for (const char* key : {"SearchKeywordBaiduB2B", "SEARCHKEYWORDBAIDUB2B", "searchKeywordBaiduB2b"})
    EXPECT_EQ(config.GetValue(key), "pipe") << key;
  EXPECT_EQ(config.GetValue("Unknown"), "");
  EXPECT_EQ(config.GetValue(""), "");
}

// Keys and values are parallel lists matched by index, and a hand-edited file may leave them of
// different lengths.
TEST(ConfigDefaultTest, AHandEditedFileWithFewerValuesThanKeysIsHandledSafely) {
  TConfigDefault config;
  config.ReadJson(nlohmann::ordered_json::parse(R"({"keys":["A","B"],"values":["1"]})"));
  EXPECT_EQ(config.GetValue("a"), "1");
  EXPECT_EQ(config.GetValue("b"), ""); // no value at its index
  // "b" matches "B", but "B" has no value at index 1, so "b" is added as a third key and "2" as
  // the second value.
  config.SetValue("b", "2"); // the key has no value: key and value are appended
  EXPECT_EQ(config.Keys(), (std::vector<std::string>{"A", "B", "b"}));
  EXPECT_EQ(config.Values(), (std::vector<std::string>{"1", "2"}));
  // Lookup finds the first match, "B" at index 1, and values[1] is now "2".
  EXPECT_EQ(config.GetValue("B"), "2"); // the first "B" now has a value at its index
}

TEST(ConfigDefaultTest, UpdateUserAgentAlwaysChangesTheAgent) {
  TQoroRandom random;
  TConfigDefault config;
  // The current agent is in the table and the random source keeps drawing it first.
  config.SetUserAgent(std::string(DesktopUserAgents[3]));
  // The scripted draws are taken in order: 3 is the current agent, so the three draws of 3 are
  // skipped and 7 is chosen.
  random.SetRandomIndex({3, 3, 3, 7});
  config.UpdateUserAgent(random);
  EXPECT_EQ(config.UserAgent(), DesktopUserAgents[7]);
  // A source that only ever draws the current agent still cannot leave it unchanged.
  random.SetRandomIndex({7});
  config.UpdateUserAgent(random);
  EXPECT_NE(config.UserAgent(), DesktopUserAgents[7]);
  // Unscripted: a new agent every time.
  random.ClearRandomIndex();
  for (int i = 0; i < 50; ++i) {
    const std::string before = config.UserAgent();
    config.UpdateUserAgent(random);
    EXPECT_NE(config.UserAgent(), before);
  }
}

class ConfigListFiles : public ::testing::Test {
protected:
  // Lists are looked up under "config" inside the resource folder, so that subfolder is created
  // and the filter pointed at the temporary folder.
  void SetUp() override {
    std::filesystem::create_directories(dir.Path() / "config");
    filter.SetResourceDir(dir.Str());
  }
  void Write(const char* relative, const std::string& bytes) { WriteFileBytes(dir.Path() / relative, bytes); }
  TTempDir dir;
  TConfigURLFilter filter;
};

TEST_F(ConfigListFiles, ListFilesSplitAtEveryKindOfLineBreak) {
  struct Case {
    std::string bytes;
    std::vector<std::string> lines;
  };
  // CRLF, LF and lone CR all end a line. A final break adds no empty last line, while an empty
  // line between two breaks is kept. The mark is stripped, an empty file gives no lines, and a
  // single "\n" gives one empty line.
  const std::vector<Case> cases = {
      {"a\r\nb\nc\rd", {"a", "b", "c", "d"}},
      {"a\nb\n", {"a", "b"}},
      {"a\r\n\r\nb\r\n", {"a", "", "b"}},
      {Bom + "图片\nb", {"图片", "b"}},
      {"", {}},
      {"\n", {""}},
  };
  for (const auto& c : cases) {
    Write(TConfigURLFilter::ExcludeHrefsFile, c.bytes);
    EXPECT_EQ(filter.ExcludeHrefs(), c.lines) << c.bytes;
  }
}

TEST_F(ConfigListFiles, ExcludeHrefsIsReadAnewAndMustExist) {
  try {
    filter.ExcludeHrefs();
    FAIL() << "no assertion";
  } catch (const TAssertionError& e) {
    // The message spells the path with a backslash whatever the platform.
    EXPECT_STREQ(e.what(), "Can not found file config\\ExcludeHrefs.cfg");
  }
  // The file is read again on every call, so each rewrite shows up at once.
  Write(TConfigURLFilter::ExcludeHrefsFile, "javascript:\n");
  EXPECT_EQ(filter.ExcludeHrefs(), (std::vector<std::string>{"javascript:"}));
  Write(TConfigURLFilter::ExcludeHrefsFile, "mailto:\n");
  EXPECT_EQ(filter.ExcludeHrefs(), (std::vector<std::string>{"mailto:"}));
}

TEST_F(ConfigListFiles, DefaultListsAreReadOnceKeptAndSaved) {
  // No file: empty, every time.
  EXPECT_TRUE(filter.ExcludeKeywords().empty());
  EXPECT_TRUE(filter.LinkIncludeKeywords().empty());

  Write(TConfigURLFilter::DefaultExcludeKeywordsFile, "gov\nedu\n");
  Write(TConfigURLFilter::DefaultIncludeKeywordsFile, "contact\n");
  EXPECT_EQ(filter.ExcludeKeywords(), (std::vector<std::string>{"gov", "edu"}));
  EXPECT_EQ(filter.LinkIncludeKeywords(), (std::vector<std::string>{"contact"}));
  std::filesystem::remove_all(dir.Path() / "config");
  // Once read, the list is kept in memory, so removing the folder changes nothing.
  EXPECT_EQ(filter.ExcludeKeywords(), (std::vector<std::string>{"gov", "edu"})); // not read again
  // The saved JSON holds the lists taken from the default files along with the flag.
  EXPECT_EQ(filter.ToJson().dump(), R"({"excludeKeywords":["gov","edu"],"linkIncludeKeywordEnabled":false,"linkIncludeKeywords":["contact"]})");
}

TEST_F(ConfigListFiles, AStoredListIsNotReplacedByTheDefaultFile) {
  Write(TConfigURLFilter::DefaultExcludeKeywordsFile, "gov\n");
  // A list set in the configuration wins over the default file.
  filter.SetExcludeKeywords({"mine"});
  EXPECT_EQ(filter.ExcludeKeywords(), (std::vector<std::string>{"mine"}));
}

// A program started from another folder still finds lists kept in the working folder; its own come first.
TEST(ConfigListFileLookup, TheProgramFolderFirstThenTheWorkingFolder) {
  TTempDir program, working;
  std::filesystem::create_directories(program.Path() / "config");
  std::filesystem::create_directories(working.Path() / "config");
  const std::filesystem::path before = std::filesystem::current_path();
  SetConfigResourceDir(program.Str());
  std::filesystem::current_path(working.Path());
  TConfigURLFilter filter;
  // Neither folder has the file yet, so the assertion fires.
  EXPECT_THROW(filter.ExcludeHrefs(), TAssertionError);
  WriteFileBytes(working.Path() / TConfigURLFilter::ExcludeHrefsFile, "working\n");
  // Only the working folder has it, so it is used from there.
  EXPECT_EQ(filter.ExcludeHrefs(), (std::vector<std::string>{"working"}));
  WriteFileBytes(program.Path() / TConfigURLFilter::ExcludeHrefsFile, "program\n");
  // With both folders holding it, the program folder's copy wins.
  EXPECT_EQ(filter.ExcludeHrefs(), (std::vector<std::string>{"program"}));
  // The working folder and resource folder are process-wide, so both are set back for the tests
  // that follow.
  std::filesystem::current_path(before);
  SetConfigResourceDir("");
}

// The lists the program ships: the href patterns keep documents, pictures, archives, media and programs out
// of a crawl (applied as page analysis applies them: searched in the href, case ignored) and let pages through,
// also on hosts whose top-level domain looks like a file type.
TEST(ShippedListFiles, HrefPatternsExcludeFilesAndKeepPages) {
  // The shipped "config" folder is two levels above the test data. Its parent is the resource
  // folder, because lookups add "config/" themselves.
  const std::filesystem::path shipped = TestDataDir() / ".." / ".." / "config";
  TConfigURLFilter filter;
  filter.SetResourceDir(shipped.parent_path().string());
  std::vector<std::unique_ptr<TRegex>> patterns;
  for (const std::string& line : filter.ExcludeHrefs())
    patterns.push_back(std::make_unique<TRegex>(line, ro_IgnoreCase)); // throws if one does not compile
  ASSERT_FALSE(patterns.empty());
  // An href is excluded when any pattern matches anywhere in it.
  const auto excluded = [&](const std::string& href) {
    return std::any_of(patterns.begin(), patterns.end(), [&](const auto& p) { return p->IsMatch(href); });
  };
  for (const char* href : {"http://a.com/x/Report.PDF", "report.docx?v=2", "/img/logo.png#top", "//cdn.a.com/v/clip.mp4",
                           "files/archive.tar.gz", "song.MP3", "setup.exe", "app.apk", "photo.jpeg?w=200"})
    EXPECT_TRUE(excluded(href)) << href;
  for (const char* href : {"http://a.com/contact.html", "/about/", "http://shop.mov", "https://files.zip/", "https://a.com/pdf",
                           "http://a.com/get?file=x.pdf", "page.php?id=3", "http://a.com/", "#top", "联系我们.html"})
    EXPECT_FALSE(excluded(href)) << href;

  // Every line of the keyword lists is one keyword: none empty, none with blanks around it.
  for (const char* list : {TConfigURLFilter::DefaultExcludeKeywordsFile, TConfigURLFilter::DefaultIncludeKeywordsFile}) {
    std::vector<std::string> lines;
    // ReadConfigListFile reports a missing or unreadable file by returning false.
    ASSERT_TRUE(ReadConfigListFile((shipped.parent_path() / list).string(), lines)) << list;
    for (const std::string& line : lines)
      EXPECT_TRUE(!line.empty() && line.front() != ' ' && line.back() != ' ') << list << ": \"" << line << "\"";
  }
}

TEST(ConfigManagerTest, TheProcessWideConfigurationAndTheHostsItHandsOn) {
  // Start without a manager, whatever an earlier test left behind.
  FreeConfigManager();
  try {
    GetConfigManager();
    FAIL() << "no assertion";
  } catch (const TAssertionError& e) {
    EXPECT_STREQ(e.what(), "Please Call InitConfigManager");
  }
  // With no configuration loaded, the built-in endpoints are handed out.
  EXPECT_EQ(GetEngineEndpoints().Bing, "https://www.bing.com"); // defaults without a configuration

  TTempDir dir;
  WriteFileBytes(dir.Path() / "config.json",
                 R"({"configDefault":{"keys":["Host.Cloud","host.bing","Host.Facebook","Host.FacebookRedirector"],)"
                 R"("values":["http://127.0.0.1:9000/","http://127.0.0.1:8001","http://127.0.0.1:8002","127.0.0.1:8003"]}})");
  // Loading the configuration changes the process-wide cloud settings, so they are saved here and
  // set back at the end.
  const TCloudSettings before = CloudSettings();
  // The folder is given with a trailing slash; FileName shows it joined to "config.json" without a
  // doubled separator.
  InitConfigManager(dir.Str() + "/");
  EXPECT_EQ(GetConfigManager().FileName(), (dir.Path() / "config.json").string());

  const TEngineEndpoints endpoints = GetEngineEndpoints();
  // The key was written as "host.bing", and the lookup ignores case.
  EXPECT_EQ(endpoints.Bing, "http://127.0.0.1:8001");
  EXPECT_EQ(endpoints.BingCN, "https://cn.bing.com");
  EXPECT_EQ(endpoints.Facebook, "http://127.0.0.1:8002");
  EXPECT_EQ(endpoints.FacebookSiteDomain(), "127.0.0.1:8002");
  EXPECT_EQ(endpoints.Update, "");
  EXPECT_EQ(CloudSettings().Host, "http://127.0.0.1:9000");
  EXPECT_EQ(CloudSettings().Token, TCloudSettings::DefaultToken);
  // The redirector is kept as given: a host and port with no scheme.
  EXPECT_EQ(FacebookRedirectorHost(), "127.0.0.1:8003");
  EXPECT_EQ(AuthFacebookSettings().LoginURL(), "http://127.0.0.1:8002/");

  // A token of the configuration replaces the built-in one.
  GetConfigManager().ConfigDefault().SetValue(TEngineEndpoints::CloudTokenKey, "secret");
  GetConfigManager().Save();
  // The same folder without a slash reaches the same file and reads the saved token.
  InitConfigManager(dir.Str());
  EXPECT_EQ(CloudSettings().Token, "secret");

  FreeConfigManager();
  EXPECT_FALSE(HasConfigManager());
  SetCloudSettings(before);
  SetFacebookRedirectorHost(std::string(DefaultFacebookRedirectorHost));
  SetAuthFacebookSettings(TAuthFacebookSettings());
}

TEST(EngineEndpointsTest, OriginsAndTheirHosts) {
  const TEngineEndpoints defaults;
  EXPECT_EQ(defaults.FacebookSiteDomain(), "facebook.com");
  EXPECT_EQ(defaults.MockHostSuffix, ".invalid");
  EXPECT_EQ(OriginHost("https://b2b.baidu.com"), "b2b.baidu.com");
  EXPECT_EQ(OriginHost("http://127.0.0.1:81/"), "127.0.0.1:81");
  EXPECT_EQ(OriginHost("b2b.baidu.com/"), "b2b.baidu.com");
}
