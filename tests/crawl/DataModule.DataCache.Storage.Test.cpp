// The cache files on disk: temporary files made afresh and private, several files replaced as one set and an
// interrupted set finished or undone at start, damaged files kept aside.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <functional>
#include <random>
#include <map>
#include <optional>
#include <sys/stat.h>
#include <unistd.h>

#include "CrawlTestOrigins.h"
#include "DataModule.DataCache.h"
#include "LogCapture.h"
#include "OwnFileKinds.h"
#include "TestSupport.h"
#include "Utils.Net.h"

namespace {

namespace fs = std::filesystem;
using namespace std::string_literals;

const std::vector<std::string> Names = {"A.cache", "B.cache", "C.cache"};

std::vector<std::string> Paths(const TTempDir& dir) {
  std::vector<std::string> paths;
  for (const auto& name : Names)
    paths.push_back((dir.Path() / name).string());
  return paths;
}

// Every file of the folder with its bytes.
std::map<std::string, std::string> Folder(const TTempDir& dir) {
  std::map<std::string, std::string> files;
  for (const auto& entry : fs::directory_iterator(dir.Path()))
    files[entry.path().filename().string()] = ReadFileBytes(entry.path());
  return files;
}

unsigned Mode(const fs::path& file) {
  struct stat info {};
  EXPECT_EQ(::stat(file.c_str(), &info), 0) << file;
  return info.st_mode & 07777;
}

// What a start finds after a save was interrupted at each of its steps, and what it leaves.
TEST(CacheFileSet, AStartFinishesOrUndoesAnInterruptedSave) {
  struct TCase {
    const char* Name;
    std::map<std::string, std::string> Before; // the folder as the kill left it
    std::map<std::string, std::string> After;
  };
  const std::string marker = "CacheSet.commit";
  const std::string complete = "A.cache\r\nB.cache\r\nC.cache\r\nend\r\n";
  const std::map<std::string, std::string> oldSet = {{"A.cache", "a1"}, {"B.cache", "b1"}, {"C.cache", "c1"}};
  const std::map<std::string, std::string> newSet = {{"A.cache", "a2"}, {"B.cache", "b2"}, {"C.cache", "c2"}};
  auto with = [](std::map<std::string, std::string> files, std::map<std::string, std::string> more) {
    for (auto& [name, bytes] : more)
      files[name] = bytes;
    return files;
  };
  const std::vector<TCase> cases = {
      {"nothing interrupted", oldSet, oldSet},
      {"killed while staging", with(oldSet, {{"A.cache.tmp", "a2"}, {"B.cache.tmp", "b"}}), oldSet},
      {"killed while writing the marker", with(oldSet, {{"A.cache.tmp", "a2"}, {"B.cache.tmp", "b2"}, {"C.cache.tmp", "c2"},
                                                          {marker + ".tmp", "A.cache\r\nB.c"}}),
       oldSet},
      {"marker without its end", with(oldSet, {{"A.cache.tmp", "a2"}, {"B.cache.tmp", "b2"}, {"C.cache.tmp", "c2"},
                                                 {marker, "A.cache\r\nB.cache\r\n"}}),
       oldSet},
      {"killed before the first rename", with(oldSet, {{"A.cache.tmp", "a2"}, {"B.cache.tmp", "b2"}, {"C.cache.tmp", "c2"}, {marker, complete}}),
       newSet},
      {"killed after two renames", {{"A.cache", "a2"}, {"B.cache", "b2"}, {"C.cache", "c1"}, {"C.cache.tmp", "c2"}, {marker, complete}},
       newSet},
      {"killed after the last rename", with(newSet, {{marker, complete}}), newSet},
      {"a first save: no old files", {{"A.cache.tmp", "a2"}, {"B.cache.tmp", "b2"}, {"C.cache.tmp", "c2"}, {marker, complete}}, newSet},
      {"a marker naming files of no cache", with(oldSet, {{"X.cache.tmp", "x"}, {marker, "X.cache\r\n../A.cache\r\nend\r\n"}}),
       with(oldSet, {{"X.cache.tmp", "x"}})},
  };
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.Name);
    TTempDir dir;
    for (const auto& [name, bytes] : c.Before)
      WriteFileBytes(dir.Path() / name, bytes);
    RecoverCacheFileSet(dir.Str(), Paths(dir));
    EXPECT_EQ(Folder(dir), c.After);
  }
}

