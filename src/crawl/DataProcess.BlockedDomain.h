#pragma once
// The per-task list of hosts that keep failing. All download workers of a task share one instance:
// after a run of consecutive errors on the same host that host is blocked, and the workers skip its
// URLs without fetching them. The list lives in memory only and never shrinks.
//
// The key of a URL is its full host in lower case (not the registrable domain), so two sub-hosts of one
// site are two keys. Every text that is not a URL with a host shares the empty host.
#include <memory>
#include <mutex>
#include <string>
#include <unordered_set>
#include <vector>

class IBlockedDomain {
public:
  virtual ~IBlockedDomain() = default;
  // Reports a failed download of url; the message is accepted for the log's sake and not used.
  virtual void LogError(const std::string& url, const std::string& errorMsg) = 0;
  // Whether the host of url is on the block list.
  virtual bool IsBlocked(const std::string& url) = 0;
};

class TBlockedDomain final : public IBlockedDomain {
public:
  // A host is blocked once its error count, which starts at 0 on the first error of a run, passes this
  // value: the twelfth consecutive error on one host blocks it.
  static constexpr int MaxErrorCount = 10;

  TBlockedDomain() = default;
  TBlockedDomain(const TBlockedDomain&) = delete;
  TBlockedDomain& operator=(const TBlockedDomain&) = delete;

  void LogError(const std::string& url, const std::string& errorMsg) override;
  bool IsBlocked(const std::string& url) override;

  // The blocked hosts in the order they were appended (duplicates included).
  std::vector<std::string> BlockedDomainList() const;

private:
  mutable std::mutex FLock;
  std::vector<std::string> FBlockedDomainList;
  std::unordered_set<std::string> FBlockedSet; // the same hosts, for the look-up on every URL
  std::string FLastErrorDomain;
  int FLastErrorCount = 0;
};

using IBlockedDomainPtr = std::shared_ptr<IBlockedDomain>;
