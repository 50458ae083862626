#pragma once
// E-mail address and QQ number recognition for the whole program.
//
// An address is what the pattern GetEmailPattern() matches: a letter or digit, any run of letters,
// digits and "'._-", "@", a letter or digit, any run of letters, digits and ".-", a last "." and a last
// label of 2 to 18 letters. Only ASCII letters and digits count. A match whose last label is an image
// extension (gif, jpeg, jpg, png, svg, webp; lower case only) is an image file name, not an address.
#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

// One match of the address pattern: [Begin, End) in the text, the last label is [LabelBegin, End).
struct TEmailMatch {
  size_t Begin = 0;
  size_t End = 0;
  size_t LabelBegin = 0;
};

class EmailFormat {
public:
  // Every address in the text, in order of position, exactly as written; duplicates kept, image
  // names dropped. Matches never overlap: the search goes on after the end of each match (also after
  // an image name).
  static std::vector<std::string> GetEmailsArray(std::string_view m_Str);
  // GetEmailsArray joined by ";".
  static std::string GetEMails(std::string_view m_Str);
  // The first match of the text exists and is not an image name.
  static bool IncludeEMail(std::string_view m_Str);
  // The text, without blanks and control characters at its ends, is exactly one address.
  static bool EMailBeValid(std::string_view m_Str);
  // At least one address: the text becomes its distinct addresses (compared without case, the first
  // spelling kept) joined by ";". None: the text becomes "" and the answer is false.
  static bool MoreEMailsBeValid(std::string& m_Str);
  static std::string GetEmailPattern();
  static char Separator() { return ';'; }
  // The text before the first "@"; the whole text without one.
  static std::string GetAccountFromEmail(std::string_view emailstr);
  // The text after the first "@"; the whole text without one.
  static std::string GetDomainFromEmail(std::string_view emailstr);

  // QQ numbers: 5 to 11 digits, the first not 0.
  static bool IncludeQQ(std::string_view m_Str);
  static std::string GetQQPattern();
  static bool QQBeValid(std::string_view m_Str);
  static std::vector<std::string> GetQQsArray(std::string_view m_Str);
  // Every QQ number with "@" and the QQ mail domain appended.
  static std::vector<std::string> GetQQEmailsArray(std::string_view m_Str);
  // An address of the QQ mail domain.
  static bool QQEmailBeValid(std::string_view m_Str);
  // The mail domain of QQ numbers (default "qq.com").
  static std::string QQMailDomain();
  static void SetQQMailDomain(const std::string& domain);

  // The first match of the address pattern starting at or after `from` (image names included), with
  // exactly the result the pattern gives. Linear in the text: only the stretch around each "@" is read.
  static bool FindEmailMatch(std::string_view text, size_t from, TEmailMatch& match);
  static bool IsImageExtension(std::string_view label);
};