// A complete marker whose staged files are not all plain files (a link, a named pipe, a folder): nothing of
// the set is renamed over the queue files, the old set stands, and a line names what was refused.
TEST(CacheFileSet, ARecoveryRenamesNothingThatIsNotAPlainFile) {
  for (const TNotPlainKind kind : AllNotPlainKinds()) {
    SCOPED_TRACE(NotPlainKindName(kind));
    TTempDir dir, outside;
    for (const auto& [name, bytes] : std::map<std::string, std::string>{{"A.cache", "a1"}, {"B.cache", "b1"}, {"C.cache", "c1"},
                                                                        {"A.cache.tmp", "a2"}, {"CacheSet.commit", "A.cache\r\nB.cache\r\nC.cache\r\nend\r\n"}})
      WriteFileBytes(dir.Path() / name, bytes);
    PutNotPlainFile(dir.Path() / "B.cache.tmp", kind, outside.Path());
    PutNotPlainFile(dir.Path() / "C.cache.tmp", kind, outside.Path());
    const std::string before = SnapshotFolder(outside.Path());
    const TLogCapture log;
    EXPECT_TRUE(ComesBackPromptly([&] { RecoverCacheFileSet(dir.Str(), Paths(dir)); }, {dir.Path() / "B.cache.tmp", dir.Path() / "C.cache.tmp"}));
    for (const auto& [name, bytes] : std::map<std::string, std::string>{{"A.cache", "a1"}, {"B.cache", "b1"}, {"C.cache", "c1"}}) {
      // (Read only when it is a plain file: the test must not hang on a pipe moved there.)
      const bool plain = fs::is_regular_file(fs::symlink_status(dir.Path() / name));
      EXPECT_TRUE(plain) << name;
      EXPECT_EQ(plain ? ReadFileBytes(dir.Path() / name) : std::string(), bytes) << name;
    }
    EXPECT_TRUE(log.Has("Error", RefusalOf(dir.Path() / "B.cache.tmp"))) << log.AllText();
    EXPECT_FALSE(fs::exists(dir.Path() / "CacheSet.commit"));
    EXPECT_EQ(SnapshotFolder(outside.Path()), before);
  }
}

// The marker and the queue files are read without waiting on a named pipe: refused, with a line naming them.
TEST(CacheFileSet, CacheFilesThatAreNotPlainFilesAreRefusedAtOnce) {
  RegisterTestOrigins();
  for (const TNotPlainKind kind : AllNotPlainKinds())
    for (const char* name : {"CacheSet.commit", "URLData.cache", "URLUnique.cache"}) {
      SCOPED_TRACE(std::string(name) + " as a " + NotPlainKindName(kind));
      TTempDir dir, outside;
      const fs::path file = dir.Path() / name;
      PutNotPlainFile(file, kind, outside.Path());
      const TLogCapture log;
      std::string error;
      bool hasRecords = true;
      EXPECT_TRUE(ComesBackPromptly(
          [&] {
            hasRecords = CacheFileHasRecords(dir.Str(), (dir.Path() / "URLData.cache").string());
            RecoverCacheFileSet(dir.Str(), {(dir.Path() / "URLData.cache").string(), (dir.Path() / "URLUnique.cache").string()});
            auto cache = TDataCache<TURL>::Create((dir.Path() / "URLData.cache").string(), (dir.Path() / "URLUnique.cache").string());
            try {
              cache->InitCache();
            } catch (const std::runtime_error& e) {
              error = e.what();
            }
            cache->ShutDown();
          },
          {file}));
      EXPECT_FALSE(hasRecords);
      EXPECT_TRUE(error.find(RefusalOf(file)) != std::string::npos || log.Has("Error", RefusalOf(file))) << error << log.AllText();
    }
}

