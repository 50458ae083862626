#pragma once
// The domain-suffix table: tells whether a host is a registrable (main) domain, a name one label below
// one, or neither, and derives the main domain. The classification keeps no state, so one table serves
// every thread at once.
#include <string>
#include <string_view>
#include <vector>

enum TDomainDegree { dd_Invalid = 0, dd_Main = 1, dd_Second = 2 };

struct TDomainClass {
  TDomainDegree Degree = dd_Invalid;
  std::string MainDomain;       // in the caller's letter case; "" for dd_Invalid
  std::string SecondDomainPart; // the label in front of the main domain, only for dd_Second
};

class TDomainList {
public:
  // The built-in table: the top-level domains and registry suffixes of the public suffix list, each
  // internationalised one in native script and in ASCII ("xn--") form.
  TDomainList();
  // A table of the given suffixes (labels separated by "."); letter case does not matter.
  explicit TDomainList(std::vector<std::string> suffixes);

  // Splits the host at every "." (empty labels count) and looks up its last one or two labels:
  //   a.b      -> dd_Main (main a.b) when "b" is a suffix and "a.b" is not
  //   a.b.c    -> dd_Main (main a.b.c) when "b.c" is a suffix, else dd_Second (main b.c, second a)
  //               when "c" is one
  //   a.b.c.d  -> dd_Second (main b.c.d, second a) when "c.d" is a suffix
  // anything else, fewer than two or more than four labels: dd_Invalid.
  TDomainClass Classify(std::string_view m_Domain) const;
  TDomainDegree DomainDegree(std::string_view m_Domain) const { return Classify(m_Domain).Degree; }
  std::string GetMainDomain(std::string_view m_Domain) const { return Classify(m_Domain).MainDomain; }
  TDomainDegree SplitDomain(std::string_view m_Domain, std::string& m_MainDomain, std::string& m_SecondDomainPart) const;

  // The suffix is in the table (ASCII letters compared without case).
  bool IsSuffix(std::string_view suffix) const;
  size_t Count() const { return FDomainExtensions.size(); }

private:
  std::vector<std::string> FDomainExtensions; // lower case, sorted, distinct
};

// The process-wide table, built on first use (thread-safe).
const TDomainList& GetDomainList();
