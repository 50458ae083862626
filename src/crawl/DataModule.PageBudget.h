#pragma once
// The bytes of page text a crawl task holds between download and analysis, bounded whatever the size of
// its pages and the number of its download workers and analysis threads: a worker that has downloaded a
// page waits for room before it hands the page on, and the room comes back when the last copy of the
// page's text goes (analysed, saved and freed at a stop, or dropped).
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <memory>
#include <mutex>
#include <string>

class TPageBudget : public std::enable_shared_from_this<TPageBudget> {
public:
  // Enough for several ordinary pages per analysis thread many times over; pages of tens of megabytes
  // pass one or two at a time.
  static constexpr size_t DefaultLimit = size_t{64} << 20;

  static std::shared_ptr<TPageBudget> Create(size_t limit = DefaultLimit) { return std::shared_ptr<TPageBudget>(new TPageBudget(limit)); }
  TPageBudget(const TPageBudget&) = delete;
  TPageBudget& operator=(const TPageBudget&) = delete;

  // The text of a downloaded page, charged to the budget: waits, in the order the pages came, until the
  // text fits beside what is held, or until nothing is held (a page larger than the whole budget passes
  // alone). The text is moved into the result, whose copies share it; the room is given back when the last
  // of them goes. While the budget is closed it passes at once (and is counted).
  std::shared_ptr<const std::string> Admit(std::string& text);

  // Ends every wait, and lets every later Admit pass at once, until Open: a stopping task keeps the pages
  // its workers have downloaded (it saves them with its queues) instead of waiting for their analysis.
  void Close();
  void Open();

  size_t Limit() const;
  // At least 1 byte; waiters see the new limit at once.
  void SetLimit(size_t bytes);
  // The bytes held now, the most held since the last ResetPeak, the workers waiting for room.
  size_t Used() const;
  size_t Peak() const;
  size_t Waiting() const;
  void ResetPeak();

private:
  explicit TPageBudget(size_t limit);
  void Release(size_t bytes);

  mutable std::mutex FLock;
  std::condition_variable FChanged;
  size_t FLimit;
  size_t FUsed = 0;
  size_t FPeak = 0;
  bool FClosed = false;
  // The waiters in the order they came; only the first may take room.
  std::deque<uint64_t> FQueue;
  uint64_t FNextTicket = 0;
};