// Whether a queue file holds work, read as the next start will read it.
TEST(CacheFileSet, AQueueFileHoldsRecordsAsTheNextStartReadsIt) {
  const std::string bom = "\xEF\xBB\xBF";
  const std::string marker = "CacheSet.commit";
  struct TCase {
    const char* Name;
    std::map<std::string, std::string> Files;
    bool HasRecords;
  };
  const std::vector<TCase> cases = {
      {"no file", {}, false},
      {"only the byte-order mark", {{"A.cache", bom}}, false},
      {"blank lines (never written: damage)", {{"A.cache", bom + "\r\n  \r\n\t\r\n"}}, true},
      {"empty, 0 bytes (damage)", {{"A.cache", ""}}, true},
      {"NUL bytes (damage)", {{"A.cache", std::string(4096, '\0')}}, true},
      {"a record after blank lines", {{"A.cache", bom + "\r\n\r\n{\"x\":1}\r\n"}}, true},
      {"a record without a byte-order mark", {{"A.cache", "{}"}}, true},
      {"staged records, no marker", {{"A.cache", bom}, {"A.cache.tmp", bom + "{}\r\n"}}, false},
      {"staged records, marker complete", {{"A.cache", bom}, {"A.cache.tmp", bom + "{}\r\n"}, {marker, "A.cache\r\nend\r\n"}}, true},
      {"staged empty, marker complete", {{"A.cache", bom + "{}\r\n"}, {"A.cache.tmp", bom}, {marker, "A.cache\r\nend\r\n"}}, false},
      {"renamed already, marker complete", {{"A.cache", bom + "{}\r\n"}, {marker, "A.cache\r\nend\r\n"}}, true},
      {"staged records, marker without its end", {{"A.cache", bom}, {"A.cache.tmp", "{}"}, {marker, "A.cache\r\n"}}, false},
  };
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.Name);
    TTempDir dir;
    for (const auto& [name, bytes] : c.Files)
      WriteFileBytes(dir.Path() / name, bytes);
    EXPECT_EQ(CacheFileHasRecords(dir.Str(), (dir.Path() / "A.cache").string()), c.HasRecords);
  }
}

TEST(CacheFileSet, ACommittedSetReplacesEveryFileAndLeavesNothingElse) {
  TTempDir dir;
  for (const auto& path : Paths(dir)) {
    WriteFileBytes(path, "old");
    TCacheFileWriter writer(path);
    writer.Append("new " + fs::path(path).filename().string());
    writer.Stage();
    EXPECT_EQ(ReadFileBytes(path), "old"); // staged only
  }
  CommitCacheFileSet(dir.Str(), Paths(dir));
  const std::string bom = "\xEF\xBB\xBF";
  EXPECT_EQ(Folder(dir), (std::map<std::string, std::string>{
                             {"A.cache", bom + "new A.cache"}, {"B.cache", bom + "new B.cache"}, {"C.cache", bom + "new C.cache"}}));
  for (const auto& path : Paths(dir))
    EXPECT_EQ(Mode(path), 0600u);
}

// A leftover temporary file is never written through: not when it is world-writable, not when it is a link
// to another file, and a place that cannot be cleared fails the write.
TEST(CacheFileSet, TemporaryFilesAreMadeAfreshAndPrivate) {
  TTempDir dir;
  const fs::path target = dir.Path() / "URLUnique.cache";
  const fs::path temp = dir.Path() / "URLUnique.cache.tmp";
  const fs::path victim = dir.Path() / "victim.txt";
  WriteFileBytes(victim, "keep me");
  for (int round = 0; round < 2; ++round) {
    SCOPED_TRACE(round == 0 ? "stale 0666 file" : "link to another file");
    if (round == 0) {
      WriteFileBytes(temp, "stale");
      ::chmod(temp.c_str(), 0666);
    } else {
      fs::create_symlink(victim, temp);
    }
    TCacheFileWriter writer(target.string());
    writer.Append("key");
    writer.Commit();
    EXPECT_EQ(Mode(target), 0600u);
    EXPECT_EQ(ReadFileBytes(target), "\xEF\xBB\xBFkey");
    EXPECT_FALSE(fs::exists(fs::symlink_status(temp)));
  }
  EXPECT_EQ(ReadFileBytes(victim), "keep me");
  fs::create_directories(temp / "in-the-way");
  EXPECT_THROW(TCacheFileWriter{target.string()}, std::runtime_error);
}

