/*
 * Turns failures into the Chinese sentences a user reads: a system error number, a caught
 * exception, a damaged cache file or crawl state, and a network failure each get their own words.
 * FailureText asks KnownFailureText, which picks a text by the exception's dynamic type, and falls
 * back to a sentence that points to the error log. The exception_ptr overload rethrows to reach
 * that same path. SaveFailureText puts the file name before CauseText's words. NetErrorText hands
 * the network library's own failures to CurlCodeText.
 */
#include "UI.ErrorTexts.h"

#include <cerrno>
#include <cstring>
#include <curl/curl.h>
#include <nlohmann/json.hpp>
#include <stdexcept>
#include <system_error>

#include "UI.Texts.h"
#include "Utils.IO.h"
#include "Utils.Net.h"
#include "Utils.OwnFile.h"

namespace UIErrorTexts {

// Some numbers share one sentence (EACCES and EPERM, ENOENT and ENOTDIR, EMFILE and ENFILE). An
// unlisted number, say 99, reads "系统错误（错误号 99）".
std::string CauseText(int errorNumber) {
  switch (errorNumber) {
  case ENOSPC:
    return "磁盘已满";
  case EDQUOT:
    return "磁盘配额已用完";
  case EFBIG:
    return "文件超过了允许的大小";
  case EACCES:
  case EPERM:
    return "没有写入的权限";
  case EROFS:
    return "磁盘是只读的";
  case EIO:
    return "磁盘读写出错";
  case ENOENT:
  case ENOTDIR:
    return "文件夹不存在";
  case ENAMETOOLONG:
    return "文件名太长";
  case EMFILE:
  case ENFILE:
    return "打开的文件太多";
  case EISDIR:
    return "那里有一个同名的文件夹";
  case ELOOP:
    return "路径中有符号链接";
  case ENOMEM:
    return "内存不足";
  default:
    // The system's own words are in the log.
    return "系统错误（错误号 " + std::to_string(errorNumber) + "）";
  }
}

std::string SaveFailureText(const std::exception& error) {
  // The pointer cast gives null for any other type, so only save errors are worded here. A save
  // error whose ErrorNumber is 0 carries no system cause, so it also goes to FailureText instead
  // of getting words for 0.
  const auto* save = dynamic_cast<const TFileSaveError*>(&error);
  if (!save || save->ErrorNumber == 0)
    return FailureText(error);
  // For FileName "a.txt" and ENOSPC this gives "无法保存文件 "a.txt"：磁盘已满。".
  return "无法保存文件 \"" + save->FileName + "\"：" + CauseText(save->ErrorNumber) + "。";
}

namespace {

// A refusal (a link, not a plain file, or several hard links) wins over the error number. Only
// frNone goes on to judge ErrorNumber.
std::string FileErrorText(const TFileError& error) {
  switch (error.Refusal) {
  case TFileError::frLink:
    return "\"" + error.FileName + "\" 是符号链接，本程序不通过链接读写自己的文件";
  case TFileError::frNotPlainFile:
    return "\"" + error.FileName + "\" 不是普通文件（可能是文件夹、管道或设备），本程序不使用它";
  case TFileError::frHardLinks:
    return "\"" + error.FileName + "\" 有多个名字（硬链接），本程序不使用它";
  case TFileError::frNone:
    break;
  }
  // ENOENT is worded here, not by CauseText, because either the file itself or its folder may be
  // missing, while CauseText speaks only of the folder.
  if (error.ErrorNumber == ENOENT)
    return "文件 \"" + error.FileName + "\" 或它所在的文件夹不存在";
  if (error.ErrorNumber == EACCES || error.ErrorNumber == EPERM)
    return "没有读写文件 \"" + error.FileName + "\" 的权限";
  return "无法读写文件 \"" + error.FileName + "\"：" + CauseText(error.ErrorNumber);
}

std::string JsonFaultText(TJsonConversionError::TFault fault) {
  switch (fault) {
  case TJsonConversionError::jfBlank:
    return "文件是空的";
  case TJsonConversionError::jfNotJson:
    return "文件内容不是有效的 JSON（可能没有写完整）";
  case TJsonConversionError::jfNull:
    return "文件中只有 null";
  case TJsonConversionError::jfNotObject:
    return "文件内容不是本程序写入的格式";
  case TJsonConversionError::jfEmptyObject:
    return "文件中只有一个空对象，没有任何设置";
  case TJsonConversionError::jfWrongType:
    return "文件中有一项的值类型不对";
  case TJsonConversionError::jfLacking:
    return "文件缺少本程序总会写入的部分";
  }
  // Reached only by a value outside the listed enumerators; it reuses the wording for content that
  // is not the program's format.
  return "文件内容不是本程序写入的格式";
}

} // namespace

std::string FailureText(const std::exception& error) {
  if (std::optional<std::string> known = KnownFailureText(error))
    return *known;
  return "出现错误（详情见错误日志）";
}

// The casts are tried in this order and the first match wins, so an error that is of two of these
// types is worded by the earlier test. Any parse or access exception from nlohmann::json is told
// as a value of the wrong type.
std::optional<std::string> KnownFailureText(const std::exception& error) {
  if (const auto* file = dynamic_cast<const TFileError*>(&error))
    return FileErrorText(*file);
  if (const auto* json = dynamic_cast<const TJsonConversionError*>(&error))
    return JsonFaultText(json->Fault);
  if (dynamic_cast<const TFileTooLarge*>(&error))
    return "文件太大，不是本程序写入的，没有读取";
  if (dynamic_cast<const nlohmann::json::exception*>(&error))
    return JsonFaultText(TJsonConversionError::jfWrongType);
  if (const auto* net = dynamic_cast<const ENetError*>(&error))
    return NetErrorText(*net);
  // Only the generic category is used, because CauseText reads its number as an errno value, and
  // another category's numbers need not be errno values.
  if (const auto* system = dynamic_cast<const std::system_error*>(&error); system && system->code().category() == std::generic_category())
    return CauseText(system->code().value());
  return std::nullopt;
}

// A null pointer gives "". A thrown value that is not a std::exception is worded as a plain
// runtime_error, which matches none of the known types and so gets the general sentence.
std::string FailureText(const std::exception_ptr& error) {
  if (!error)
    return "";
  try {
    std::rethrow_exception(error);
  } catch (const std::exception& e) {
    return FailureText(e);
  } catch (...) {
    return FailureText(std::runtime_error(""));
  }
}

std::string CacheDamageText(const TCacheDamage& damage) {
  std::string fault;
  switch (damage.Fault) {
  case TCacheFault::cfEmpty:
    fault = "文件是空的";
    break;
  case TCacheFault::cfNoByteOrderMark:
    fault = "文件开头不是本程序写入的格式";
    break;
  case TCacheFault::cfLastLineCut:
    fault = "最后一行不完整（末尾没有换行）";
    break;
  case TCacheFault::cfNulBytes:
    fault = "含有本程序从不写入的空字节";
    break;
  case TCacheFault::cfForeignLine:
    fault = "第 " + std::to_string(damage.Line) + " 行不是本程序写入的内容";
    break;
  case TCacheFault::cfOverlongLine:
    fault = "第 " + std::to_string(damage.Line) + " 行太长，不是本程序写入的记录";
    break;
  case TCacheFault::cfMissing:
    fault = "文件不见了，但任务上次保存时写入了它";
    break;
  case TCacheFault::cfForeign:
    fault = "属于另一个任务";
    break;
  case TCacheFault::cfChanged:
    fault = "不是任务上次保存时写入的文件";
    break;
  }
  return damage.FileName + "：" + fault;
}

std::string CacheDamageText(const TCacheDamages& damages) {
  std::string text;
  for (const TCacheDamage& damage : damages)
    text += (text.empty() ? "" : "；") + CacheDamageText(damage);
  return text;
}

// Gives at most two lines, queues first. A queue that is Gone lists only the file names; a damaged
// queue lists each file with its fault. The page-links line ends with the names kept aside, joined
// by "、".
std::vector<std::string> CrawlStateDamageText(const TCrawlStateDamage& damage) {
  const auto joined = [](const std::vector<std::string>& names) {
    std::string text;
    for (const std::string& name : names)
      text += (text.empty() ? "" : "、") + name;
    return text;
  };
  std::vector<std::string> lines;
  if (!damage.Queue.empty() && damage.Gone) {
    std::vector<std::string> names;
    for (const TCacheDamage& one : damage.Queue)
      names.push_back(one.FileName);
    lines.push_back(UITexts::TaskQueueGone + joined(names));
  } else if (!damage.Queue.empty()) {
    lines.push_back(UITexts::TaskQueueDamaged + CacheDamageText(damage.Queue));
  }
  if (!damage.PageLinks.empty())
    lines.push_back(UITexts::TaskPageLinksDamaged + CacheDamageText(damage.PageLinks) + UITexts::TaskDamagedKeptAs +
                    joined(damage.PageLinksKept));
  return lines;
}

// nkOther and any kind outside the listed ones fall through to the general sentence.
std::string NetErrorText(const ENetError& error) {
  switch (error.Kind) {
  case ENetError::nkCurl:
    return CurlCodeText(error.CurlCode);
  case ENetError::nkRefused:
    return "请求的地址不在允许的服务器上，已拒绝";
  case ENetError::nkAborted:
    return "已取消";
  case ENetError::nkTimedOut:
    return "服务器长时间没有发来数据（超时）";
  case ENetError::nkTooLarge:
    return "服务器的答复超过了允许的大小";
  case ENetError::nkOther:
    break;
  }
  return "网络错误（详情见错误日志）";
}

std::string CurlCodeText(int curlCode) {
  // Several codes share one sentence (send and receive errors; a failed verification and a bad CA
  // file). Any code without words here gives its number.
  switch (static_cast<CURLcode>(curlCode)) {
  case CURLE_UNSUPPORTED_PROTOCOL:
    return "不支持这种网址";
  case CURLE_URL_MALFORMAT:
    return "网址格式不正确";
  case CURLE_COULDNT_RESOLVE_PROXY:
    return "找不到代理服务器（域名无法解析）";
  case CURLE_COULDNT_RESOLVE_HOST:
    return "找不到服务器（域名无法解析）";
  case CURLE_COULDNT_CONNECT:
    return "无法连接到服务器";
  case CURLE_WEIRD_SERVER_REPLY:
    return "服务器的答复无法识别";
  case CURLE_PARTIAL_FILE:
    return "服务器的答复不完整，连接提前断开了";
  case CURLE_WRITE_ERROR:
    return "收到的数据无法保存";
  case CURLE_OUT_OF_MEMORY:
    return "内存不足";
  case CURLE_OPERATION_TIMEDOUT:
    return "连接超时";
  case CURLE_ABORTED_BY_CALLBACK:
    return "已取消";
  case CURLE_TOO_MANY_REDIRECTS:
    return "重定向次数过多";
  case CURLE_GOT_NOTHING:
    return "服务器没有任何答复";
  case CURLE_SEND_ERROR:
  case CURLE_RECV_ERROR:
    return "网络连接中断";
  case CURLE_SSL_CONNECT_ERROR:
    return "无法建立安全连接（HTTPS）";
  case CURLE_PEER_FAILED_VERIFICATION:
  case CURLE_SSL_CACERT_BADFILE:
    return "服务器的证书无法验证";
  case CURLE_FILESIZE_EXCEEDED:
    return "文件超过了允许的大小";
  case CURLE_LOGIN_DENIED:
    return "服务器拒绝了登录";
  case CURLE_PROXY:
    return "代理服务器拒绝了连接";
  default:
    return "网络错误（错误码 " + std::to_string(curlCode) + "）";
  }
}

} // namespace UIErrorTexts
