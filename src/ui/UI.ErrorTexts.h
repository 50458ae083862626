#pragma once
// The causes of failures as the user reads them: a system error in plain Chinese, and the box of a file
// that could not be saved, naming the file and the cause.
#include <exception>
#include <string>

namespace UIErrorTexts {

// A system error number in the user's words ("磁盘已满" for ENOSPC); one without a plainer name gives
// its number and the system's own words.
std::string CauseText(int errorNumber);
// "无法保存文件 "<file>"：<cause>。" for a TFileSaveError with a system error; the error's own text otherwise.
std::string SaveFailureText(const std::exception& error);

} // namespace UIErrorTexts
