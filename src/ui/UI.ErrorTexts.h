#pragma once
// The causes of failures as the user reads them, each in plain Chinese: a system error, a damaged file of
// a task, a settings file that could not be read, a network failure. The log keeps the libraries' own
// words; the windows take theirs from here, so that every cause a user reads is said in one place.
#include <exception>
#include <optional>
#include <string>
#include <vector>

#include "DataModule.CacheDamage.h"
#include "DataModule.CrawlState.h"

class ENetError;

namespace UIErrorTexts {

// A system error number in the user's words ("磁盘已满" for ENOSPC); one without a plainer name gives
// its number (the log holds the system's own words).
std::string CauseText(int errorNumber);
// "无法保存文件 "<file>"：<cause>。" for a TFileSaveError with a system error; FailureText otherwise.
std::string SaveFailureText(const std::exception& error);

// Why a failure happened, for the errors the program knows (a file refused or failing with a system
// error, a settings file that is not what the program writes, a network failure); a general sentence
// pointing to the error log for any other.
std::string FailureText(const std::exception& error);
// FailureText for the errors the program knows; none for any other (an error of the program's own,
// whose text is already the user's).
std::optional<std::string> KnownFailureText(const std::exception& error);
// As above for a caught error; "" for none.
std::string FailureText(const std::exception_ptr& error);

// A damaged cache file: "URLData.cache：最后一行不完整（末尾没有换行）". Each fault kind has its words here.
std::string CacheDamageText(const TCacheDamage& damage);
// Each damaged file as above, "；" between two.
std::string CacheDamageText(const TCacheDamages& damages);

// What a start found wrong with a task's crawl state, one line per part, each beginning with what became
// of it: the queues (damaged and kept aside, or gone), then the page links (with every copy kept aside).
// None when nothing was wrong.
std::vector<std::string> CrawlStateDamageText(const TCrawlStateDamage& damage);

// A network failure: its kind, and for the network library's own failures its code (CURLcode), in words
// such as "无法连接到服务器".
std::string NetErrorText(const ENetError& error);
// The words for one CURLcode.
std::string CurlCodeText(int curlCode);

} // namespace UIErrorTexts
