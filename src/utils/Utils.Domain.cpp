#include "Utils.Domain.h"

#include <algorithm>
#include <array>

#include "Utils.TextCodec.h"

namespace {

constexpr std::string_view BuiltInSuffixes[] = {
#include "Utils.Domain.Suffixes.inc"
};

// Splits at every "."; stops counting past five labels (the classification needs at most four).
size_t SplitLabels(std::string_view host, std::array<std::string_view, 5>& labels) {
  size_t count = 0;
  size_t start = 0;
  while (true) {
    const size_t dot = host.find('.', start);
    if (count == labels.size())
      return count + 1;
    labels[count++] = host.substr(start, dot == std::string_view::npos ? std::string_view::npos : dot - start);
    if (dot == std::string_view::npos)
      return count;
    start = dot + 1;
  }
}

// The text from the first character of `from` to the last of `to`, both views into one host.
std::string Span(std::string_view from, std::string_view to) { return std::string(from.data(), to.data() + to.size() - from.data()); }

} // namespace

TDomainList::TDomainList() : FDomainExtensions(std::begin(BuiltInSuffixes), std::end(BuiltInSuffixes)) {
  // The generated table is already lower case, sorted and distinct; keep it so if it is ever edited.
  if (!std::is_sorted(FDomainExtensions.begin(), FDomainExtensions.end())) {
    std::sort(FDomainExtensions.begin(), FDomainExtensions.end());
    FDomainExtensions.erase(std::unique(FDomainExtensions.begin(), FDomainExtensions.end()), FDomainExtensions.end());
  }
}

TDomainList::TDomainList(std::vector<std::string> suffixes) : FDomainExtensions(std::move(suffixes)) {
  for (std::string& s : FDomainExtensions)
    s = TextCodec::AsciiLower(s);
  std::sort(FDomainExtensions.begin(), FDomainExtensions.end());
  FDomainExtensions.erase(std::unique(FDomainExtensions.begin(), FDomainExtensions.end()), FDomainExtensions.end());
}

bool TDomainList::IsSuffix(std::string_view suffix) const {
  const std::string key = TextCodec::AsciiLower(suffix);
  return std::binary_search(FDomainExtensions.begin(), FDomainExtensions.end(), key);
}

TDomainClass TDomainList::Classify(std::string_view m_Domain) const {
  TDomainClass result;
  std::array<std::string_view, 5> l;
  const size_t count = SplitLabels(m_Domain, l);
  switch (count) {
  case 2:
    if (!IsSuffix(m_Domain) && IsSuffix(l[1])) {
      result.Degree = dd_Main;
      result.MainDomain = std::string(m_Domain);
    }
    break;
  case 3:
    if (IsSuffix(Span(l[1], l[2]))) {
      result.Degree = dd_Main;
      result.MainDomain = std::string(m_Domain);
    } else if (IsSuffix(l[2])) {
      result.Degree = dd_Second;
      result.MainDomain = Span(l[1], l[2]);
      result.SecondDomainPart = std::string(l[0]);
    }
    break;
  case 4:
    if (IsSuffix(Span(l[2], l[3]))) {
      result.Degree = dd_Second;
      result.MainDomain = Span(l[1], l[3]);
      result.SecondDomainPart = std::string(l[0]);
    }
    break;
  default:
    break;
  }
  return result;
}

TDomainDegree TDomainList::SplitDomain(std::string_view m_Domain, std::string& m_MainDomain, std::string& m_SecondDomainPart) const {
  TDomainClass c = Classify(m_Domain);
  m_MainDomain = std::move(c.MainDomain);
  m_SecondDomainPart = std::move(c.SecondDomainPart);
  return c.Degree;
}

const TDomainList& GetDomainList() {
  static const TDomainList list;
  return list;
}