// A queue file with unreadable lines: what can be read is queued, the file as it was is kept aside before the
// next save replaces it, and the count is logged as an error.
// Every queue and key file that is not what the program writes is damaged, whichever its kind: nothing of
// it is used (the cache starts empty, queue and keys), it is kept as "<name>.damaged" byte for byte, one
// error line names it and the fault, and the file itself stays until a save replaces it.
TEST(CacheFileSet, ACacheFileThatIsNotWhatTheProgramWritesIsDamagedWhateverItsKind) {
  RegisterTestOrigins();
  const std::string bom = "\xEF\xBB\xBF";
  const std::string url = TTypeHelper::ToJsonStr(TURL(SearchSeed("http://h.test/1"))) + "\r\n";
  const std::string page = TTypeHelper::ToJsonStr(THTMLPage(TURL(SearchSeed("http://h.test/2")), "<p>x</p>")) + "\r\n";
  const std::string key = "http://h.test/1\r\nhttp://h.test/3\t2\r\n";
  struct TKind {
    const char* Name;
    bool Pages;   // a page queue (no key file)
    bool KeyFile; // the key file of a URL cache, else its queue file
    std::string Good;
  };
  const std::vector<TKind> kinds = {
      {"OriginalURLData.cache", false, false, bom + url},   {"OriginalURLUNIQUE.cache", false, true, bom + key},
      {"URLData.cache", false, false, bom + url + url},     {"URLUnique.cache", false, true, bom + key},
      {"PageURLData.cache", true, false, bom + page},
  };
  struct TShape {
    const char* Name;
    std::function<std::string(const std::string& good)> Damage;
    const char* Fault;
  };
  std::mt19937 random(7);
  const std::vector<TShape> shapes = {
      {"empty", [](const std::string&) { return std::string(); }, "it is empty"},
      {"all NUL", [](const std::string& good) { return std::string(good.size(), '\0'); }, "byte-order mark"},
      {"cut mid-record", [](const std::string& good) { return good.substr(0, good.size() - 7); }, "cut"},
      {"random bytes",
       [&](const std::string& good) {
         std::string bytes(good.size() + 100, '\0');
         for (char& c : bytes)
           c = static_cast<char>(random() % 256);
         bytes[0] = 'x';
         return bytes;
       },
       "byte-order mark"},
      {"a line never written", [&](const std::string& good) { return good + "\x01garbage\x7F\r\n"; }, "no line the program writes"},
      {"an empty line", [&](const std::string& good) { return good + "\r\n"; }, "an empty line"},
      {"a NUL in a line", [&](const std::string& good) { return good + "http://h.test/\0x\r\n"s; }, "NUL byte"},
      {"no byte-order mark", [&](const std::string& good) { return good.substr(bom.size()); }, "byte-order mark"},
  };
  for (const TKind& kind : kinds)
    for (const TShape& shape : shapes) {
      SCOPED_TRACE(std::string(kind.Name) + ", " + shape.Name);
      TTempDir dir;
      const fs::path file = dir.Path() / kind.Name;
      const std::string bytes = shape.Damage(kind.Good);
      WriteFileBytes(file, bytes);
      TLogCapture log;
      TQueueLoadResult loaded;
      size_t queued = 0, keys = 0;
      if (kind.Pages) {
        auto cache = TDataCache<THTMLPage>::Create(file.string(), "");
        loaded = cache->InitCache();
        queued = cache->DataCount();
      } else {
        // The other file of the cache is sound: it is dropped with the damaged one.
        const fs::path queue = kind.KeyFile ? dir.Path() / "Queue.cache" : file;
        const fs::path keyFile = kind.KeyFile ? file : dir.Path() / "Keys.cache";
        if (kind.KeyFile)
          WriteFileBytes(queue, bom + url);
        else
          WriteFileBytes(keyFile, bom + key);
        auto cache = TDataCache<TURL>::Create(queue.string(), keyFile.string());
        loaded = cache->InitCache();
        queued = cache->DataCount();
        std::vector<std::unique_ptr<TURL>> again;
        again.push_back(std::make_unique<TURL>(SearchSeed("http://h.test/1")));
        cache->AddData(std::move(again));
        keys = cache->DataCount() - queued; // the seen-set is empty: the URL is taken again
      }
      EXPECT_NE(CacheDamageLogText(loaded.Damage).find(kind.Name), std::string::npos) << CacheDamageLogText(loaded.Damage);
      EXPECT_NE(CacheDamageLogText(loaded.Damage).find(shape.Fault), std::string::npos) << CacheDamageLogText(loaded.Damage);
      EXPECT_EQ(loaded.Loaded, 0u);
      EXPECT_EQ(queued, 0u);
      if (!kind.Pages) {
        EXPECT_EQ(keys, 1u);
      }
      EXPECT_EQ(ReadFileBytes(file.string() + ".damaged"), bytes);
      EXPECT_EQ(Mode(file.string() + ".damaged"), 0600u);
      EXPECT_EQ(ReadFileBytes(file), bytes);
      EXPECT_TRUE(log.Has("Error", file.string() + " is damaged: ")) << log.AllText();
    }
  // The sound files of each kind are read whole, and nothing is kept aside.
  for (const TKind& kind : kinds) {
    SCOPED_TRACE(kind.Name);
    TTempDir dir;
    const fs::path file = dir.Path() / kind.Name;
    WriteFileBytes(file, kind.Good);
    TQueueLoadResult loaded;
    if (kind.Pages)
      loaded = TDataCache<THTMLPage>::Create(file.string(), "")->InitCache();
    else if (kind.KeyFile)
      loaded = TDataCache<TURL>::Create("", file.string())->InitCache();
    else
      loaded = TDataCache<TURL>::Create(file.string(), "")->InitCache();
    EXPECT_EQ(CacheDamageLogText(loaded.Damage), "");
    EXPECT_EQ(loaded.Loaded, kind.KeyFile ? size_t(0) : static_cast<size_t>(std::count(kind.Good.begin(), kind.Good.end(), '\n')));
    EXPECT_FALSE(fs::exists(file.string() + ".damaged"));
  }
}

