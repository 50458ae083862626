#include <gtest/gtest.h>

#include <cerrno>
#include <curl/curl.h>
#include <regex>
#include <string>
#include <vector>

#include "UI.ErrorTexts.h"
#include "UI.Texts.h"
#include "Utils.IO.h"
#include "Utils.Net.h"
#include "Utils.OwnFile.h"

namespace {

// A user reads Chinese: a cause holds no English word. Latin letters may stand only for the file names
// given and the few names a user knows as they are.
void ExpectChinese(const std::string& text, const std::string& names = "") {
  std::string rest = text;
  if (!names.empty())
    for (size_t at; (at = rest.find(names)) != std::string::npos;)
      rest.erase(at, names.size());
  static const std::regex word("[A-Za-z]{2,}");
  for (std::sregex_iterator it(rest.begin(), rest.end(), word), end; it != end; ++it) {
    const std::string found = it->str();
    EXPECT_TRUE(found == "JSON" || found == "HTTPS" || found == "null") << "\"" << found << "\" in: " << text;
  }
  EXPECT_FALSE(text.empty());
}

} // namespace

// Each fault of a cache file has its own words, naming the file.
TEST(UIErrorTextsTest, EveryCacheFaultIsToldInChineseWithItsFile) {
  const std::vector<std::pair<TCacheDamage, std::string>> cases = {
      {{"URLData.cache", TCacheFault::cfEmpty, 0, ""}, "URLData.cache：文件是空的"},
      {{"URLData.cache", TCacheFault::cfNoByteOrderMark, 0, ""}, "URLData.cache：文件开头不是本程序写入的格式"},
      {{"URLData.cache", TCacheFault::cfLastLineCut, 0, ""}, "URLData.cache：最后一行不完整（末尾没有换行）"},
      {{"PageData.cache", TCacheFault::cfNulBytes, 0, ""}, "PageData.cache：含有本程序从不写入的空字节"},
      {{"URLUnique.cache", TCacheFault::cfForeignLine, 12, "not a key"}, "URLUnique.cache：第 12 行不是本程序写入的内容"},
      {{"PageData.cache", TCacheFault::cfOverlongLine, 2, "9 bytes"}, "PageData.cache：第 2 行太长，不是本程序写入的记录"},
  };
  TCacheDamages all;
  for (const auto& [damage, text] : cases) {
    EXPECT_EQ(UIErrorTexts::CacheDamageText(damage), text);
    ExpectChinese(UIErrorTexts::CacheDamageText(damage), damage.FileName);
    all.push_back(damage);
  }
  EXPECT_EQ(UIErrorTexts::CacheDamageText(TCacheDamages(all.begin(), all.begin() + 2)), cases[0].second + "；" + cases[1].second);
  // The log keeps its own words.
  EXPECT_EQ(CacheDamageLogText(cases[2].first), "URLData.cache: its last line is cut (no line break at its end)");
}

// What a start found wrong with a task's crawl state: a damaged queue kept aside, a queue gone with nothing
// to keep (every file of it), and page links kept aside with every copy named while the queue goes on.
TEST(UIErrorTextsTest, CrawlStateDamageSaysWhatBecameOfTheQueueAndThePageLinks) {
  const TCacheDamage cut{"URLData.cache", TCacheFault::cfLastLineCut, 0, ""};
  const TCacheDamage missing{"URLData.cache", TCacheFault::cfMissing, 0, ""};
  const TCacheDamage missingKeys{"URLUnique.cache", TCacheFault::cfMissing, 0, ""};
  const TCacheDamage length{"PageLinksLength.cache", TCacheFault::cfChanged, 0, ""};
  const std::string queueDamaged = UITexts::TaskQueueDamaged;
  const std::string pageLinks = UITexts::TaskPageLinksDamaged;
  const std::vector<std::pair<TCrawlStateDamage, std::vector<std::string>>> cases = {
      {{}, {}},
      {{{cut}, {"URLData.cache.damaged"}, {}, {}, false}, {queueDamaged + "URLData.cache：最后一行不完整（末尾没有换行）"}},
      // One file missing, the rest there: damaged, not gone.
      {{{missing}, {}, {}, {}, false}, {queueDamaged + "URLData.cache：文件不见了，但任务上次保存时写入了它"}},
      {{{missing, missingKeys}, {}, {}, {}, true},
       {"此任务保存的待抓取队列不见了，无法从上次停止的地方继续；任务已从头重新采集，\"Output.Dat\" 中已有的结果不会重复写入。"
        "不见的文件：URLData.cache、URLUnique.cache"}},
      {{{}, {}, {length}, {"PageLinksLength.cache.damaged", "PageLinks.cache.damaged"}, false},
       {"此任务保存的已下载网页的链接记录已损坏，已另存为 \".damaged\" 文件；待抓取队列照常继续，其中一些网页可能会重新下载，"
        "不会丢失结果。损坏的文件：PageLinksLength.cache：不是任务上次保存时写入的文件。另存的文件：PageLinksLength.cache.damaged、"
        "PageLinks.cache.damaged"}},
      {{{cut}, {"URLData.cache.damaged"}, {length}, {"PageLinksLength.cache.damaged"}, false},
       {queueDamaged + "URLData.cache：最后一行不完整（末尾没有换行）",
        pageLinks + "PageLinksLength.cache：不是任务上次保存时写入的文件。另存的文件：PageLinksLength.cache.damaged"}},
  };
  for (const auto& [damage, lines] : cases)
    EXPECT_EQ(UIErrorTexts::CrawlStateDamageText(damage), lines);
}

