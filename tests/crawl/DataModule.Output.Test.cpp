/*
 * Tests of TDataOutputCSVFile, the sink that appends each crawl result as one CSV line to
 * Output.Dat in a task folder. Opening the sink locks the file, counts its existing lines and cuts
 * a torn last line. AddData then checks each result's origin against the sink's origin kind,
 * writes whole lines, counts them, and hands written results on to registered outputs. The tests
 * also cover export with normalised line ends, reading back the newest lines and result keys,
 * deferred counting of large files, refusal of links and folders standing in for the file, and
 * results that wait in memory while writes fail.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <csignal>
#include <filesystem>
#include <functional>
#include <memory>
#include <stdexcept>
#include <string>
#include <sys/resource.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>
#include <vector>

#include "FullDisk.h"
#include "CrawlTask.TestSupport.h"
#include "CrawlTestOrigins.h"
#include "DataModule.Output.h"
#include "DataProcess.PageAnalyse.Types.h"
#include "Utils.Net.h"
#include "TestSupport.h"

namespace {

const std::string Bom = "\xEF\xBB\xBF";

// Registers the test origins first and then dereferences the lookup result, so it relies on
// registration having made the kind.
const TSourceDataType& SearchKind() {
  RegisterTestOrigins();
  return *FindSourceDataType(TTestSearchOrigin::TypeName);
}

const TSourceDataType& InitKind() {
  RegisterTestOrigins();
  return *FindSourceDataType(TTestInitOrigin::TypeName);
}

// Wraps an item in a result whose URL carries the origin and depth. The written line shows the
// depth plus one, so depth 2 becomes 3.
std::unique_ptr<TDigResult> Result(const TResultData& item, const TSourceData& origin, const std::string& url = "http://a.test/",
                                   const std::string& title = "T", int depth = 0) {
  auto result = std::make_unique<TDigResult>(TURL(url, "link", origin, depth), THTMLPageDetail(title));
  result->SetItem(item);
  return result;
}

std::unique_ptr<TDigResult> EmailResult(const std::string& email, const std::string& url = "http://a.test/",
                                        const std::string& title = "T", int depth = 0) {
  // The origin's keyword kw is what appears in the origin field of each email line.
  return Result(TEmailData(email), TTestSearchOrigin("http://a.test/", "A", "kw", "set_Bing"), url, title, depth);
}

// A null second result is left out, so Batch(a) holds one item.
std::vector<std::unique_ptr<TDigResult>> Batch(std::unique_ptr<TDigResult> a, std::unique_ptr<TDigResult> b = nullptr) {
  std::vector<std::unique_ptr<TDigResult>> batch;
  batch.push_back(std::move(a));
  if (b)
    batch.push_back(std::move(b));
  return batch;
}

// The fixed name of the result file inside the sink's folder.
std::string OutputFile(const TTempDir& dir) { return (dir.Path() / "Output.Dat").string(); }

// Holds the count of a large result file back until released, so a test sees the count still running
// whatever the machine's speed.
class TCountHeld {
public:
  // Installs Hold as the count hook, so counting an existing file waits until Release.
  TCountHeld() {
    Released().store(false);
    TDataOutputCSVFile::SetCountHold(&Hold);
  }
  // Releases before removing the hook, so a count still waiting never blocks past the test.
  ~TCountHeld() {
    Release();
    TDataOutputCSVFile::SetCountHold(nullptr);
  }
  static void Release() {
    Released().store(true);
    Released().notify_all();
  }

private:
  // A function-local static flag that every instance and the hook share.
  static std::atomic<bool>& Released() {
    static std::atomic<bool> released{false};
    return released;
  }
  // Blocks while the flag is false and wakes on the notify_all in Release.
  static void Hold() { Released().wait(false); }
};

TEST(DataOutputCSVFileTest, NewFileHoldsOnlyTheByteOrderMark) {
  TTempDir dir;
  TDataOutputCSVFile sink(dir.Str(), SearchKind());
  EXPECT_EQ(sink.FileName(), OutputFile(dir));
  EXPECT_EQ(sink.AllDataCount(), 0);
  EXPECT_EQ(ReadFileBytes(OutputFile(dir)), Bom);
  // The new file is readable and writable by its owner only.
  EXPECT_EQ(std::filesystem::status(OutputFile(dir)).permissions() & std::filesystem::perms::all,
            std::filesystem::perms::owner_read | std::filesystem::perms::owner_write);
}

TEST(DataOutputCSVFileTest, ResultLinesAreExact) {
  TTempDir dir;
  // A trailing slash on the folder gives the same file name.
  TDataOutputCSVFile sink(dir.Str() + "/", SearchKind());
  // Line format: quoted values, an empty field, then quoted URL, title and keyword, then the depth
  // plus one unquoted. The second result, at depth 2, writes 3.
  sink.AddData(Batch(EmailResult("x@a.test"), EmailResult("y@a.test", "http://a.test/b/c.html", "B", 2)));
  EXPECT_EQ(sink.AllDataCount(), 2);

  // Ten values fill the value fields. Inner quotes are doubled, and CR and LF each become one
  // space, so the CR LF pair becomes two spaces. An empty value is still quoted.
  TMultiFieldsData company({"t1", "t2", "t3", "t4", "t5", "t6", "t7", "t8", "t9", "t10"});
  company.SetValues({"Acme \"Best\", Inc.", "line1\r\nline2", "cr\rlf\n", "", "\xE4\xB8\xAD\xE5\x9B\xBD", "6", "7", "8", "9",
                     "10"});
  // The title gets the same escaping as the values, and depth 1 is written as 2.
  sink.AddData(Batch(Result(company, TTestSearchOrigin("http://b2b.test/", "B", "\xE9\x92\xA2\xE6\x9D\x90", "set_BaiduB2B"),
                            "http://b2b.test/c?q=1", "Title \"quoted\"\nnext", 1)));
  EXPECT_EQ(sink.AllDataCount(), 3);

  const std::string expected = Bom +
                               "\"x@a.test\",,\"http://a.test/\",\"T\",\"kw\",1\r\n"
                               "\"y@a.test\",,\"http://a.test/b/c.html\",\"B\",\"kw\",3\r\n"
                               "\"Acme \"\"Best\"\", Inc.\",\"line1  line2\",\"cr lf \",\"\",\"\xE4\xB8\xAD\xE5\x9B\xBD\","
                               "\"6\",\"7\",\"8\",\"9\",\"10\",,\"http://b2b.test/c?q=1\",\"Title \"\"quoted\"\" next\","
                               "\"\xE9\x92\xA2\xE6\x9D\x90\",2\r\n";
  EXPECT_EQ(ReadFileBytes(OutputFile(dir)), expected);
}

TEST(DataOutputCSVFileTest, BuildLineHasFifteenFieldsForTenValues) {
  const std::vector<std::string> values = {"1", "2", "3", "4", "5", "6", "7", "8", "9", "10"};
  const std::string line = TDataOutputCSVFile::BuildLine(values, "u", "t", "o", 0);
  // Ten values, the empty field, the URL, title, origin and depth make fifteen fields, hence
  // fourteen commas.
  EXPECT_EQ(line, "\"1\",\"2\",\"3\",\"4\",\"5\",\"6\",\"7\",\"8\",\"9\",\"10\",,\"u\",\"t\",\"o\",1");
  EXPECT_EQ(std::count(line.begin(), line.end(), ','), 14);
  // With no values the line starts with the empty field. Depth 2147483647 is written as
  // 2147483648, so the plus one is computed in a type wider than int.
  EXPECT_EQ(TDataOutputCSVFile::BuildLine({}, "u", "", "", 2147483647), ",\"u\",\"\",\"\",2147483648");
}

TEST(DataOutputCSVFileTest, ReopeningCountsExistingLinesAndAppends) {
  struct TCase {
    const char* name;
    std::string content;
    int lines;
    std::string after; // the file once opened
  };
  // CR, LF and CR LF each end a line. In MixedEnds, a, b and c are three lines and d is cut. A
  // lone CR at the end counts as a line end and is kept. Empty content, and a torn line without
  // the mark, both become the mark alone. Reopening gives the same count and bytes, so the cut is
  // done once.
  const TCase cases[] = {
      {"Empty", "", 0, Bom},
      {"BomOnly", Bom, 0, Bom},
      // A last line without its line end is a write cut short: no result, and cut off.
      {"NoFinalBreak", Bom + "a", 0, Bom},
      {"TornLastResult", Bom + "\"x@a.test\",,\"http://a.test/\",\"T\",\"kw\",1\r\n\"y@a.test\",,\"http://a.t", 1,
       Bom + "\"x@a.test\",,\"http://a.test/\",\"T\",\"kw\",1\r\n"},
      {"TornWithoutBom", "\"y@a.test\",,", 0, Bom},
      {"CrLf", Bom + "a\r\nb\r\n", 2, Bom + "a\r\nb\r\n"},
      {"MixedEnds", Bom + "a\rb\nc\r\nd", 3, Bom + "a\rb\nc\r\n"},
      {"EmptyLines", Bom + "\r\n\r\n", 2, Bom + "\r\n\r\n"},
      {"LfLf", "a\n\n", 2, "a\n\n"},
      {"WithoutBom", "a\r\n", 1, "a\r\n"},
      {"LoneCrAtEnd", "a\r", 1, "a\r"},
  };
  for (const auto& c : cases) {
    TTempDir dir;
    WriteFileBytes(OutputFile(dir), c.content);
    {
      TDataOutputCSVFile sink(dir.Str(), SearchKind());
      EXPECT_EQ(sink.AllDataCount(), c.lines) << c.name;
    }
    EXPECT_EQ(ReadFileBytes(OutputFile(dir)), c.after) << c.name;
    TDataOutputCSVFile again(dir.Str(), SearchKind());
    EXPECT_EQ(again.AllDataCount(), c.lines) << c.name;
  }

  // With 120 existing lines, the new result is appended after them and every earlier byte stays as
  // it was.
  TTempDir dir;
  std::string content = Bom;
  for (int i = 0; i < 120; ++i)
    content += "\"old" + std::to_string(i) + "@a.test\",,\"http://a.test/\",\"T\",\"kw\",1\r\n";
  WriteFileBytes(OutputFile(dir), content);
  TDataOutputCSVFile sink(dir.Str(), SearchKind());
  EXPECT_EQ(sink.AllDataCount(), 120);
  sink.AddData(Batch(EmailResult("new@a.test")));
  EXPECT_EQ(sink.AllDataCount(), 121);
  EXPECT_EQ(ReadFileBytes(OutputFile(dir)), content + "\"new@a.test\",,\"http://a.test/\",\"T\",\"kw\",1\r\n");
}

TEST(DataOutputCSVFileTest, LineBreakInATitleStaysOneLineAcrossReopening) {
  TTempDir dir;
  {
    TDataOutputCSVFile sink(dir.Str(), SearchKind());
    // The title's CR LF is written as two spaces, so the result is still one line when the file is
    // counted again.
    sink.AddData(Batch(EmailResult("x@a.test", "http://a.test/", "two\r\nlines")));
    EXPECT_EQ(sink.AllDataCount(), 1);
  }
  TDataOutputCSVFile again(dir.Str(), SearchKind());
  EXPECT_EQ(again.AllDataCount(), 1);
}

TEST(DataOutputCSVFileTest, ForeignOriginIsRefused) {
  TTempDir dir;
  TDataOutputCSVFile sink(dir.Str(), SearchKind());
  auto foreign = Result(TEmailData("z@b.test"), TTestInitOrigin("b.test"));
  // The second result has an origin of another kind. AddData throws at it after the first result
  // has been written.
  EXPECT_THROW(sink.AddData(Batch(EmailResult("x@a.test"), std::move(foreign))), TInvalidOriginError);
  // A result with no origin at all is refused in the same way.
  auto noOrigin = std::make_unique<TDigResult>(TURL("http://c.test/", "", nullptr, 0), THTMLPageDetail("C"));
  noOrigin->SetItem(TEmailData("c@c.test"));
  EXPECT_THROW(sink.AddData(Batch(std::move(noOrigin))), TInvalidOriginError);
  // The result before the refused one is kept, and only written lines are counted.
  EXPECT_EQ(sink.AllDataCount(), 1);
  EXPECT_EQ(ReadFileBytes(OutputFile(dir)), Bom + "\"x@a.test\",,\"http://a.test/\",\"T\",\"kw\",1\r\n");

  TTempDir siteDir;
  // A sink of the init kind takes init-origin results, writing the origin's site in the origin
  // field, and refuses search-origin results.
  TDataOutputCSVFile siteSink(siteDir.Str(), InitKind());
  siteSink.AddData(Batch(Result(TEmailData("s@b.test"), TTestInitOrigin("www.b.test"), "http://www.b.test/x", "X", 1)));
  EXPECT_THROW(siteSink.AddData(Batch(EmailResult("x@a.test"))), TInvalidOriginError);
  EXPECT_EQ(ReadFileBytes(OutputFile(siteDir)), Bom + "\"s@b.test\",,\"http://www.b.test/x\",\"X\",\"www.b.test\",2\r\n");
}

TEST(DataOutputCSVFileTest, AddDataFreesTheBatch) {
  TTempDir dir;
  TDataOutputCSVFile sink(dir.Str(), SearchKind());
  // An unchanged Alive shows each batch's results were destroyed after writing. Null entries are
  // skipped and not counted.
  const int before = TTestSearchOrigin::Alive.load();
  sink.AddData(Batch(EmailResult("x@a.test"), nullptr));
  std::vector<std::unique_ptr<TDigResult>> withNull;
  withNull.push_back(nullptr);
  withNull.push_back(EmailResult("y@a.test"));
  sink.AddData(std::move(withNull));
  EXPECT_EQ(TTestSearchOrigin::Alive.load(), before);
  EXPECT_EQ(sink.AllDataCount(), 2);
}

TEST(DataOutputCSVFileTest, ExportNormalisesLineEndsAndReplacesTheTarget) {
  TTempDir dir;
  // Mixed line ends and a cut last line d: four lines are counted, and d is removed at opening.
  WriteFileBytes(OutputFile(dir), Bom + "a\rb\nc\r\n\r\nd");
  TDataOutputCSVFile sink(dir.Str(), SearchKind());
  EXPECT_EQ(sink.AllDataCount(), 4);
  const std::string target = (dir.Path() / "export.csv").string();
  // The old target is longer than the export, so it must be replaced whole rather than overwritten
  // in place with its tail left behind.
  WriteFileBytes(target, "an older, longer export that must disappear entirely\r\n");
  sink.OutputCSVFile(target);
  // Each line end becomes CR LF in the export.
  EXPECT_EQ(ReadFileBytes(target), Bom + "a\r\nb\r\nc\r\n\r\n");
  sink.AddData(Batch(EmailResult("x@a.test")));
  sink.OutputCSVFile(target);
  EXPECT_EQ(ReadFileBytes(target), Bom + "a\r\nb\r\nc\r\n\r\n\"x@a.test\",,\"http://a.test/\",\"T\",\"kw\",1\r\n");
  // The export leaves the result file alone; its cut last line went at opening, so the new result has a
  // line of its own.
  EXPECT_EQ(ReadFileBytes(OutputFile(dir)), Bom + "a\rb\nc\r\n\r\n\"x@a.test\",,\"http://a.test/\",\"T\",\"kw\",1\r\n");
  // The four lines counted at opening plus the one new result.
  EXPECT_EQ(sink.AllDataCount(), 5);
}

TEST(DataOutputCSVFileTest, ExportOfAnEmptyResultFileIsTheByteOrderMark) {
  TTempDir dir;
  TDataOutputCSVFile sink(dir.Str(), SearchKind());
  const std::string target = (dir.Path() / "empty.csv").string();
  sink.OutputCSVFile(target);
  // A second export onto the same target gives the same bytes.
  sink.OutputCSVFile(target);
  EXPECT_EQ(ReadFileBytes(target), Bom);

  TTempDir noBom;
  WriteFileBytes(OutputFile(noBom), "a\r\n");
  TDataOutputCSVFile plain(noBom.Str(), SearchKind());
  // A result file without the byte-order mark still exports with one in front.
  plain.OutputCSVFile(target);
  EXPECT_EQ(ReadFileBytes(target), Bom + "a\r\n");
}

TEST(DataOutputCSVFileTest, LargeFileIsCopiedAcrossReadChunks) {
  TTempDir dir;
  // CR LF pairs and the byte-order mark land on chunk edges somewhere in 5 MB of odd-length lines.
  std::string content = Bom;
  std::string expected = Bom;
  for (int i = 0; content.size() < 5'000'000; ++i) {
    // Line lengths run 1 to 97 and the three kinds of line end cycle, so ends and CR LF pairs fall
    // across chunk edges. The expected text has every end as CR LF.
    const std::string line(static_cast<size_t>(i % 97 + 1), static_cast<char>('a' + i % 26));
    content += line + (i % 3 == 0 ? "\r\n" : i % 3 == 1 ? "\r" : "\n");
    expected += line + "\r\n";
  }
  WriteFileBytes(OutputFile(dir), content);
  const TCountHeld held; // the count of the file's lines ends after the export
  TDataOutputCSVFile sink(dir.Str(), SearchKind());
  const std::string target = (dir.Path() / "big.csv").string();
  sink.OutputCSVFile(target);
  const std::string exported = ReadFileBytes(target);
  EXPECT_TRUE(exported == expected) << "differs from byte "
                                    << std::mismatch(exported.begin(), exported.end(), expected.begin(), expected.end()).first -
                                           exported.begin();
  // Until the file's own lines are counted, the count says it is not known; what this sink writes is
  // known at once; a reader that waits gets the whole count.
  EXPECT_EQ(sink.AllDataCount(), -1);
  sink.AddData(Batch(EmailResult("x@a.test")));
  EXPECT_EQ(sink.AllDataCount(), -1);
  EXPECT_EQ(sink.WrittenCount(), 1);
  TCountHeld::Release();
  // The count is the lines of the expected text, each ended by LF, plus the one line this sink
  // wrote.
  EXPECT_EQ(sink.WaitForCount(), static_cast<int>(std::count(expected.begin(), expected.end(), '\n')) + 1);
  EXPECT_EQ(sink.AllDataCount(), sink.WaitForCount());
}

// What a reopened task's result list is rebuilt from: the newest lines, across read chunks, and the fields
// of each result line with its quotes undone.
TEST(DataOutputCSVFileTest, TheNewestLinesAndTheFieldsOfAResultLineAreReadBack) {
  TTempDir dir;
  std::string content = Bom;
  for (int i = 0; i < 20000; ++i)
    content += TDataOutputCSVFile::BuildLine({"m" + std::to_string(i) + "@a.test"}, "http://a.test/" + std::string(40, 'p'), "T", "kw", 0) + "\r\n";
  content += "\"m20000@a.test\",,\"http://a.te"; // a write cut short: no result
  WriteFileBytes(OutputFile(dir), content);
  TDataOutputCSVFile sink(dir.Str(), SearchKind());
  // The last 5000 lines are numbers 15000 to 19999, oldest first. The cut line was removed at
  // opening and is not among them.
  const std::vector<std::string> lines = sink.ReadLastLines(5000);
  ASSERT_EQ(lines.size(), 5000u);
  EXPECT_EQ(lines[0].substr(0, 15), "\"m15000@a.test\"");
  EXPECT_EQ(lines.back().substr(0, 15), "\"m19999@a.test\"");
  EXPECT_EQ(sink.AllDataCount(), 20000);

  std::vector<std::string> fields;
  size_t values = 0;
  // The fields returned are the values and the four trailing fields, with the empty separator
  // dropped, quotes undone and the depth as written. values counts the value fields, here 2.
  ASSERT_TRUE(TDataOutputCSVFile::ResultFieldsOfLine(
      TDataOutputCSVFile::BuildLine({"x@a.test", "Say \"hi\", then"}, "http://a.test/", "T\r\nU", "kw", 2), fields, values));
  EXPECT_EQ(values, 2u);
  EXPECT_EQ(fields, (std::vector<std::string>{"x@a.test", "Say \"hi\", then", "http://a.test/", "T  U", "kw", "3"}));
  // Each of these is refused: an empty line, an unquoted line, a missing empty field, a missing
  // depth, a trailing comma, a missing field, and an unbalanced quote.
  for (const char* notOne : {"", "a last line without its end", "\"x\",\"u\",\"t\",\"kw\",1", "\"x\",,\"u\",\"t\",\"kw\"",
                             "\"x\",,\"u\",\"t\",\"kw\",1,", "\"x\",,\"u\",\"t\",1", "\"x,,\"u\",\"t\",\"kw\",1"})
    EXPECT_FALSE(TDataOutputCSVFile::ResultFieldsOfLine(notOne, fields, values)) << notOne;
}

TEST(DataOutputCSVFileTest, ExportFailuresReachTheCaller) {
  TTempDir dir;
  TDataOutputCSVFile sink(dir.Str(), SearchKind());
  sink.AddData(Batch(EmailResult("x@a.test")));
  const std::string before = ReadFileBytes(OutputFile(dir));
  // The target's folder does not exist, so the export throws.
  EXPECT_THROW(sink.OutputCSVFile((dir.Path() / "missing" / "out.csv").string()), std::runtime_error);
  // Exporting onto the result file itself is refused, even through a path with ./ in it, and the
  // result file stays unchanged.
  EXPECT_THROW(sink.OutputCSVFile(OutputFile(dir)), std::runtime_error);
  EXPECT_THROW(sink.OutputCSVFile(dir.Str() + "/./Output.Dat"), std::runtime_error);
  EXPECT_EQ(ReadFileBytes(OutputFile(dir)), before);
}

TEST(DataOutputCSVFileTest, OpeningFailuresReachTheCaller) {
  TTempDir dir;
  // A missing task folder makes the constructor throw rather than create the folder.
  EXPECT_THROW(TDataOutputCSVFile((dir.Path() / "no-such-folder").string(), SearchKind()), std::runtime_error);
}

TEST(DataOutputCSVFileTest, ASecondWriterOfTheSameFileIsRefused) {
  TTempDir dir;
  auto first = std::make_unique<TDataOutputCSVFile>(dir.Str(), SearchKind());
  first->AddData(Batch(EmailResult("x@a.test")));
  try {
    // The first sink holds the lock, so a second sink in the same process is refused with a
    // message naming the lock.
    TDataOutputCSVFile second(dir.Str(), SearchKind());
    FAIL() << "a second sink opened the locked file";
  } catch (const std::runtime_error& e) {
    EXPECT_NE(std::string(e.what()).find("locked"), std::string::npos) << e.what();
  }

  // Another process is refused the same way.
  const pid_t child = fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    try {
      TDataOutputCSVFile other(dir.Str(), SearchKind());
      _exit(0);
    } catch (const std::runtime_error&) {
      _exit(3);
    }
  }
  int status = 0;
  ASSERT_EQ(waitpid(child, &status, 0), child);
  ASSERT_TRUE(WIFEXITED(status));
  EXPECT_EQ(WEXITSTATUS(status), 3);

  // Destroying the first sink ends the lock, and a new sink reopens the file and counts its one
  // line.
  first.reset(); // closing ends the lock
  TDataOutputCSVFile reopened(dir.Str(), SearchKind());
  EXPECT_EQ(reopened.AllDataCount(), 1);
}

// A large result file with a line longer than any result (zeros, as a crash can leave them): it is counted
// aside (the count is right once known, writes included), and its keys and last lines are read without
// the long line ever being held in memory.
TEST(DataOutputCSVFileTest, ALargeFileIsCountedAsideAndALongLineIsNeverHeld) {
  QoroNet::SetMaxBodySize(64 << 10); // result lines up to a few hundred KiB
  TTempDir dir;
  const std::string results = TDataOutputCSVFile::BuildLine({"a@a.test"}, "http://a.test/", "A", "a.test", 0) + "\r\n" +
                              TDataOutputCSVFile::BuildLine({"b@a.test"}, "http://a.test/", "B", "a.test", 0) + "\r\n";
  // The file holds the byte-order mark, 64 MiB of zeros written sparsely as one long line, then CR
  // LF and two results. With the line this sink adds, that is four lines, of which three are
  // results.
  WriteSparseFile(dir.Path() / "Output.Dat", "\xEF\xBB\xBF", uint64_t(64) << 20, "\r\n" + results);
  {
    const TPeakMemory memory;
    TDataOutputCSVFile sink(dir.Str(), SearchKind());
    sink.AddData(Batch(EmailResult("c@a.test")));
    EXPECT_EQ(sink.WaitForCount(), 4);
    EXPECT_EQ(sink.AllDataCount(), 4);
    std::vector<std::string> keys;
    EXPECT_NO_THROW(keys = sink.ReadResultKeys());
    EXPECT_EQ(keys, (std::vector<std::string>{"a@a.test", "b@a.test", "c@a.test"}));
    const std::vector<std::string> last = sink.ReadLastLines(2);
    ASSERT_EQ(last.size(), 2u);
    EXPECT_TRUE(last[0].starts_with("\"b@a.test\"")) << last[0];
    EXPECT_TRUE(last[1].starts_with("\"c@a.test\"")) << last[1];
    // Memory grows by less than 48 MiB although the long line is 64 MiB, so no read holds that
    // line whole.
    EXPECT_LT(memory.GrowthBytes(), uint64_t(48) << 20);
  }
  QoroNet::SetMaxBodySize(QoroNet::DefaultMaxBodySize);
}

TEST(DataOutputCSVFileTest, WhatStandsInPlaceOfTheResultFileIsRefusedAndNeverWrittenThrough) {
  struct Case {
    const char* name;
    std::function<void(const std::filesystem::path& task, const std::filesystem::path& outside)> make;
    const char* error;
  };
  // Each case puts something other than a plain file at Output.Dat: a link to a file, a link to
  // nothing, a folder, or a hard link to a file outside the task. The error must name which of
  // these it found.
  const std::vector<Case> cases = {
      {"a link to a file", [](auto& task, auto& outside) { std::filesystem::create_symlink(outside / "victim", task / "Output.Dat"); },
       "is a symbolic link"},
      {"a link to nothing", [](auto& task, auto& outside) { std::filesystem::create_symlink(outside / "new", task / "Output.Dat"); },
       "is a symbolic link"},
      {"a folder", [](auto& task, auto&) { std::filesystem::create_directory(task / "Output.Dat"); }, "Output.Dat"},
      {"a hard link", [](auto& task, auto& outside) { std::filesystem::create_hard_link(outside / "victim", task / "Output.Dat"); },
       "hard links"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    TTempDir dir;
    const auto task = dir.Path() / "task";
    const auto outside = dir.Path() / "outside";
    std::filesystem::create_directories(task);
    std::filesystem::create_directories(outside);
    WriteFileBytes(outside / "victim", "line without an end");
    std::filesystem::permissions(outside / "victim", std::filesystem::perms::owner_all | std::filesystem::perms::group_read);
    c.make(task, outside);
    // The outside folder must end unchanged, showing nothing was written through the link.
    const std::string before = SnapshotFolder(outside);

    try {
      TDataOutputCSVFile sink(task.string(), SearchKind());
      ADD_FAILURE() << "opened";
    } catch (const std::runtime_error& e) {
      EXPECT_NE(std::string(e.what()).find(c.error), std::string::npos) << e.what();
    }
    // Kept as an error: the sink exists, says why, and every use of the file fails with it.
    TDataOutputCSVFile sink(task.string(), SearchKind(), true);
    EXPECT_NE(sink.OpenError().find(c.error), std::string::npos) << sink.OpenError();
    EXPECT_FALSE(sink.InUseElsewhere());
    EXPECT_EQ(sink.AllDataCount(), 0);
    EXPECT_THROW(sink.EnsureOpen(), std::runtime_error);
    EXPECT_THROW(sink.AddData(Batch(EmailResult("x@a.test"))), std::runtime_error);
    EXPECT_THROW(sink.OutputCSVFile((dir.Path() / "export.csv").string()), std::runtime_error);
    EXPECT_THROW(sink.ReadResultKeys(), std::runtime_error);
    EXPECT_EQ(SnapshotFolder(outside), before);
  }
}

TEST(DataOutputCSVFileTest, AFileInUseElsewhereIsReportedSoAndOpensOnceItIsFree) {
  TTempDir dir;
  auto first = std::make_unique<TDataOutputCSVFile>(dir.Str(), SearchKind());
  first->AddData(Batch(EmailResult("x@a.test")));
  // The third argument keeps the refusal as state, reporting that another sink holds the lock.
  TDataOutputCSVFile second(dir.Str(), SearchKind(), true);
  EXPECT_TRUE(second.InUseElsewhere());
  EXPECT_NE(second.OpenError().find("another running copy"), std::string::npos) << second.OpenError();
  EXPECT_THROW(second.EnsureOpen(), std::runtime_error);
  first.reset();
  // Once the first sink is gone, EnsureOpen opens the file, clears the error and counts the
  // existing line.
  second.EnsureOpen();
  EXPECT_EQ(second.OpenError(), "");
  EXPECT_FALSE(second.InUseElsewhere());
  EXPECT_EQ(second.AllDataCount(), 1);
  second.AddData(Batch(EmailResult("y@a.test")));
  EXPECT_EQ(second.AllDataCount(), 2);
}

TEST(DataOutputCSVFileTest, FailedWriteLeavesNoPartialLineAndIsNotCounted) {
  TTempDir dir;
  TDataOutputCSVFile sink(dir.Str(), SearchKind());
  sink.AddData(Batch(EmailResult("x@a.test")));
  const std::string before = ReadFileBytes(OutputFile(dir));

  // A file-size limit just above the current size makes the next long line fail half-way.
  struct rlimit saved {};
  ASSERT_EQ(getrlimit(RLIMIT_FSIZE, &saved), 0);
  // SIGXFSZ is ignored so that the write over the limit fails with an error instead of ending the
  // process.
  const auto oldHandler = std::signal(SIGXFSZ, SIG_IGN);
  struct rlimit tight = saved;
  // Only ten bytes of room remain, so the line of more than 200 bytes cannot fit.
  tight.rlim_cur = before.size() + 10;
  ASSERT_EQ(setrlimit(RLIMIT_FSIZE, &tight), 0);
  EXPECT_THROW(sink.AddData(Batch(EmailResult(std::string(200, 'a') + "@a.test"))), std::runtime_error);
  ASSERT_EQ(setrlimit(RLIMIT_FSIZE, &saved), 0);
  std::signal(SIGXFSZ, oldHandler);

  // The failed line is neither counted nor left half-written in the file.
  EXPECT_EQ(sink.AllDataCount(), 1);
  EXPECT_EQ(ReadFileBytes(OutputFile(dir)), before);
  // The result that did not fit waits and is written first by the next one.
  EXPECT_EQ(sink.PendingCount(), 1u);
  // The next AddData writes the waiting line first and then the new one, for a count of 3 in file
  // order.
  sink.AddData(Batch(EmailResult("y@a.test")));
  EXPECT_EQ(sink.AllDataCount(), 3);
  const std::vector<std::string> lines = FileLines(ReadFileBytes(OutputFile(dir)));
  ASSERT_EQ(lines.size(), 3u);
  EXPECT_EQ(lines[1].rfind("\"" + std::string(200, 'a') + "@a.test\",,", 0), 0u);
  EXPECT_EQ(lines[2].rfind("\"y@a.test\",,", 0), 0u);
}

// A disk that is full for a while: what is found meanwhile waits in memory, in order, is neither counted
// nor handed on to the list, and is written first once there is room again (by the next result or by
// WritePending); the lines are then counted and handed on once each.
class TCollectedResults final : public IDataCacheInput<TDigResult> {
public:
  // Records each result's string value in arrival order, to compare with what the sink hands on.
  void AddData(std::vector<std::unique_ptr<TDigResult>>&& items) override {
    std::vector<std::unique_ptr<TDigResult>> batch(std::move(items));
    for (const auto& item : batch)
      Values.push_back(item->GetStringValue());
  }
  std::vector<std::string> Values;
};

TEST(DataOutputCSVFileTest, ResultsThatCannotBeWrittenWaitAndAreWrittenFirstOnceThereIsRoom) {
  TTempDir dir;
  TDataOutputCSVFile sink(dir.Str(), SearchKind());
  auto list = std::make_shared<TCollectedResults>();
  auto cloud = std::make_shared<TCollectedResults>();
  // Both registered outputs receive each written result.
  sink.RegisterWrittenOutput(cloud);
  sink.RegisterWrittenOutput(list);
  TFullDisk disk;
  sink.AddData(Batch(EmailResult("x@a.test")));
  const std::string before = ReadFileBytes(OutputFile(dir));
  // WriteFailingMs is -1 while writes succeed.
  EXPECT_EQ(sink.WriteFailingMs(), -1);

  // With the disk full, both results of the batch must wait.
  disk.Fill();
  try {
    sink.AddData(Batch(EmailResult("y@a.test", "http://a.test/p", "P", 3), EmailResult("z@a.test", "http://a.test/p", "P", 3)));
    ADD_FAILURE() << "a write on a full disk went through";
  } catch (const std::runtime_error& e) {
    EXPECT_NE(std::string(e.what()).find("No space left on device"), std::string::npos) << e.what();
  }
  EXPECT_THROW(sink.AddData(Batch(EmailResult("w@a.test", "http://a.test/q", "Q", 1))), std::runtime_error);
  EXPECT_THROW(sink.WritePending(), std::runtime_error);
  EXPECT_EQ(ReadFileBytes(OutputFile(dir)), before);
  EXPECT_EQ(sink.AllDataCount(), 1);
  EXPECT_EQ(list->Values, (std::vector<std::string>{"x@a.test"}));
  // y, z and w wait: three results pending, none counted or handed on.
  EXPECT_EQ(sink.PendingCount(), 3u);
  EXPECT_NE(sink.WriteError().find("No space left on device"), std::string::npos);
  EXPECT_GE(sink.WriteFailingMs(), 0);
  // Their pages, each once, with their depth: what a program started afresh fetches again.
  const std::vector<std::unique_ptr<TURL>> pages = sink.PendingPageURLs();
  ASSERT_EQ(pages.size(), 2u);
  EXPECT_EQ(pages[0]->URL(), "http://a.test/p");
  EXPECT_EQ(pages[0]->Depth(), 3);
  EXPECT_EQ(pages[1]->URL(), "http://a.test/q");

  disk.Free();
  // Once there is room, the next AddData writes the three waiting results before v, in order, and
  // hands each on once.
  sink.AddData(Batch(EmailResult("v@a.test")));
  const std::vector<std::string> expected{"x@a.test", "y@a.test", "z@a.test", "w@a.test", "v@a.test"};
  EXPECT_EQ(list->Values, expected);
  EXPECT_EQ(cloud->Values, expected);
  EXPECT_EQ(sink.AllDataCount(), 5);
  EXPECT_EQ(sink.ReadResultKeys(), expected);
  EXPECT_EQ(sink.PendingCount(), 0u);
  EXPECT_EQ(sink.WriteError(), "");
  EXPECT_EQ(sink.WriteFailingMs(), -1);

  // Room comes back with no new result: WritePending (a checkpoint, a start) writes what waits.
  disk.Fill();
  EXPECT_THROW(sink.AddData(Batch(EmailResult("u@a.test"))), std::runtime_error);
  disk.Free();
  // WritePending writes u without any new result and clears the pending state.
  sink.WritePending();
  EXPECT_EQ(sink.AllDataCount(), 6);
  EXPECT_EQ(list->Values.back(), "u@a.test");
  EXPECT_EQ(sink.ReadResultKeys().size(), 6u);
}

TEST(DataOutputCSVFileTest, ConcurrentWritersAndExportsNeverTearALine) {
  TTempDir dir;
  TDataOutputCSVFile sink(dir.Str(), SearchKind());
  constexpr int Writers = 4;
  constexpr int PerWriter = 150;
  // Long padding and a CR LF in each title make every line long, so a torn or interleaved line
  // would show in the checks below.
  const std::string padding(300, 'p');
  std::atomic<bool> writing{true};
  std::vector<std::thread> writers;
  for (int w = 0; w < Writers; ++w)
    writers.emplace_back([&, w] {
      for (int i = 0; i < PerWriter; ++i)
        sink.AddData(Batch(EmailResult("w" + std::to_string(w) + "n" + std::to_string(i) + "@a.test", "http://a.test/" + padding,
                                       "title\r\n" + padding)));
    });
  std::vector<std::string> exports;
  // Exports repeatedly while the writers run. Every snapshot must hold whole lines, and the count
  // must never go down.
  std::thread exporter([&] {
    const std::string target = (dir.Path() / "snapshot.csv").string();
    int lastCount = 0;
    do {
      sink.OutputCSVFile(target);
      exports.push_back(ReadFileBytes(target));
      const int count = sink.AllDataCount();
      EXPECT_GE(count, lastCount);
      lastCount = count;
    } while (writing.load());
  });
  for (auto& w : writers)
    w.join();
  writing = false;
  exporter.join();

  EXPECT_EQ(sink.AllDataCount(), Writers * PerWriter);
  // A line is whole if it starts with a quote, ends with the keyword field and depth 1, and holds
  // no CR, since each title's CR LF was written as spaces.
  const auto checkWholeLines = [&](const std::string& text) {
    ASSERT_EQ(text.compare(0, Bom.size(), Bom), 0);
    size_t pos = Bom.size();
    int lines = 0;
    while (pos < text.size()) {
      const size_t end = text.find("\r\n", pos);
      ASSERT_NE(end, std::string::npos) << "torn last line";
      const std::string line = text.substr(pos, end - pos);
      ASSERT_EQ(line.front(), '"');
      ASSERT_EQ(line.substr(line.size() - 6), "\"kw\",1") << line;
      ASSERT_EQ(line.find('\r'), std::string::npos);
      pos = end + 2;
      ++lines;
    }
    ASSERT_LE(lines, Writers * PerWriter);
  };
  checkWholeLines(ReadFileBytes(OutputFile(dir)));
  for (const auto& snapshot : exports)
    checkWholeLines(snapshot);
}

} // namespace
