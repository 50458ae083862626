#pragma once
// The bytes of page text a crawl task holds between download and analysis, bounded whatever the size of
// its pages and the number of its download workers and analysis threads. A page is charged from its first
// byte on: its body takes room piece by piece while it arrives (a download that finds no room pauses), the
// text made of it takes the body's room, and the room comes back when the last copy of the text goes
// (analysed, saved and freed at a stop, or dropped).
//
// Bodies arrive side by side, so room is given in the order they began: the first body still arriving
// may take room while it fits, and once nothing but bodies hold room (no page can give any back) it may
// take it anyway: a page larger than the whole budget passes alone, and bodies that each hold a part of
// the budget and wait for more never wait for one another for ever. Later bodies take room only while
// enough stays free for the first to grow to the largest body a download accepts, so that it can finish.
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <string>

#include "Utils.Net.h"

class TPageBudget : public std::enable_shared_from_this<TPageBudget> {
public:
  // Enough for several ordinary pages per analysis thread many times over; pages of tens of megabytes
  // pass one or two at a time.
  static constexpr size_t DefaultLimit = size_t{64} << 20;

  // The room of one page from its first byte until its text is made (TBody::Admit) or it is dropped (the
  // body goes: its room comes back). One body serves one download on one thread; its wake function is
  // called from other threads.
  class TBody final : public IBodyRoom {
  public:
    ~TBody() override;
    TBody(const TBody&) = delete;
    TBody& operator=(const TBody&) = delete;

    void SetWake(std::function<void()> wake) override;
    // While the budget is closed a body still keeps to it: a piece without room is refused for good.
    bool TryTake(size_t bytes) override;
    // True while the budget is closed.
    bool Shut() override;
    void Keep(size_t bytes) override;

    // The text made of the body, charged in its place: waits, in the body's turn, for the room it needs
    // beyond what the body holds (none is needed while the budget is closed), and gives back what it
    // needs less. The text is moved into the result, whose copies share it; the room comes back when the
    // last of them goes. Once per body.
    std::shared_ptr<const std::string> Admit(std::string& text);

  private:
    friend class TPageBudget;
    TBody(std::shared_ptr<TPageBudget> budget, uint64_t ticket) : FBudget(std::move(budget)), FTicket(ticket) {}
    std::shared_ptr<TPageBudget> FBudget;
    uint64_t FTicket;
    bool FEnded = false;
  };

  static std::shared_ptr<TPageBudget> Create(size_t limit = DefaultLimit) { return std::shared_ptr<TPageBudget>(new TPageBudget(limit)); }
  TPageBudget(const TPageBudget&) = delete;
  TPageBudget& operator=(const TPageBudget&) = delete;

  // A page whose body begins to arrive now.
  std::unique_ptr<TBody> BeginBody();

  // The text of a page that arrived whole (as BeginBody()->Admit(text)).
  std::shared_ptr<const std::string> Admit(std::string& text);

  // The text of a page that was kept before (loaded at a start), charged at once whatever is free: bodies
  // wait until it goes. The room comes back when the last copy of the result goes.
  std::shared_ptr<const std::string> Charge(std::shared_ptr<const std::string> text);

  // Room for bytes held for a while (the parse of a page), taken in turn as a page's text is; it comes
  // back when the result goes.
  std::shared_ptr<void> Hold(size_t bytes);

  // Until Open: ends every wait for room for a page's text or for held room, and lets every later one pass
  // at once, so that a stopping task keeps the pages its workers have downloaded (it saves them with its
  // queues) instead of waiting for their analysis. A body still arriving keeps to the budget: a body that
  // waits for room, or asks for room there is none of, is shut out (its download ends, to be done again by
  // the next start), so that a stop never holds more page text than a run.
  void Close();
  void Open();

  size_t Limit() const;
  // At least 1 byte; waiters see the new limit at once.
  void SetLimit(size_t bytes);
  // The most a body grows to (the download's body limit; 0: the whole budget): while bodies arrive side by
  // side, so much room is kept free for the first of them.
  void SetLargestBody(size_t bytes);
  // The bytes held now (by bodies arriving and by pages), the most held since the last ResetPeak, the
  // bodies and pages waiting for room.
  size_t Used() const;
  size_t Peak() const;
  size_t Waiting() const;
  void ResetPeak();

private:
  struct TBodyState {
    size_t Held = 0;
    // The room the body is known to need in all (a page that arrived whole); 0: up to the largest body.
    size_t Need = 0;
    bool Waiting = false;
    std::function<void()> Wake;
  };

  explicit TPageBudget(size_t limit);
  // Under the lock: whether the body may take bytes more now by the rules of an open budget.
  bool Fits(uint64_t ticket, size_t bytes) const;
  // Under the lock: Fits, or the budget is closed.
  bool MayTake(uint64_t ticket, size_t bytes) const;
  // Under the lock: takes the room if it may, else marks the body waiting.
  bool TakeLocked(uint64_t ticket, size_t bytes);
  // Waits until the body may take bytes more, then takes them.
  void TakeWaiting(uint64_t ticket, size_t bytes, size_t need);
  // Ends the body; its room, but for keep bytes handed on to what was made of it, comes back.
  void EndBody(uint64_t ticket, size_t keep);
  void Release(size_t bytes);
  // Under the lock, after room came back or the order changed: wakes every waiter.
  void WakeWaitersLocked();
  // The text, its room already taken, as a shared page that gives the room back.
  std::shared_ptr<const std::string> Share(std::string& text);

  mutable std::mutex FLock;
  std::condition_variable FChanged;
  size_t FLimit;
  size_t FLargestBody;
  size_t FUsed = 0;
  size_t FBodyHeld = 0; // the part of FUsed held by bodies still arriving
  size_t FPeak = 0;
  bool FClosed = false;
  // The bodies in the order they began.
  std::map<uint64_t, TBodyState> FBodies;
  uint64_t FNextTicket = 0;
};