// A queue file with a line longer than any record is damaged at that line: the line is never held in
// memory, and nothing after it is read. Zeros, as a crash can leave them, are found at the file's ends
// without reading it through.
TEST(CacheFileSet, ALineLongerThanAnyRecordIsDamageAndIsNeverHeld) {
  RegisterTestOrigins();
  QoroNet::SetMaxBodySize(64 << 10); // records up to about a MiB
  TTempDir dir;
  const fs::path queue = dir.Path() / "URLData.cache";
  const std::string good = TTypeHelper::ToJsonStr(TURL(SearchSeed("http://h.test/1"))) + "\r\n";
  WriteFileBytes(queue, "\xEF\xBB\xBF" + good + std::string(size_t(64) << 20, 'x') + "\r\n" + good);
  TLogCapture log;
  auto cache = TDataCache<TURL>::Create(queue.string(), (dir.Path() / "URLUnique.cache").string());
  const TPeakMemory memory;
  const TQueueLoadResult loaded = cache->InitCache();
  EXPECT_LT(memory.GrowthBytes(), uint64_t(40) << 20);
  QoroNet::SetMaxBodySize(QoroNet::DefaultMaxBodySize);
  EXPECT_EQ(loaded.Loaded, 0u);
  EXPECT_EQ(cache->DataCount(), 0u);
  EXPECT_NE(CacheDamageLogText(loaded.Damage).find("line 2 is no line the program writes: longer than any record"), std::string::npos) << CacheDamageLogText(loaded.Damage);
  EXPECT_TRUE(log.Has("Error", "URLData.cache is damaged: line 2")) << log.AllText();
  EXPECT_EQ(fs::file_size(dir.Path() / "URLData.cache.damaged"), fs::file_size(queue));
  cache->ShutDown();

  WriteSparseFile(queue, "\xEF\xBB\xBF", uint64_t(64) << 20, "\r\n" + good);
  auto zeroed = TDataCache<TURL>::Create(queue.string(), "");
  const TQueueLoadResult zeros = zeroed->InitCache();
  EXPECT_NE(CacheDamageLogText(zeros.Damage).find("it holds NUL bytes"), std::string::npos) << CacheDamageLogText(zeros.Damage);
}

