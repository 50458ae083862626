#include "DataProcess.BlockedDomain.h"

#include "Project.Log.h"
#include "Utils.URL.h"

void TBlockedDomain::LogError(const std::string& url, const std::string& /*errorMsg*/) {
  std::string host = QoroURL::GetDomain(url);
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
  const std::string host = QoroURL::GetDomain(url);
  std::lock_guard<std::mutex> lock(FLock);
  return FBlockedSet.count(host) != 0;
}

std::vector<std::string> TBlockedDomain::BlockedDomainList() const {
  std::lock_guard<std::mutex> lock(FLock);
  return FBlockedDomainList;
}
