// The program as built, started from its build folder the way a user starts it: a home folder of its own
// and nothing else set (no folder overrides, no time zone, no list-file folder), on a desktop with a
// window manager (the tests' display: openbox on a private Xvfb; off-screen only where no display can be
// had). A small driver loaded into it (driver/ProgramDriver.cpp) clicks through the ribbon, the task
// dialogs, the tabs and the message boxes as a user would; the test reads what the program left in the
// user's documents folder.
#include <gtest/gtest.h>
#include <signal.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <fcntl.h>
#include <unistd.h>

#include <atomic>
#include <algorithm>
#include <chrono>
#include <ctime>
#include <filesystem>
#include <functional>
#include <map>
#include <regex>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "DataModule.DataCache.h"
#include "DataProcess.Task.h"
#include "FixtureServer.h"
#include "FromURL.Task.Param.h"
#include "FromURL.Types.h"
#include "SearchEngineTask.Param.h"
#include "TestDisplay.h"
#include "TestSupport.h"
#include "Utils.App.h"

extern char** environ;

namespace {

namespace fs = std::filesystem;

struct TRun {
  int ExitCode = -1;
  std::string DriveLog;
  std::string Stderr; // what the program wrote to its standard error
};

class ProgramAsAUserTest : public ::testing::Test {
protected:
  // Starts `program` with `arguments` in `workingFolder`, driven by `drive`, and waits for it to end. With
  // fileSizeLimit, from the dialog's "开始" on no file the program writes may grow past that many bytes
  // (as on a disk that fills): a write beyond it fails with EFBIG.
  TRun Run(const fs::path& program, const std::vector<std::string>& arguments, const std::string& drive,
           const fs::path& workingFolder, size_t fileSizeLimit = 0) {
    const fs::path driveLog = home.Path() / ("drive-" + std::to_string(++runs) + ".log");
    const std::string display = privateDisplay.empty() ? TestDisplay() : privateDisplay;
    std::vector<std::string> env = {"HOME=" + home.Str(), "LANG=C.UTF-8",
                                    display.empty() ? "QT_QPA_PLATFORM=offscreen" : "QT_QPA_PLATFORM=xcb",
                                    std::string("PATH=") + (getenv("PATH") ? getenv("PATH") : "/usr/bin:/bin"),
                                    std::string("LD_PRELOAD=") + QORO_DRIVER_FILE, "QORO_DRIVE=" + drive,
                                    "QORO_DRIVE_LOG=" + driveLog.string()};
    if (fileSizeLimit > 0)
      env.push_back("QORO_DRIVE_FILE_LIMIT=" + std::to_string(fileSizeLimit));
    if (memoryLimit > 0)
      env.push_back("QORO_DRIVE_MEMORY_LIMIT=" + std::to_string(memoryLimit));
    env.insert(env.end(), userEnvironment.begin(), userEnvironment.end());
    if (!display.empty())
      env.push_back("DISPLAY=" + display);
    for (const char* passOn : {"QORO_SCREENSHOT_DIR", "TSAN_OPTIONS"})
      if (const char* value = getenv(passOn))
        env.push_back(std::string(passOn) + "=" + value + (std::string(passOn) == "TSAN_OPTIONS" ? moreTsanOptions : ""));
    std::vector<std::string> args = {program.string()};
    args.insert(args.end(), arguments.begin(), arguments.end());

    std::vector<char*> argv, envp;
    for (std::string& a : args)
      argv.push_back(a.data());
    argv.push_back(nullptr);
    for (std::string& e : env)
      envp.push_back(e.data());
    envp.push_back(nullptr);

    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addchdir_np(&actions, workingFolder.c_str());
    const fs::path stderrFile = home.Path() / ("stderr-" + std::to_string(runs) + ".log");
    posix_spawn_file_actions_addopen(&actions, STDERR_FILENO, stderrFile.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    pid_t pid = 0;
    const int spawned = posix_spawn(&pid, program.c_str(), &actions, nullptr, argv.data(), envp.data());
    posix_spawn_file_actions_destroy(&actions);
    TRun run;
    if (spawned != 0) {
      ADD_FAILURE() << "cannot start " << program << ": " << spawned;
      return run;
    }
    // A program that hangs fails the test instead of the suite's time limit.
    int status = 0;
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(100);
    bool acted = !whileRunning;
    while (waitpid(pid, &status, WNOHANG) == 0) {
      if (!acted && ReadLog(driveLog).find(actWhen) != std::string::npos) {
        acted = true;
        whileRunning(pid);
      }
      if (std::chrono::steady_clock::now() > deadline) {
        kill(pid, SIGKILL);
        waitpid(pid, &status, 0);
        ADD_FAILURE() << "the program did not end; its steps: " << ReadLog(driveLog);
        return run;
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    run.ExitCode = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
    run.DriveLog = ReadLog(driveLog);
    run.Stderr = ReadLog(stderrFile);
    return run;
  }

  static std::string ReadLog(const fs::path& file) { return fs::exists(file) ? ReadFileBytes(file) : std::string(); }

  fs::path DataFolder() const { return home.Path() / "Documents" / "QoroVentrisk" / "Data"; }

  // A copy of the program of its own, with its list files: its log files and a crash report land beside it.
  fs::path ProgramCopy() {
    const fs::path bin = home.Path() / "bin";
    if (!fs::exists(bin / "qoroventrisk")) {
      fs::create_directories(bin);
      fs::copy_file(QORO_PROGRAM_FILE, bin / "qoroventrisk");
      fs::copy(fs::path(QORO_PROGRAM_FILE).parent_path() / "config", bin / "config", fs::copy_options::recursive);
    }
    return bin / "qoroventrisk";
  }
  std::string CrashReport() const { return ReadLog(home.Path() / "bin" / "qoroventrisk.crash.log"); }

  // The steps the drive log must hold, in this order.
  static void ExpectSteps(const std::string& log, const std::vector<std::string>& steps) {
    size_t at = 0;
    for (const std::string& step : steps) {
      const size_t found = log.find(step, at);
      ASSERT_NE(found, std::string::npos) << "missing \"" << step << "\" after position " << at << " in:\n" << log;
      at = found + step.size();
    }
  }
  static int Count(const std::string& text, const std::string& part) {
    int n = 0;
    for (size_t at = text.find(part); at != std::string::npos; at = text.find(part, at + part.size()))
      ++n;
    return n;
  }
  std::vector<std::string> TaskFolders(const std::string& kind) const {
    std::vector<std::string> names;
    std::error_code ec;
    for (const auto& entry : fs::directory_iterator(DataFolder() / kind, ec))
      names.push_back(entry.path().filename().string());
    std::sort(names.begin(), names.end());
    return names;
  }

  // Every "Output.Dat" below a folder, as one text.
  static std::string Results(const fs::path& folder) {
    std::string all;
    std::error_code ec;
    for (auto it = fs::recursive_directory_iterator(folder, ec); !ec && it != fs::recursive_directory_iterator(); it.increment(ec))
      if (it->path().filename() == "Output.Dat")
        all += ReadFileBytes(it->path());
    return all;
  }

  TTempDir home;
  int runs = 0;
  // The display of the runs when set (else the tests' display).
  std::string privateDisplay;
  // When set, called with the program's process id once its drive log holds actWhen.
  std::function<void(pid_t)> whileRunning;
  std::string actWhen;
  // Appended to the sanitizer's options passed on to the program.
  std::string moreTsanOptions;
  // When set, the program may map only this many bytes more than at its start (see the driver).
  uint64_t memoryLimit = 0;
  // What the user's session sets besides ("TZ=...").
  std::vector<std::string> userEnvironment;
};

TEST_F(ProgramAsAUserTest, ASiteScanMadeThroughItsDialogCollectsTheSitesAddresses) {
  TFixtureServer site;
  site.ServeBody("/shop/index.html", "<html><body>sales@shop.test <a href=\"/shop/contact.html\">contact</a>"
                                     " <a href=\"/shop/catalogue.pdf\">catalogue</a></body></html>");
  site.ServeBody("/shop/contact.html", "<html><body>联系我们 info@shop.test</body></html>");
  site.ServeBody("/shop/catalogue.pdf", "%PDF-1.4 pdf@shop.test");

  const TRun run = Run(QORO_PROGRAM_FILE, {}, "scan " + site.URL("/shop/index.html"), home.Path());
  EXPECT_EQ(run.ExitCode, 0) << run.DriveLog;
  EXPECT_NE(run.DriveLog.find("task ended"), std::string::npos) << run.DriveLog;
  EXPECT_EQ(run.DriveLog.find("message:"), std::string::npos) << run.DriveLog;

  const std::string results = ReadLog(DataFolder() / "FromURL" / "0001" / "Output.Dat");
  EXPECT_NE(results.find("sales@shop.test"), std::string::npos) << results;
  EXPECT_NE(results.find("info@shop.test"), std::string::npos) << results;
  // The shipped exclude list keeps documents out of the crawl.
  EXPECT_EQ(results.find("pdf@shop.test"), std::string::npos) << results;
  for (const auto& request : site.Requests())
    EXPECT_EQ(request.Path.find(".pdf"), std::string::npos) << request.Path;
}

// Sites that link to each other in a chain (/c0/ -> /c1/ -> ... -> /c4/), each with a section page, scanned
// two links deep from the start URLs /c0/ and /c2/. The chain reaches /c2/ at the last depth within a few
// pages, while the program feeds the next line only after a second; /c2/'s site is still crawled to the full
// depth from its own start URL (so /c2/ is fetched twice; once should its line ever come first). No address
// is written twice.
TEST_F(ProgramAsAUserTest, ASiteScanCrawlsEveryStartURLToItsDepthWhenAnotherSiteLinksToIt) {
  TFixtureServer site;
  constexpr int Sites = 5;
  for (int i = 0; i < Sites; ++i) {
    const std::string n = std::to_string(i);
    std::string body = "<html><body>home" + n + "@chain-site.com <a href=\"/c" + n + "/section.html\">section</a>";
    if (i + 1 < Sites)
      body += " <a href=\"/c" + std::to_string(i + 1) + "/\">next</a>";
    site.ServeBody("/c" + n + "/", body + "</body></html>");
    site.ServeBody("/c" + n + "/section.html", "<html><body>section" + n + "@chain-site.com</body></html>");
  }
  // Depth 3 in the dialog: two links deep; no delay between pages.
  const TRun run = Run(QORO_PROGRAM_FILE, {}, "scan " + site.URL("/c0/") + "," + site.URL("/c2/") + " 3 0", home.Path());
  EXPECT_EQ(run.ExitCode, 0) << run.DriveLog;
  EXPECT_NE(run.DriveLog.find("Spin_Depth 3"), std::string::npos) << run.DriveLog;
  EXPECT_NE(run.DriveLog.find("task ended"), std::string::npos) << run.DriveLog;

  std::map<std::string, int> fetches;
  for (const auto& request : site.Requests())
    ++fetches[request.Path];
  EXPECT_TRUE(fetches["/c2/"] == 1 || fetches["/c2/"] == 2) << fetches["/c2/"];
  fetches.erase("/c2/");
  const std::map<std::string, int> expected = {
      {"/c0/", 1}, {"/c0/section.html", 1}, {"/c1/", 1}, {"/c1/section.html", 1},
      {"/c2/section.html", 1}, {"/c3/", 1}, {"/c3/section.html", 1}, {"/c4/", 1}};
  EXPECT_EQ(fetches, expected);
  const std::string results = ReadLog(DataFolder() / "FromURL" / "0001" / "Output.Dat");
  for (const std::string mail : {"home0@", "section0@", "home1@", "section1@", "home2@", "section2@", "home3@", "section3@", "home4@"}) {
    const size_t at = results.find(mail);
    EXPECT_NE(at, std::string::npos) << mail << "\n" << results;
    EXPECT_EQ(results.find(mail, at + 1), std::string::npos) << mail << " twice\n" << results;
  }
}

TEST_F(ProgramAsAUserTest, ADebugSearchMadeThroughItsDialogListsTheMockEnginesAddresses) {
  const TRun run = Run(QORO_PROGRAM_FILE, {"/debug"}, "search motor 1", home.Path());
  EXPECT_EQ(run.ExitCode, 0) << run.DriveLog;
  EXPECT_NE(run.DriveLog.find("stop clicked"), std::string::npos) << run.DriveLog;
  EXPECT_NE(run.DriveLog.find("task ended"), std::string::npos) << run.DriveLog;
  const std::string results = Results(DataFolder() / "SearchEngine");
  EXPECT_NE(results.find("@qoro-mock.com"), std::string::npos) << results;
}

// A program copied somewhere without its list files: "开始" says which file is missing, and the dialog
// stays open with what the user typed.
TEST_F(ProgramAsAUserTest, WithoutItsListFilesTheDialogSaysSoAndKeepsTheInput) {
  const fs::path bin = home.Path() / "bin";
  fs::create_directories(bin);
  fs::copy_file(QORO_PROGRAM_FILE, bin / "qoroventrisk");
  const TRun run = Run(bin / "qoroventrisk", {}, "scan-refused http://127.0.0.1:9/", home.Path());
  EXPECT_EQ(run.ExitCode, 0) << run.DriveLog;
  EXPECT_NE(run.DriveLog.find("message: Can not found file config\\ExcludeHrefs.cfg"), std::string::npos) << run.DriveLog;
  EXPECT_NE(run.DriveLog.find("typed text kept"), std::string::npos) << run.DriveLog;
  EXPECT_NE(run.DriveLog.find("buttons: 确定\n"), std::string::npos) << "Qt's button in Chinese:\n" << run.DriveLog;
  EXPECT_FALSE(fs::exists(DataFolder() / "FromURL" / "0001")) << "no task is made";
}

// A stop whose queue cannot be saved (a folder where a queue file goes; a full disk or an unwritable
// folder fails the same way, also for root): the run ends all the same, the tab says why, closing the
// program asks first (answered No), and once the user has freed the way "停止" saves the queue and the
// program closes without a question.
TEST_F(ProgramAsAUserTest, AStopThatCannotSaveItsQueueSaysWhyAndTheNextStopSaves) {
  TFixtureServer site;
  const fs::path folder = DataFolder() / "FromURL" / "0001";
  fs::create_directories(folder);
  TFromURLTaskRunParam param;
  param.SetInitURLs({site.URL("/stall?ms=60000")});
  param.SaveToJsonFile((folder / "param.json").string());
  const fs::path obstacle = folder / "URLData.cache.tmp";
  fs::create_directories(obstacle / "in-the-way");

  const TRun run = Run(QORO_PROGRAM_FILE, {}, "unsaved " + obstacle.string(), home.Path());
  EXPECT_EQ(run.ExitCode, 0) << run.DriveLog;
  EXPECT_NE(run.DriveLog.find("stopped; stop on; reason: 此任务的待抓取队列未能保存"), std::string::npos) << run.DriveLog;
  EXPECT_NE(run.DriveLog.find("URLData.cache.tmp"), std::string::npos) << run.DriveLog;
  EXPECT_NE(run.DriveLog.find("question: 下列任务的待抓取队列未能保存"), std::string::npos) << run.DriveLog;
  EXPECT_NE(run.DriveLog.find("still open; disk freed"), std::string::npos) << run.DriveLog;
  EXPECT_NE(run.DriveLog.find("queue saved"), std::string::npos) << run.DriveLog;
  EXPECT_NE(run.DriveLog.find("main window closed"), std::string::npos) << run.DriveLog;
  EXPECT_NE(ReadLog(folder / "URLData.cache").find("stall?ms=60000"), std::string::npos);
}

// A disk that fills during a site scan (the program as built under a file-size limit that "Output.Dat"
// outgrows): the tab says in red why its results cannot be written, the task stops itself although pages
// are still coming (those past the first 30 answer only in the second run), and the list and the counter
// show only what is in "Output.Dat". Started again once there is room, the task writes every address of
// the site exactly once.
TEST_F(ProgramAsAUserTest, ADiskThatFillsDuringAScanLosesNoResult) {
  constexpr int Pages = 60;
  constexpr int PerPage = 40;
  constexpr size_t Limit = 64 * 1024;
  const auto address = [](int page, int k) {
    return "contact-" + std::to_string(page) + "-" + std::to_string(k) + "@a-rather-long-shop-name.test";
  };
  std::set<std::string> all;
  for (int page = 0; page < Pages; ++page)
    for (int k = 0; k < PerPage; ++k)
      all.insert(address(page, k));
  TFixtureServer site;
  std::string index = "<html><body>";
  for (int page = 0; page < Pages; ++page)
    index += "<a href=\"/site/p" + std::to_string(page) + ".html\">" + std::to_string(page) + "</a> ";
  site.ServeBody("/site/index.html", index + "</body></html>");
  auto released = std::make_shared<std::atomic<bool>>(false);
  site.Route("GET", "/site/p[0-9]+\\.html", [&site, released, address](const httplib::Request& request, httplib::Response& response) {
    const int page = std::stoi(request.path.substr(7));
    while (page >= 30 && !released->load())
      if (!site.SleepFor(20))
        return;
    std::string body = "<html><body>";
    for (int k = 0; k < PerPage; ++k)
      body += "<p>" + address(page, k) + "</p>";
    response.set_content(body + "</body></html>", "text/html");
  });
  const fs::path output = DataFolder() / "FromURL" / "0001" / "Output.Dat";
  const auto resultLines = [&] {
    std::vector<std::string> lines;
    const std::string text = ReadLog(output);
    size_t start = text.rfind("\xEF\xBB\xBF", 0) == 0 ? 3 : 0;
    for (size_t end; (end = text.find("\r\n", start)) != std::string::npos; start = end + 2)
      lines.push_back(text.substr(start, end - start));
    return lines;
  };

  const TRun full = Run(QORO_PROGRAM_FILE, {}, "scan " + site.URL("/site/index.html") + " 10 0", home.Path(), Limit);
  EXPECT_EQ(full.ExitCode, 0) << full.DriveLog;
  EXPECT_EQ(full.DriveLog.find("message:"), std::string::npos) << full.DriveLog;
  const size_t written = resultLines().size();
  EXPECT_GT(written, 0u);
  EXPECT_LT(written, 30u * PerPage);
  const std::string shown = "task ended, rows " + std::to_string(written) + ", counter " + std::to_string(written) + ", red line: ";
  EXPECT_NE(full.DriveLog.find(shown), std::string::npos) << full.DriveLog;
  EXPECT_NE(full.DriveLog.find("Output.Dat\"：文件超过了允许的大小。"), std::string::npos) << full.DriveLog;

  released->store(true);
  const TRun again = Run(QORO_PROGRAM_FILE, {}, "resume", home.Path());
  EXPECT_EQ(again.ExitCode, 0) << again.DriveLog;
  EXPECT_NE(again.DriveLog.find("start clicked"), std::string::npos) << again.DriveLog;
  const std::string total = std::to_string(all.size());
  EXPECT_NE(again.DriveLog.find("task ended, rows " + total + ", counter " + total + "\n"), std::string::npos) << again.DriveLog;
  std::multiset<std::string> found;
  for (const std::string& line : resultLines())
    found.insert(line.substr(1, line.find('"', 1) - 1));
  EXPECT_EQ(found.size(), all.size());
  EXPECT_EQ(std::set<std::string>(found.begin(), found.end()), all);
}

// A site-scan task stopped part way, whose saved queue "URLData.cache" a faulty disk, a restored backup or a
// sync tool then left empty, all NUL, cut mid-record or random, deleted (also with the set's manifest), or
// replaced by another task's, or whose whole crawl state was deleted: at the next 开始 after a restart the tab
// says in red that the queue was damaged (or is gone), the file is kept as "URLData.cache.damaged", and the
// crawl goes on from the start URL until every address of the site is in "Output.Dat", none of them twice.
TEST_F(ProgramAsAUserTest, ADamagedQueueIsSaidInRedAndTheCrawlGoesOnFromTheStartURLsToTheFullSet) {
  constexpr int Pages = 30;
  const auto address = [](int page, int k) { return "mail-" + std::to_string(page) + "-" + std::to_string(k) + "@damaged-queue.test"; };
  std::set<std::string> all;
  TFixtureServer site;
  std::string index = "<html><body>";
  for (int page = 0; page < Pages; ++page) {
    index += "<a href=\"/q/p" + std::to_string(page) + ".html\">" + std::to_string(page) + "</a> ";
    all.insert(address(page, 0));
    all.insert(address(page, 1));
  }
  site.ServeBody("/q/index.html", index + "</body></html>");
  site.Route("GET", "/q/p[0-9]+\\.html", [&site, address](const httplib::Request& request, httplib::Response& response) {
    const int page = std::stoi(request.path.substr(4));
    // Slow pages: the stop after the first results leaves most of them queued.
    if (!site.SleepFor(150))
      return;
    response.set_content("<html><body><p>" + address(page, 0) + "</p><p>" + address(page, 1) + "</p></body></html>", "text/html");
  });
  const std::string bom = "\xEF\xBB\xBF";
  const std::vector<std::pair<std::string, std::function<std::string(const std::string&)>>> damages = {
      {"empty", [](const std::string&) { return std::string(); }},
      {"all NUL", [](const std::string& bytes) { return std::string(std::max<size_t>(bytes.size(), 4096), '\0'); }},
      {"cut mid-record", [](const std::string& bytes) { return bytes.substr(0, bytes.size() - 40); }},
      {"random", [](const std::string& bytes) {
         std::string junk(std::max<size_t>(bytes.size(), 4096), '\0');
         uint32_t state = 2463534242u;
         for (char& c : junk) {
           state ^= state << 13;
           state ^= state >> 17;
           state ^= state << 5;
           c = static_cast<char>(state);
         }
         return junk;
       }},
      // Not what the last save wrote, though each is a queue the program could write: a deleted file (no
      // copy to keep), and another task's valid queue put in its place.
      {"deleted", [](const std::string&) { return std::string("deleted"); }},
      {"another task's", [bom](const std::string& bytes) { return bom + bytes.substr(3, bytes.find("\r\n", 3) - 1); }},
      // Deleted with the manifest that would have told it missing; and every file of the task's crawl state
      // deleted ("param.json", "Output.Dat" and the window's files kept), its start URL already fed.
      {"deleted with the manifest", [](const std::string&) { return std::string("deleted"); }},
      {"every state file deleted", [](const std::string&) { return std::string("deleted"); }},
  };
  const fs::path folder = DataFolder() / "FromURL" / "0001";
  for (const auto& [name, damage] : damages) {
    SCOPED_TRACE(name);
    fs::remove_all(folder);
    fs::create_directories(folder);
    TFromURLTaskRunParam param;
    param.SetInitURLs({site.URL("/q/index.html")});
    param.DownloadPageParam().SetThreadCount(2);
    param.DownloadPageParam().SetDelay(0);
    param.PageAnalyseParam().SetScanMaxDepth(1);
    param.SaveToJsonFile((folder / "param.json").string());

    const TRun stopped = Run(QORO_PROGRAM_FILE, {}, "run-tab 4", home.Path());
    EXPECT_EQ(stopped.ExitCode, 0) << stopped.DriveLog;
    const std::string saved = ReadLog(folder / "URLData.cache");
    ASSERT_GT(saved.size(), 100u) << "the stop left pages queued";
    const std::string damaged = damage(saved);
    const bool deleted = damaged == "deleted";
    const bool everyStateFile = name == std::string("every state file deleted");
    if (everyStateFile) {
      for (const auto& entry : fs::directory_iterator(folder))
        if (entry.path().filename().string().find(".cache") != std::string::npos || entry.path().filename() == "CacheSet.manifest")
          fs::remove(entry.path());
    } else if (deleted) {
      fs::remove(folder / "URLData.cache");
      if (name == std::string("deleted with the manifest"))
        fs::remove(folder / "CacheSet.manifest");
    } else {
      WriteFileBytes(folder / "URLData.cache", damaged);
    }

    const TRun resumed = Run(QORO_PROGRAM_FILE, {}, "resume", home.Path());
    EXPECT_EQ(resumed.ExitCode, 0) << resumed.DriveLog;
    const std::string total = std::to_string(all.size());
    // With nothing left to keep aside, the line says the queue is gone and the task crawled from its start.
    const std::string told = everyStateFile ? "此任务保存的待抓取队列不见了" : "此任务保存的待抓取队列已损坏";
    ExpectSteps(resumed.DriveLog, {"start clicked", "task ended, rows " + total + ", counter " + total + ", red line: " + told,
                                   "URLData.cache", "main window closed"});
    EXPECT_EQ(resumed.DriveLog.find("message:"), std::string::npos) << resumed.DriveLog;
    if (everyStateFile) {
      EXPECT_EQ(resumed.DriveLog.find(".damaged"), std::string::npos) << resumed.DriveLog;
    } else if (deleted) {
      EXPECT_NE(resumed.DriveLog.find("URLData.cache：文件不见了"), std::string::npos) << resumed.DriveLog;
    } else {
      EXPECT_EQ(ReadLog(folder / "URLData.cache.damaged"), damaged);
    }
    // Without its manifest the set is dropped whole: the files still there are kept aside as they were.
    if (name == std::string("deleted with the manifest")) {
      EXPECT_TRUE(fs::exists(folder / "URLUnique.cache.damaged"));
    }
    std::multiset<std::string> found;
    const std::string text = ReadLog(folder / "Output.Dat");
    for (size_t start = text.rfind(bom, 0) == 0 ? 3 : 0, end; (end = text.find("\r\n", start)) != std::string::npos; start = end + 2)
      found.insert(text.substr(start + 1, text.find('"', start + 1) - start - 1));
    EXPECT_EQ(found.size(), all.size());
    EXPECT_EQ(std::set<std::string>(found.begin(), found.end()), all);
    EXPECT_FALSE(fs::exists(home.Path() / "bin" / "qoroventrisk.crash.log"));
  }
}

// A site-scan task whose "param.json" a power cut left empty, beside the queue its last stop saved, and a
// "config.json" left empty the same way: the program says once that the settings are the defaults and
// where the old file is; the task's tab says in red why it cannot start and "开始" is off, so a click
// crawls nothing; the file is kept as "param.json.damaged" and never rewritten with a new task's defaults.
TEST_F(ProgramAsAUserTest, AnEmptyParameterFileLeavesTheTaskUnableToStartAndSaysWhy) {
  TFixtureServer site;
  site.ServeBody("/p.html", "<html><body>a@site.test</body></html>");
  const fs::path folder = DataFolder() / "FromURL" / "0001";
  fs::create_directories(folder);
  {
    auto queue = TDataCache<TURL>::Create((folder / TDataProcessTask::URLDataFileName).string(),
                                          (folder / TDataProcessTask::URLUniqueFileName).string());
    queue->InitCache();
    std::vector<std::unique_ptr<TURL>> urls;
    urls.push_back(std::make_unique<TURL>(site.URL("/p.html"), "", TInitURL("127.0.0.1"), 0));
    queue->AddData(std::move(urls));
    queue->ShutDown();
    queue->Save();
  }
  WriteFileBytes(folder / "param.json", "");
  WriteFileBytes(DataFolder() / "config.json", "");

  const TRun run = Run(QORO_PROGRAM_FILE, {}, "tabs 1;cannot-start", home.Path());
  EXPECT_EQ(run.ExitCode, 0) << run.DriveLog;
  const std::string told = "message: 设置文件 \"config.json\" 无法读取，所有设置已恢复为默认值。\n原来的设置文件已保存为：" +
                           (DataFolder() / "config.json.damaged").string();
  const size_t toldAt = run.DriveLog.find(told);
  EXPECT_NE(toldAt, std::string::npos) << run.DriveLog;
  EXPECT_EQ(run.DriveLog.find("message: 设置文件", toldAt + 1), std::string::npos) << run.DriveLog;
  EXPECT_NE(run.DriveLog.find("start off; red line: 此任务的参数文件 \"param.json\" 无法读取，任务不能启动"), std::string::npos) << run.DriveLog;
  EXPECT_NE(run.DriveLog.find("文件是空的。已另存一份副本：" + (folder / "param.json.damaged").string()), std::string::npos)
      << run.DriveLog;
  EXPECT_NE(run.DriveLog.find("after the click: start off; status .\n"), std::string::npos) << run.DriveLog;
  EXPECT_NE(run.DriveLog.find("main window closed"), std::string::npos) << run.DriveLog;
  EXPECT_TRUE(site.Requests().empty());
  EXPECT_EQ(ReadFileBytes(folder / "param.json"), "");
  EXPECT_TRUE(fs::exists(folder / "param.json.damaged"));
  EXPECT_TRUE(fs::exists(DataFolder() / "config.json.damaged"));

  // The same for a search task that holds a result (the site-scan task is gone by then).
  fs::remove_all(DataFolder() / "FromURL");
  const fs::path search = DataFolder() / "SearchEngine" / "Bing Baidu";
  fs::create_directories(search);
  WriteFileBytes(search / "param.json", "");
  WriteFileBytes(search / "Output.Dat", "a@shop.test,,\"http://shop.test/\",,,1\r\n");
  const TRun searchRun = Run(QORO_PROGRAM_FILE, {}, "tabs 1;cannot-start", home.Path());
  EXPECT_EQ(searchRun.ExitCode, 0) << searchRun.DriveLog;
  ExpectSteps(searchRun.DriveLog, {"start off; red line: 此任务的参数文件 \"param.json\" 无法读取，任务不能启动",
                                   "文件是空的。已另存一份副本：" + (search / "param.json.damaged").string(),
                                   "after the click: start off; status .\n", "main window closed"});
  EXPECT_EQ(ReadFileBytes(search / "param.json"), "");
  EXPECT_TRUE(fs::exists(search / "param.json.damaged"));
  EXPECT_TRUE(fs::exists(search / "Output.Dat"));
}

// The program as built, closed again and again with saved site-scan tasks in their tabs (their counters
// running): it always ends with 0 and leaves no crash report.
TEST_F(ProgramAsAUserTest, ClosingWithSavedTasksEndsCleanlyEveryTime) {
  const fs::path bin = home.Path() / "bin";
  fs::create_directories(bin);
  // A copy of its own: the log files and a crash report would land beside it.
  fs::copy_file(QORO_PROGRAM_FILE, bin / "qoroventrisk");
  for (const int tasks : {2, 5}) {
    for (int i = 1; i <= tasks; ++i) {
      const std::string number = std::to_string(i);
      const fs::path folder = DataFolder() / "FromURL" / (std::string(4 - number.size(), '0') + number);
      fs::create_directories(folder);
      TFromURLTaskRunParam param;
      param.SetInitURLs({"http://127.0.0.1:9/"});
      param.SaveToJsonFile((folder / "param.json").string());
    }
    for (int run = 0; run < 5; ++run) {
      SCOPED_TRACE(std::to_string(tasks) + " tasks, run " + std::to_string(run));
      const TRun closed = Run(bin / "qoroventrisk", {}, "close", home.Path());
      EXPECT_EQ(closed.ExitCode, 0) << closed.DriveLog;
      EXPECT_NE(closed.DriveLog.find("main window closed"), std::string::npos) << closed.DriveLog;
      ASSERT_FALSE(fs::exists(bin / "qoroventrisk.crash.log")) << ReadFileBytes(bin / "qoroventrisk.crash.log");
    }
  }
}

// Site-scan tasks of an earlier run of the program: one stopped and later killed in a second run (its saved
// list misses the last result), one killed in its first run (no saved list). Each tab shows every result of
// its task as soon as the program is up, each once, with its count.
TEST_F(ProgramAsAUserTest, ReopenedTasksShowTheirResultsAtOnce) {
  const auto line = [](const std::string& email) { return "\"" + email + "\",,\"http://shop.test/\",\"Shop\",\"shop.test\",1\r\n"; };
  const std::string bom = "\xEF\xBB\xBF";
  const fs::path first = DataFolder() / "FromURL" / "0001";
  const fs::path second = DataFolder() / "FromURL" / "0002";
  for (const fs::path& folder : {first, second}) {
    fs::create_directories(folder);
    TFromURLTaskRunParam param;
    param.SetInitURLs({"http://127.0.0.1:9/"});
    param.SaveToJsonFile((folder / "param.json").string());
  }
  WriteFileBytes(first / "Output.Dat", bom + line("a@shop.test") + line("b@shop.test") + line("c@shop.test"));
  WriteFileBytes(first / "lst_Result", bom + "a@shop.test\thttp://shop.test/\tShop\tshop.test\t1\r\n"
                                             "b@shop.test\thttp://shop.test/\tShop\tshop.test\t1\r\n");
  WriteFileBytes(second / "Output.Dat", bom + line("d@shop.test") + line("e@shop.test"));

  const TRun run = Run(QORO_PROGRAM_FILE, {}, "close", home.Path());
  EXPECT_EQ(run.ExitCode, 0) << run.DriveLog;
  EXPECT_NE(run.DriveLog.find("tab 1: rows 3 shown, count 3"), std::string::npos) << run.DriveLog;
  EXPECT_NE(run.DriveLog.find("tab 2: rows 2 shown, count 2"), std::string::npos) << run.DriveLog;
}

// Named pipes where the program keeps its own files: a blocking open of one once held the program before
// its window came. It comes up, names each in its error log, closes and ends.
TEST_F(ProgramAsAUserTest, NamedPipesInPlaceOfItsOwnFilesHoldNothing) {
  const fs::path bin = home.Path() / "bin";
  fs::create_directories(bin);
  fs::copy_file(QORO_PROGRAM_FILE, bin / "qoroventrisk");
  const fs::path tasks = DataFolder() / "FromURL";
  for (const char* id : {"0001", "0002"}) {
    fs::create_directories(tasks / id);
    TFromURLTaskRunParam param;
    param.SetInitURLs({"http://127.0.0.1:9/"});
    param.SaveToJsonFile((tasks / id / "param.json").string());
  }
  const std::vector<fs::path> pipes = {DataFolder() / "config.json",    tasks / "0001" / "param.json",
                                       tasks / "0002" / "lst_Result",   tasks / "0002" / "mem_PageLog",
                                       tasks / "0002" / "mem_URLLog",   tasks / "0002" / "mem_OriginalURLLog",
                                       DataFolder() / "AppUpdater.cfg"};
  for (const fs::path& pipe : pipes) {
    fs::remove(pipe);
    ASSERT_EQ(::mkfifo(pipe.c_str(), 0600), 0) << pipe;
  }
  const TRun closed = Run(bin / "qoroventrisk", {}, "close", home.Path());
  EXPECT_EQ(closed.ExitCode, 0) << closed.DriveLog;
  EXPECT_NE(closed.DriveLog.find("main window closed"), std::string::npos) << closed.DriveLog;
  std::string logs;
  for (const auto& entry : fs::directory_iterator(bin))
    if (entry.path().extension() == ".log")
      logs += ReadFileBytes(entry.path());
  // AppUpdater.cfg is read only when an update check runs; none is configured here.
  for (size_t i = 0; i + 1 < pipes.size(); ++i)
    EXPECT_NE(logs.find("\"" + pipes[i].string() + "\" is a named pipe"), std::string::npos) << pipes[i] << "\n" << logs;
}

// The browser's kept user agent (in its profile under the user's cache folder) is a file of the program's
// own: a named pipe in its place holds nothing up, and a link there is refused and left as it is. Each time
// the window comes, a log line names the file, and nothing is read or written through the links (nor
// through one in place of the temporary file).
TEST_F(ProgramAsAUserTest, TheBrowsersKeptAgentIsAnOwnFile) {
  const fs::path program = ProgramCopy();
  const fs::path profile = home.Path() / ".cache" / "QoroVentrisk" / "VentriskCache";
  fs::create_directories(profile);
  const fs::path kept = profile / "DesktopUserAgent";
  const fs::path outside = home.Path() / "outside";
  fs::create_directories(outside);
  const auto logs = [&] {
    std::string all;
    for (const auto& entry : fs::directory_iterator(program.parent_path()))
      if (entry.path().extension() == ".log")
        all += ReadFileBytes(entry.path());
    return all;
  };

  ASSERT_EQ(::mkfifo(kept.c_str(), 0600), 0);
  const TRun withPipe = Run(program, {}, "close", home.Path());
  EXPECT_EQ(withPipe.ExitCode, 0) << withPipe.DriveLog;
  EXPECT_NE(withPipe.DriveLog.find("main window closed"), std::string::npos) << withPipe.DriveLog;
  EXPECT_NE(logs().find("\"" + kept.string() + "\" is a named pipe"), std::string::npos) << logs();
  EXPECT_EQ(CrashReport(), "");

  fs::remove(kept);
  WriteFileBytes(outside / "agent", "outside");
  fs::create_symlink(outside / "agent", kept);
  WriteFileBytes(outside / "temporary", "outside");
  fs::create_symlink(outside / "temporary", kept.string() + ".tmp");
  const TRun withLink = Run(program, {}, "close", home.Path());
  EXPECT_EQ(withLink.ExitCode, 0) << withLink.DriveLog;
  EXPECT_NE(withLink.DriveLog.find("main window closed"), std::string::npos) << withLink.DriveLog;
  EXPECT_NE(logs().find("\"" + kept.string() + "\" is a symbolic link"), std::string::npos) << logs();
  EXPECT_TRUE(fs::is_symlink(kept));
  EXPECT_EQ(ReadFileBytes(outside / "agent"), "outside");
  EXPECT_EQ(ReadFileBytes(outside / "temporary"), "outside");
  EXPECT_EQ(CrashReport(), "");
}

// Every own file of a saved task, the settings and another task's parameters at a gigabyte (the program
// never writes one so large), as zeros or as many short lines after them: the window comes, the task shows
// the newest lines of its logs and list, and the program ends cleanly, never holding a whole file in
// memory.
TEST_F(ProgramAsAUserTest, GigabyteOwnFilesOfATaskHoldNothingBack) {
  const fs::path bin = home.Path() / "bin";
  fs::create_directories(bin);
  fs::copy_file(QORO_PROGRAM_FILE, bin / "qoroventrisk");
  const fs::path task = DataFolder() / "FromURL" / "0001";
  std::string logLines, rows, results;
  for (int i = 0; i < 6000; ++i) {
    const std::string email = "r" + std::to_string(i) + "@shop.test";
    logLines += "line " + std::to_string(i) + "\r\n";
    rows += email + "\thttp://shop.test/\tShop\tshop.test\t1\r\n";
    results += "\"" + email + "\",,\"http://shop.test/\",\"Shop\",\"shop.test\",1\r\n";
  }
  struct TShape {
    const char* Name;
    std::string LogTail, RowTail, ResultTail;
    const char* Tab;
  };
  const TShape shapes[] = {
      {"zeros", "", "", "", "tab 1: rows 0 hidden, count "},
      {"many short lines", "\r\n" + logLines, "\r\n" + rows, "\r\n" + results, "tab 1: rows 5000 shown, count "},
  };
  memoryLimit = uint64_t(1) << 30;
  for (const TShape& shape : shapes) {
    SCOPED_TRACE(shape.Name);
    fs::remove_all(task);
    fs::create_directories(task);
    TFromURLTaskRunParam param;
    param.SetInitURLs({"http://127.0.0.1:9/"});
    param.SaveToJsonFile((task / "param.json").string());
    constexpr uint64_t Gigabyte = uint64_t(1) << 30;
    const std::string bom = "\xEF\xBB\xBF";
    for (const char* memo : {"mem_OriginalURLLog", "mem_URLLog", "mem_PageLog"})
      WriteSparseFile(task / memo, bom, Gigabyte, shape.LogTail);
    WriteSparseFile(task / "lst_Result", bom, Gigabyte, shape.RowTail);
    WriteSparseFile(task / "Output.Dat", bom, Gigabyte, shape.ResultTail);
    for (const char* queue : {"OriginalURLData.cache", "OriginalURLUNIQUE.cache", "URLData.cache", "URLUnique.cache", "PageURLData.cache"})
      WriteSparseFile(task / queue, bom, Gigabyte, shape.LogTail);
    // The settings and a second task's parameters at a gigabyte are damaged, and read no further.
    fs::remove_all(DataFolder() / "FromURL" / "0002");
    fs::create_directories(DataFolder() / "FromURL" / "0002");
    for (const fs::path& settings : {DataFolder() / "config.json", DataFolder() / "AppUpdater.cfg", DataFolder() / "FromURL" / "0002" / "param.json"})
      WriteSparseFile(settings, bom, Gigabyte, shape.LogTail);
    const TRun closed = Run(bin / "qoroventrisk", {}, "close", home.Path());
    EXPECT_EQ(closed.ExitCode, 0) << closed.DriveLog;
    ExpectSteps(closed.DriveLog, {shape.Tab, shape.LogTail.empty() ? "log lines 0 0 0" : "log lines 5000 5000 5000", "main window closed"});
    EXPECT_FALSE(fs::exists(bin / "qoroventrisk.crash.log")) << CrashReport();
  }
}

// Tabs of site-scan tasks that have run, closed with their close buttons: of two tabs the first (not the
// active one), of three the middle one and then the active one, and, right after a restart, both saved
// ones. Each close asks first (the task holds results), deletes that task alone, and the program goes on;
// every run ends with 0 and no crash report.
TEST_F(ProgramAsAUserTest, ClosingTabsOfTasksThatRanKeepsTheProgramRunning) {
  TFixtureServer site;
  for (int i = 1; i <= 4; ++i)
    site.ServeBody("/site" + std::to_string(i) + ".html", "<html><body>info" + std::to_string(i) + "@shop.test</body></html>");
  const auto url = [&](int i) { return site.URL("/site" + std::to_string(i) + ".html"); };
  const fs::path program = ProgramCopy();
  const std::string question = "关闭此任务将删除它的全部结果（1 条）：\n";

  const TRun two = Run(program, {}, "scan " + url(1) + "; scan " + url(2) + "; close-tab first", home.Path());
  EXPECT_EQ(two.ExitCode, 0) << two.DriveLog;
  ExpectSteps(two.DriveLog, {"task ended, rows 1", "task ended, rows 1", "close clicked on tab 1 of 2", "question: " + question + url(1),
                             "tab closed, 1 left", "main window closed"});
  ASSERT_EQ(CrashReport(), "");
  EXPECT_EQ(TaskFolders("FromURL"), (std::vector<std::string>{"0002"}));

  const TRun three = Run(program, {}, "tabs 1; scan " + url(3) + "; scan " + url(4) + "; close-tab middle; close-tab active", home.Path());
  EXPECT_EQ(three.ExitCode, 0) << three.DriveLog;
  ExpectSteps(three.DriveLog, {"tabs 1", "task ended", "task ended", "close clicked on tab 2 of 3", "question: " + question,
                               "tab closed, 2 left", "close clicked on tab", "question: " + question, "tab closed, 1 left",
                               "main window closed"});
  ASSERT_EQ(CrashReport(), "");
  EXPECT_EQ(TaskFolders("FromURL").size(), 1u);

  const TRun restarted = Run(program, {}, "scan " + url(1) + "; close", home.Path());
  EXPECT_EQ(restarted.ExitCode, 0) << restarted.DriveLog;
  const TRun closedAtOnce = Run(program, {}, "tabs 2; close-tab first; close-tab active", home.Path());
  EXPECT_EQ(closedAtOnce.ExitCode, 0) << closedAtOnce.DriveLog;
  ExpectSteps(closedAtOnce.DriveLog, {"tabs 2", "close clicked on tab 1 of 2", "question: " + question, "tab closed, 1 left",
                                      "close clicked on tab 1 of 1", "question: " + question, "tab closed, 0 left", "main window closed"});
  ASSERT_EQ(CrashReport(), "");
  EXPECT_TRUE(TaskFolders("FromURL").empty());
}

// Tabs closed from the right, as a user tidies up: each close asks about the tab in front, which after the
// last tab is its left neighbour.
TEST_F(ProgramAsAUserTest, ClosingTabsFromTheRightAsksAboutTheTabInFront) {
  TFixtureServer site;
  for (int i = 1; i <= 3; ++i)
    site.ServeBody("/site" + std::to_string(i) + ".html", "<html><body>info" + std::to_string(i) + "@shop.test</body></html>");
  const auto url = [&](int i) { return site.URL("/site" + std::to_string(i) + ".html"); };
  const std::string question = "question: 关闭此任务将删除它的全部结果（1 条）：\n";
  const TRun run = Run(ProgramCopy(), {},
                       "scan " + url(1) + "; scan " + url(2) + "; scan " + url(3) + "; close-tab last; close-tab active; close-tab active",
                       home.Path());
  EXPECT_EQ(run.ExitCode, 0) << run.DriveLog;
  ExpectSteps(run.DriveLog, {"close clicked on tab 3 of 3", question + url(3), "tab closed, 2 left", "close clicked on tab 2 of 2",
                             question + url(2), "tab closed, 1 left", "close clicked on tab 1 of 1", question + url(1),
                             "tab closed, 0 left", "main window closed"});
  ASSERT_EQ(CrashReport(), "");
  EXPECT_TRUE(TaskFolders("FromURL").empty());
}

// Qt's own parts speak Chinese like the rest of the program: the file dialog of "导出" and the buttons of
// the question before a task's results are deleted.
TEST_F(ProgramAsAUserTest, QtsOwnDialogsAndButtonsSpeakChinese) {
  TFixtureServer site;
  site.ServeBody("/shop.html", "<html><body>sales@shop.test</body></html>");
  const TRun run = Run(QORO_PROGRAM_FILE, {}, "scan " + site.URL("/shop.html") + "; export; close-tab active", home.Path());
  EXPECT_EQ(run.ExitCode, 0) << run.DriveLog;
  ExpectSteps(run.DriveLog, {"export clicked", "file dialog: ", "保存(&S)", "取消", "文件名称", "question: ", "buttons: 是(&Y) 否(&N)\n",
                             "main window closed"});
}

// A tab behind the one in front closed with a middle click comes to the front while its question is asked
// (the user sees which task would go); the tab the user looked at is in front again once it has gone.
TEST_F(ProgramAsAUserTest, ATabClosedFromBehindIsInFrontWhileItsQuestionIsAsked) {
  TFixtureServer site;
  site.ServeBody("/shop.html", "<html><body>sales@shop.test</body></html>");
  const TRun run = Run(QORO_PROGRAM_FILE, {}, "scan " + site.URL("/shop.html") + "; scan " + site.URL("/shop.html") + "; middle-close-tab first",
                       home.Path());
  EXPECT_EQ(run.ExitCode, 0) << run.DriveLog;
  ExpectSteps(run.DriveLog, {"middle click on tab 1 of 2", "question while the closed tab is in front", "question: ",
                             "tab closed, 1 left, the tab in front before is in front", "main window closed"});
}

// "导出" opens its dialog in the documents folder, not in the folder the program was started from (a source
// checkout, say), and a name typed without a suffix is saved with ".csv".
TEST_F(ProgramAsAUserTest, TheExportDialogOpensInTheDocumentsFolderAndAddsTheSuffix) {
  TFixtureServer site;
  site.ServeBody("/shop.html", "<html><body>sales@shop.test</body></html>");
  const fs::path checkout = home.Path() / "checkout";
  fs::create_directories(checkout);
  const TRun run = Run(QORO_PROGRAM_FILE, {}, "scan " + site.URL("/shop.html") + "; export noext", checkout);
  EXPECT_EQ(run.ExitCode, 0) << run.DriveLog;
  ExpectSteps(run.DriveLog, {"file dialog folder: " + (home.Path() / "Documents").string() + "\n", "exported", "main window closed"});
  ASSERT_TRUE(fs::exists(home.Path() / "Documents" / "noext.csv")) << run.DriveLog;
  EXPECT_NE(ReadFileBytes(home.Path() / "Documents" / "noext.csv").find("sales@shop.test"), std::string::npos);
  EXPECT_FALSE(fs::exists(home.Path() / "Documents" / "noext"));
  EXPECT_TRUE(fs::is_empty(checkout));
}

// Five tabs of tasks that have run: the middle, the first and the active one closed in turn.
TEST_F(ProgramAsAUserTest, ClosingThreeOfFiveTabsKeepsTheProgramRunning) {
  TFixtureServer site;
  site.ServeBody("/shop.html", "<html><body>sales@shop.test</body></html>");
  const fs::path program = ProgramCopy();
  std::string drive;
  for (int i = 0; i < 5; ++i)
    drive += "scan " + site.URL("/shop.html") + "; ";
  drive += "close-tab middle; close-tab first; close-tab active";
  const TRun run = Run(program, {}, drive, home.Path());
  EXPECT_EQ(run.ExitCode, 0) << run.DriveLog;
  ExpectSteps(run.DriveLog, {"close clicked on tab 3 of 5", "tab closed, 4 left", "close clicked on tab 1 of 4", "tab closed, 3 left",
                             "close clicked on tab", "tab closed, 2 left", "main window closed"});
  EXPECT_EQ(Count(run.DriveLog, "question: "), 3) << run.DriveLog;
  ASSERT_EQ(CrashReport(), "");
  EXPECT_EQ(TaskFolders("FromURL").size(), 2u);
}

// "搜索引擎搜索" while the window of a search task of the general engines that holds results is open (the
// task as a run left it, run once more here): Yes closes it, after Yes to deleting its results, and then the
// new dialog is left with Esc or started with "开始" (a new task runs and is stopped).
// The program goes on and ends with 0 and no crash report.
class ProgramReplacingASearchTaskTest : public ProgramAsAUserTest, public ::testing::WithParamInterface<const char*> {};

TEST_P(ProgramReplacingASearchTaskTest, KeepsTheProgramRunning) {
  const std::string how = GetParam();
  const fs::path program = ProgramCopy();
  // The engines' hosts answer nothing.
  std::string keys, values;
  for (const char* engine : {"Bing", "BingCN", "Baidu", "Sogou", "So"}) {
    keys += std::string(keys.empty() ? "" : ",") + "\"Host." + engine + "\"";
    values += std::string(values.empty() ? "" : ",") + "\"http://127.0.0.1:9\"";
  }
  fs::create_directories(DataFolder());
  WriteFileBytes(DataFolder() / "config.json", "{\"configDefault\":{\"keys\":[" + keys + "],\"values\":[" + values + "]}}");
  const fs::path folder = DataFolder() / "SearchEngine" / "Bing BingCN Baidu Sogou So";
  fs::create_directories(folder);
  TSearchEngineTaskRunParam param;
  TSearchEngineTypes types;
  for (TSearchEngineType type : TSearchEngineMisc::GeneralEngines)
    types.Include(type);
  param.SearchParam().SetSearchEngineTypes(types);
  param.SearchParam().SetKeywords({"shoes"});
  param.SaveToJsonFile((folder / "param.json").string());
  WriteFileBytes(folder / "Output.Dat", "a@shop.test,,\"http://shop.test/\",,,1\r\nb@shop.test,,\"http://shop.test/\",,,1\r\n");

  const TRun run = Run(program, {"/debug"}, "tabs 1; run-tab 0; replace-search " + how + " motor 1", home.Path());
  EXPECT_EQ(run.ExitCode, 0) << run.DriveLog;
  std::vector<std::string> steps{"tabs 1", "start clicked", "task ended", "ribbon clicked",
                                 "question: 搜索引擎采集已经运行，是否关闭之前的采集任务？",
                                 "question: 关闭此任务将删除它的全部结果（2 条）：\nshoes（必应国际、必应国内、百度、搜狗、360搜索）\n"};
  if (how == "esc")
    steps.insert(steps.end(), {"dialog escaped", "dialog closed"});
  else
    steps.insert(steps.end(), {"dialog started", "dialog closed", "stop clicked", "task ended"});
  steps.push_back("main window closed");
  ExpectSteps(run.DriveLog, steps);
  ASSERT_EQ(CrashReport(), "");
  EXPECT_EQ(TaskFolders("SearchEngine"), how == "esc" ? std::vector<std::string>{} : std::vector<std::string>{"Mock"});
}

INSTANTIATE_TEST_SUITE_P(EscEnterOrStart, ProgramReplacingASearchTaskTest, ::testing::Values("esc", "enter", "start"));

// A site scan at work on a display of its own, ended from outside: by SIGTERM (a logout, a shutdown,
// `kill`) and by the display going away (its X server killed). The program stops the task as a close of its
// main window does and ends (0; 0 or 1 for the lost display) without a crash report, and the queue files
// are those saved at that end. Started again, the task crawls the rest: every address once, and no page is
// fetched again but those in hand at the end (at most one per download worker).
class ProgramEndedFromOutsideTest : public ProgramAsAUserTest, public ::testing::WithParamInterface<const char*> {};

TEST_P(ProgramEndedFromOutsideTest, StopsTheTaskSavesItsQueueAndTheRestIsCrawledOnce) {
  const std::string how = GetParam();
  TPrivateDisplay display;
  if (display.Display().empty())
    GTEST_SKIP() << "needs an X server of its own to end, and none could be started: " << display.Failure();
  constexpr int Pages = 60;
  constexpr int Workers = 10; // a site-scan task's download workers
  TFixtureServer site;
  std::string index = "<html><body>";
  for (int page = 0; page < Pages; ++page)
    index += "<a href=\"/site/p" + std::to_string(page) + ".html\">" + std::to_string(page) + "</a> ";
  site.ServeBody("/site/index.html", index + "</body></html>");
  site.Route("GET", "/site/p[0-9]+\\.html", [&site](const httplib::Request& request, httplib::Response& response) {
    if (!site.SleepFor(200))
      return;
    response.set_content("<html><body>page-" + request.path.substr(7, request.path.size() - 12) + "@slow-shop.test</body></html>", "text/html");
  });
  const fs::path folder = DataFolder() / "FromURL" / "0001";
  const fs::path program = ProgramCopy();

  privateDisplay = display.Display();
  actWhen = "crawling";
  // Without its display the program ends at once once its tasks are stopped and saved, without destroying
  // them (their windows can no longer go first): the pipeline threads that ended are never joined, which a
  // sanitizer build would report as leaked threads.
  if (how != "SIGTERM")
    moreTsanOptions = " report_thread_leaks=0";
  fs::file_time_type endedAt;
  whileRunning = [&](pid_t pid) {
    // The task started more than a second before; a file's time stamp may lag the clock by a tick.
    endedAt = fs::file_time_type::clock::now() - std::chrono::milliseconds(100);
    if (how == "SIGTERM")
      kill(pid, SIGTERM);
    else
      display.Kill();
  };
  const auto started = std::chrono::steady_clock::now();
  const TRun ended = Run(program, {}, "crawl " + site.URL("/site/index.html") + " 3 0 5; wait", home.Path());
  const auto took = std::chrono::steady_clock::now() - started;
  if (how == "SIGTERM")
    EXPECT_EQ(ended.ExitCode, 0) << ended.DriveLog;
  else
    EXPECT_TRUE(ended.ExitCode == 0 || ended.ExitCode == 1) << ended.ExitCode << "\n" << ended.DriveLog;
  if (ended.ExitCode == 1) {
    EXPECT_NE(ended.Stderr.find("the connection to the display broke; the running task was stopped and its queue saved\n"), std::string::npos)
        << ended.Stderr;
  }
  EXPECT_LT(took, std::chrono::seconds(60));
  EXPECT_NE(ended.DriveLog.find("crawling"), std::string::npos) << ended.DriveLog;
  EXPECT_EQ(CrashReport(), "");
  for (const char* queue : {TDataProcessTask::URLDataFileName, TDataProcessTask::URLUniqueFileName, TDataProcessTask::PageDataFileName}) {
    ASSERT_TRUE(fs::exists(folder / queue)) << queue;
    EXPECT_GE(fs::last_write_time(folder / queue), endedAt) << queue << " was not saved at the end";
  }
  const size_t fetchedBefore = site.Requests().size();
  EXPECT_LT(fetchedBefore, static_cast<size_t>(Pages)) << "the task was not at work when it was ended";

  whileRunning = {};
  privateDisplay.clear();
  moreTsanOptions.clear();
  const TRun again = Run(program, {}, "tabs 1; resume", home.Path());
  EXPECT_EQ(again.ExitCode, 0) << again.DriveLog;
  EXPECT_NE(again.DriveLog.find("task ended"), std::string::npos) << again.DriveLog;
  std::map<std::string, int> fetches;
  for (const auto& request : site.Requests())
    ++fetches[request.Path];
  int fetchedTwice = 0;
  for (int page = 0; page < Pages; ++page) {
    const int n = fetches["/site/p" + std::to_string(page) + ".html"];
    EXPECT_GE(n, 1) << page;
    EXPECT_LE(n, 2) << page;
    fetchedTwice += n == 2 ? 1 : 0;
  }
  EXPECT_LE(fetchedTwice, Workers);
  const std::string results = ReadLog(folder / "Output.Dat");
  for (int page = 0; page < Pages; ++page) {
    const std::string mail = "page-" + std::to_string(page) + "@slow-shop.test";
    const size_t at = results.find(mail + "\"");
    EXPECT_NE(at, std::string::npos) << mail;
    EXPECT_EQ(results.find(mail + "\"", at + 1), std::string::npos) << mail << " twice";
  }
}

// The display going away while no task runs: the program ends (1) and its line says that no task ran,
// instead of claiming tasks were stopped and saved.
TEST_F(ProgramAsAUserTest, ALostDisplayWithNoTaskRunningSaysSo) {
  TPrivateDisplay display;
  if (display.Display().empty())
    GTEST_SKIP() << "no Xvfb to end";
  privateDisplay = display.Display();
  actWhen = "tabs 0";
  moreTsanOptions = " report_thread_leaks=0";
  whileRunning = [&](pid_t) { display.Kill(); };
  const TRun ended = Run(ProgramCopy(), {}, "tabs 0; wait", home.Path());
  EXPECT_TRUE(ended.ExitCode == 0 || ended.ExitCode == 1) << ended.ExitCode << "\n" << ended.DriveLog;
  if (ended.ExitCode == 1) {
    EXPECT_NE(ended.Stderr.find("QoroVentrisk: the connection to the display broke; no task was running\n"), std::string::npos) << ended.Stderr;
  }
  EXPECT_EQ(ended.Stderr.find("saved"), std::string::npos) << ended.Stderr;
  EXPECT_EQ(CrashReport(), "");
}

INSTANTIATE_TEST_SUITE_P(SignalOrLostDisplay, ProgramEndedFromOutsideTest, ::testing::Values("SIGTERM", "lost display"),
                         [](const ::testing::TestParamInfo<const char*>& info) {
                           return std::string(info.param) == "SIGTERM" ? std::string("SIGTERM") : std::string("LostDisplay");
                         });

// The program killed (kill -9) while its proxy test's browser window is open leaves no process, but the
// window's profile and the browsers' own folders in the temporary folder; its next start removes them, and
// a close in order leaves none.
TEST_F(ProgramAsAUserTest, AKilledRunsBrowserFoldersGoAtTheNextStart) {
  TFixtureServer site;
  site.ServeBody("/", "<html><body>network check</body></html>");
  fs::create_directories(DataFolder());
  WriteFileBytes(DataFolder() / "config.json",
                 "{\"configDefault\":{\"keys\":[\"Host.BaiduB2B\"],\"values\":[\"" + site.BaseURL() + "\"]}}");
  const fs::path temp = home.Path() / "tmp";
  fs::create_directories(temp);
  userEnvironment = {"TMPDIR=" + temp.string()};
  const fs::path windows = home.Path() / ".cache" / "QoroVentrisk" / "VentriskCache-windows";
  const auto windowProfiles = [&] {
    std::vector<fs::path> found;
    std::error_code ec;
    for (fs::directory_iterator it(windows, ec), end; !ec && it != end; it.increment(ec))
      found.push_back(it->path());
    return found;
  };
  const auto browserFolders = [&] {
    std::vector<fs::path> found;
    for (const auto& entry : fs::directory_iterator(temp))
      if (entry.path().filename().string().rfind("org.chromium.Chromium.", 0) == 0)
        found.push_back(entry.path());
    return found;
  };
  // The processes of the program's browsers: those started on a profile in this test's home.
  const auto browsers = [&] {
    int count = 0;
    for (const auto& entry : fs::directory_iterator("/proc")) {
      std::error_code ec;
      const std::string commandLine = fs::is_regular_file(entry.path() / "cmdline", ec) ? ReadLog(entry.path() / "cmdline") : "";
      count += commandLine.find("--user-data-dir=" + home.Str()) != std::string::npos ? 1 : 0;
    }
    return count;
  };

  actWhen = "proxy test clicked";
  whileRunning = [&](pid_t pid) {
    // Killed once the window's browser holds its profile.
    const auto held = [&] {
      const std::vector<fs::path> profiles = windowProfiles();
      return std::any_of(profiles.begin(), profiles.end(), [](const fs::path& profile) { return fs::is_symlink(profile / "SingletonLock"); });
    };
    const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    while (!held() && std::chrono::steady_clock::now() < until)
      std::this_thread::sleep_for(std::chrono::milliseconds(50));
    kill(pid, SIGKILL);
  };
  const TRun killed = Run(QORO_PROGRAM_FILE, {}, "proxy-test; wait", home.Path());
  EXPECT_EQ(killed.ExitCode, 128 + SIGKILL) << killed.DriveLog;
  // The kill ends the browsers too, a moment later.
  const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(30);
  while (browsers() > 0 && std::chrono::steady_clock::now() < until)
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  EXPECT_EQ(browsers(), 0);
  EXPECT_EQ(windowProfiles().size(), 1u);
  EXPECT_EQ(browserFolders().size(), 2u) << "the engine's and the window's";

  whileRunning = {};
  const TRun again = Run(QORO_PROGRAM_FILE, {}, "tabs 0", home.Path());
  EXPECT_EQ(again.ExitCode, 0) << again.DriveLog;
  EXPECT_EQ(windowProfiles(), std::vector<fs::path>{});
  EXPECT_EQ(browserFolders(), std::vector<fs::path>{});
  EXPECT_EQ(browsers(), 0);
}

// Two of the program's threads dying at once, for a user whose time zone is Nepal's (UTC+5:45, no summer
// time): the one that died first writes one whole report of its cause, the program ends of it, and the
// report's first line gives the local time, the version and the build id of the program file.
TEST_F(ProgramAsAUserTest, TwoThreadsDyingAtOnceLeaveOneWholeReportWithTheLocalTimeAndTheBuild) {
  const fs::path program = ProgramCopy();
  std::smatch note;
  const std::string notes = CommandOutput("readelf -n '" + program.string() + "'");
  ASSERT_TRUE(std::regex_search(notes, note, std::regex("Build ID: ([0-9a-f]+)"))) << notes;
  const std::string buildId = note[1].str();
  userEnvironment = {"TZ=Asia/Kathmandu"};
  const std::time_t before = std::time(nullptr);
  const TRun run = Run(program, {}, "crash " + (program.parent_path() / "qoroventrisk.crash.log").string(), home.Path());
  const std::time_t after = std::time(nullptr);
  EXPECT_EQ(run.ExitCode, 128 + SIGSEGV) << run.DriveLog;
  const std::string text = CrashReport();
  EXPECT_EQ(text.rfind("==== crash report, ", 0), 0u) << text;
  EXPECT_EQ(text.find("==== crash report, "), text.rfind("==== crash report, ")) << "one report: " << text;
  EXPECT_NE(text.find("\ncause: SIGSEGV (address not mapped)\nfault address: 0x10\n"), std::string::npos) << text;
  ASSERT_GE(text.size(), 6u);
  EXPECT_EQ(text.substr(text.size() - 6), "\n====\n") << "whole, with its closing line and line break: " << text;
  bool timeFound = false;
  for (std::time_t t = before; t <= after && !timeFound; ++t) {
    const std::time_t local = t + 5 * 3600 + 45 * 60;
    std::tm fields {};
    gmtime_r(&local, &fields);
    char shown[32];
    std::strftime(shown, sizeof shown, "%Y-%m-%d %H:%M:%S +0545, ", &fields);
    timeFound = text.rfind(std::string("==== crash report, ") + shown, 0) == 0;
  }
  EXPECT_TRUE(timeFound) << text;
  const std::string build = ", version " + TQoroApp::GetVersion() + ", build id " + buildId + ", process ";
  EXPECT_LT(text.find(build), text.find('\n')) << build << "\n" << text;
}

} // namespace