// A save that cannot write one file writes none of the set, tries the other file all the same, keeps the
// records for the next try and leaves the old files.
TEST(CacheFileSet, AFailedSaveKeepsTheOldFilesAndTheRecords) {
  RegisterTestOrigins();
  TTempDir dir;
  const fs::path queue = dir.Path() / "URLData.cache";
  const fs::path keys = dir.Path() / "URLUnique.cache";
  auto cache = TDataCache<TURL>::Create(queue.string(), keys.string());
  cache->InitCache();
  std::vector<std::unique_ptr<TURL>> batch;
  batch.push_back(std::make_unique<TURL>(SearchSeed("http://h.test/1")));
  cache->AddData(std::move(batch));
  cache->ShutDown();
  WriteFileBytes(queue, "old queue");
  WriteFileBytes(keys, "old keys");
  fs::create_directories(dir.Path() / "URLData.cache.tmp" / "in-the-way");
  std::vector<std::string> staged;
  const TSaveErrors errors = cache->StageSave(staged);
  ASSERT_EQ(errors.size(), 1u);
  EXPECT_NE(SaveErrorText(errors[0]).find("URLData.cache.tmp"), std::string::npos) << SaveErrorText(errors[0]);
  EXPECT_EQ(staged, std::vector<std::string>{keys.string()}); // the other file was tried
  EXPECT_THROW(cache->Save(), std::runtime_error);
  EXPECT_EQ(ReadFileBytes(queue), "old queue");
  EXPECT_EQ(ReadFileBytes(keys), "old keys");
  fs::remove_all(dir.Path() / "URLData.cache.tmp");
  cache->Save();
  EXPECT_NE(ReadFileBytes(queue).find("http:\\/\\/h.test\\/1"), std::string::npos);
  EXPECT_EQ(ReadFileBytes(keys), "\xEF\xBB\xBFhttp://h.test/1\r\n");
}

} // namespace

// The checksum of a file is the same however its bytes arrive (the blocks a read or a write happens to
// cut), and one byte more, less or changed gives another.
TEST(CacheStreamSumTest, TheSameBytesInAnyPiecesGiveTheSameSum) {
  std::string bytes;
  for (int i = 0; i < 1000; ++i)
    bytes += "line " + std::to_string(i * 7919) + "\r\n";
  TStreamSum whole;
  whole.Add(bytes);
  for (const size_t piece : {size_t{1}, size_t{7}, size_t{31}, size_t{33}, size_t{4096}}) {
    TStreamSum cut;
    for (size_t at = 0; at < bytes.size(); at += piece)
      cut.Add(std::string_view(bytes).substr(at, piece));
    EXPECT_EQ(cut.Value(), whole.Value()) << piece;
    EXPECT_EQ(cut.Length(), bytes.size());
  }
  std::string changed = bytes;
  changed[bytes.size() / 2] ^= 1;
  for (const std::string& other : {bytes + "x", bytes.substr(0, bytes.size() - 1), changed, std::string(bytes.size(), '\0')}) {
    TStreamSum sum;
    sum.Add(other);
    EXPECT_NE(sum.Value(), whole.Value());
  }
}
