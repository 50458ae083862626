#include "DataModule.CacheDamage.h"

std::string CacheFaultLogText(const TCacheDamage& damage) {
  switch (damage.Fault) {
  case TCacheFault::cfEmpty:
    return "it is empty (0 bytes), not even the byte-order mark the program writes first";
  case TCacheFault::cfNoByteOrderMark:
    return "it does not begin with the byte-order mark the program writes first";
  case TCacheFault::cfLastLineCut:
    return "its last line is cut (no line break at its end)";
  case TCacheFault::cfNulBytes:
    return "it holds NUL bytes, which the program never writes";
  case TCacheFault::cfForeignLine:
    return "line " + std::to_string(damage.Line) + " is no line the program writes: " + damage.Detail;
  case TCacheFault::cfOverlongLine:
    return "line " + std::to_string(damage.Line) + " is no line the program writes: longer than any record" +
           (damage.Detail.empty() ? std::string() : " (" + damage.Detail + ")");
  case TCacheFault::cfMissing:
    return std::string(CacheDamageReason::Missing);
  case TCacheFault::cfForeign:
  case TCacheFault::cfChanged: {
    const std::string_view reason = damage.Fault == TCacheFault::cfForeign ? CacheDamageReason::Foreign : CacheDamageReason::Changed;
    return std::string(reason) + (damage.Detail.empty() ? std::string() : " (" + damage.Detail + ")");
  }
  }
  return "an unknown fault";
}

std::string CacheDamageLogText(const TCacheDamage& damage) { return damage.FileName + ": " + CacheFaultLogText(damage); }

std::string CacheDamageLogText(const TCacheDamages& damages) {
  std::string text;
  for (const TCacheDamage& damage : damages)
    text += (text.empty() ? "" : "; ") + CacheDamageLogText(damage);
  return text;
}
