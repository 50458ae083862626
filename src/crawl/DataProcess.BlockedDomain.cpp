#include "DataProcess.BlockedDomain.h"

#include "Project.Log.h"
#include "Utils.TextCodec.h"

namespace {

bool IsSchemeChar(char c) {
  return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '+' || c == '-' ||
         c == '.';
}

bool IsAsciiLetter(char c) { return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z'); }

} // namespace

std::string TBlockedDomain::HostKey(const std::string& url) {
  // scheme ":" "//" [userinfo "@"] host [":" port] ...; anything else has no host.
  const size_t colon = url.find(':');
  if (colon == std::string::npos || colon == 0 || !IsAsciiLetter(url[0]))
    return "";
  for (size_t i = 1; i < colon; ++i)
    if (!IsSchemeChar(url[i]))
      return "";
  if (url.compare(colon + 1, 2, "//") != 0)
    return "";
  const size_t authorityStart = colon + 3;
  size_t authorityEnd = url.find_first_of("/?#", authorityStart);
  if (authorityEnd == std::string::npos)
    authorityEnd = url.size();
  std::string_view authority(url.data() + authorityStart, authorityEnd - authorityStart);
  const size_t at = authority.rfind('@');
  if (at != std::string_view::npos)
    authority.remove_prefix(at + 1);
  std::string_view host = authority;
  if (!host.empty() && host.front() == '[') {
    const size_t close = host.find(']');
    if (close == std::string_view::npos)
      return "";
    host = host.substr(1, close - 1);
  } else {
    const size_t portColon = host.rfind(':');
    if (portColon != std::string_view::npos)
      host = host.substr(0, portColon);
  }
  return TextCodec::AsciiLower(host);
}

void TBlockedDomain::LogError(const std::string& url, const std::string& /*errorMsg*/) {
  std::string host = HostKey(url);
  std::lock_guard<std::mutex> lock(FLock);
  if (host != FLastErrorDomain) {
    FLastErrorCount = 0;
    FLastErrorDomain = std::move(host);
    return;
  }
  ++FLastErrorCount;
  if (FLastErrorCount > MaxErrorCount) {
    QoroLogWrapper::Debug("Domain " + url + " will be blocked", "BlockedDomain");
    FBlockedDomainList.push_back(host);
    FBlockedSet.insert(std::move(host));
  }
}

bool TBlockedDomain::IsBlocked(const std::string& url) {
  const std::string host = HostKey(url);
  std::lock_guard<std::mutex> lock(FLock);
  return FBlockedSet.count(host) != 0;
}

std::vector<std::string> TBlockedDomain::BlockedDomainList() const {
  std::lock_guard<std::mutex> lock(FLock);
  return FBlockedDomainList;
}