// The network library's failures by their code, and the program's own refusals, in the user's words.
TEST(UIErrorTextsTest, NetworkFailuresAreToldInChinese) {
  const std::vector<std::pair<ENetError, std::string>> cases = {
      {ENetError("Failed to connect to 127.0.0.1 port 18290 after 0 ms: Couldn't connect to server", ENetError::nkCurl,
                 CURLE_COULDNT_CONNECT),
       "无法连接到服务器"},
      {ENetError("Could not resolve host: x.invalid", ENetError::nkCurl, CURLE_COULDNT_RESOLVE_HOST), "找不到服务器（域名无法解析）"},
      {ENetError("Operation timed out", ENetError::nkCurl, CURLE_OPERATION_TIMEDOUT), "连接超时"},
      {ENetError("Empty reply from server", ENetError::nkCurl, CURLE_GOT_NOTHING), "服务器没有任何答复"},
      {ENetError("SSL peer certificate", ENetError::nkCurl, CURLE_PEER_FAILED_VERIFICATION), "服务器的证书无法验证"},
      {ENetError("Something new", ENetError::nkCurl, 99999), "网络错误（错误码 99999）"},
      {ENetError("Timed out: no data received for 100 ms", ENetError::nkTimedOut), "服务器长时间没有发来数据（超时）"},
      {ENetError("The response body is larger", ENetError::nkTooLarge), "服务器的答复超过了允许的大小"},
      {ENetError("A redirect to http://elsewhere.test/ was refused", ENetError::nkRefused), "请求的地址不在允许的服务器上，已拒绝"},
      {ENetError("HTTPClient mock exception"), "网络错误（详情见错误日志）"},
  };
  for (const auto& [error, text] : cases) {
    EXPECT_EQ(UIErrorTexts::FailureText(error), text) << error.what();
    ExpectChinese(UIErrorTexts::FailureText(error));
  }
}

// Files the program cannot use, and settings files that are not what it writes.
TEST(UIErrorTextsTest, FileFailuresAreToldInChinese) {
  const std::string file = "/home/u/Documents/QoroVentrisk/Data/FromURL/0001/Output.Dat";
  const std::vector<std::pair<std::exception_ptr, std::string>> cases = {
      {std::make_exception_ptr(QoroFile::LinkRefusal(file)), "\"" + file + "\" 是符号链接，本程序不通过链接读写自己的文件"},
      {std::make_exception_ptr(QoroFile::NotPlainFileRefusal(file, 0040000)),
       "\"" + file + "\" 不是普通文件（可能是文件夹、管道或设备），本程序不使用它"},
      {std::make_exception_ptr(QoroFile::HardLinkRefusal(file, 2)), "\"" + file + "\" 有多个名字（硬链接），本程序不使用它"},
      {std::make_exception_ptr(TFileError("Can not write x: No space left on device", file, ENOSPC)), "无法读写文件 \"" + file + "\"：磁盘已满"},
      {std::make_exception_ptr(TFileError("Can not read x: Permission denied", file, EACCES)), "没有读写文件 \"" + file + "\" 的权限"},
      {std::make_exception_ptr(TJsonConversionError(TJsonConversionError::jfBlank, "The file x is empty or blank")), "文件是空的"},
      {std::make_exception_ptr(TJsonConversionError(TJsonConversionError::jfNotJson, "The file x holds no valid JSON")),
       "文件内容不是有效的 JSON（可能没有写完整）"},
      {std::make_exception_ptr(TJsonConversionError(TJsonConversionError::jfEmptyObject, "it holds an empty object")),
       "文件中只有一个空对象，没有任何设置"},
      {std::make_exception_ptr(TFileTooLarge("The file x is larger than the 128 MiB")), "文件太大，不是本程序写入的，没有读取"},
      {std::make_exception_ptr(std::runtime_error("something else")), "出现错误（详情见错误日志）"},
  };
  for (const auto& [error, text] : cases) {
    EXPECT_EQ(UIErrorTexts::FailureText(error), text);
    ExpectChinese(UIErrorTexts::FailureText(error), file);
  }
  EXPECT_EQ(UIErrorTexts::FailureText(std::exception_ptr()), "");
}
