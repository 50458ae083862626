#include "UI.ErrorTexts.h"

#include <cerrno>
#include <cstring>

#include "Utils.IO.h"

namespace UIErrorTexts {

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
  default:
    return "系统错误 " + std::to_string(errorNumber) + "（" + std::strerror(errorNumber) + "）";
  }
}

std::string SaveFailureText(const std::exception& error) {
  const auto* save = dynamic_cast<const TFileSaveError*>(&error);
  if (!save || save->ErrorNumber == 0)
    return error.what();
  return "无法保存文件 \"" + save->FileName + "\"：" + CauseText(save->ErrorNumber) + "。";
}

} // namespace UIErrorTexts
