/*
 * Counts the page-text bytes of a crawl task under FLock, with bodies taking room in the order
 * they began and their room passing to the text made of them. Each body is an FBodies entry keyed
 * by a growing ticket, so the map's first entry is always the oldest body still arriving. FUsed
 * counts all room held, FBodyHeld the part bodies hold, and the rest belongs to texts and held
 * rooms, which give it back through Release when their last owner goes. Every change that frees
 * room or changes the order calls WakeWaitersLocked.
 */
#include "DataModule.PageBudget.h"

#include <algorithm>

namespace {

// Room held apart from any text (the parse of a page), given back when it goes.
struct THeldRoom {
  std::weak_ptr<TPageBudget> Budget;
  size_t Bytes;
  std::function<void(TPageBudget&, size_t)> GiveBack;
  ~THeldRoom() {
    if (const auto owner = Budget.lock())
      GiveBack(*owner, Bytes);
  }
};

// A non-positive limit gives 0, which Fits reads as letting the first body grow to the whole
// budget.
size_t LargestBodyOf(int64_t maxBody) { return maxBody > 0 ? static_cast<size_t>(maxBody) : 0; }

} // namespace

TPageBudget::TPageBudget(size_t limit) : FLimit(std::max<size_t>(1, limit)), FLargestBody(LargestBodyOf(QoroNet::MaxBodySize())) {}

// ---- Bodies ------------------------------------------------------------------------------------------

TPageBudget::TBody::~TBody() {
  // A body dropped before Admit gives back all its room, since keep is 0.
  if (!FEnded)
    FBudget->EndBody(FTicket, 0);
}

void TPageBudget::TBody::SetWake(std::function<void()> wake) {
  std::lock_guard<std::mutex> guard(FBudget->FLock);
  FBudget->FBodies.at(FTicket).Wake = std::move(wake);
}

bool TPageBudget::TBody::TryTake(size_t bytes) {
  std::lock_guard<std::mutex> guard(FBudget->FLock);
  // Only a closed budget refuses for good, and clearing Waiting means no wake is sent. An open
  // budget instead marks the body waiting in TakeLocked, and its wake function is called once room
  // may have come back.
  if (FBudget->FClosed && !FBudget->Fits(FTicket, bytes)) {
    FBudget->FBodies.at(FTicket).Waiting = false; // no wait: the body is ended
    return false;
  }
  return FBudget->TakeLocked(FTicket, bytes);
}

bool TPageBudget::TBody::Shut() {
  std::lock_guard<std::mutex> guard(FBudget->FLock);
  return FBudget->FClosed;
}

void TPageBudget::TBody::Keep(size_t bytes) {
  std::lock_guard<std::mutex> guard(FBudget->FLock);
  TBodyState& state = FBudget->FBodies.at(FTicket);
  // Keep only shrinks what a body holds: asking for as much as it holds, or more, changes nothing.
  if (bytes >= state.Held)
    return;
  const size_t freed = state.Held - bytes;
  state.Held = bytes;
  FBudget->FBodyHeld -= freed;
  FBudget->FUsed -= freed;
  FBudget->WakeWaitersLocked();
}

std::shared_ptr<const std::string> TPageBudget::TBody::Admit(std::string& text) {
  const size_t bytes = text.size();
  size_t held = 0;
  {
    std::lock_guard<std::mutex> guard(FBudget->FLock);
    held = FBudget->FBodies.at(FTicket).Held;
  }
  // Example: a body holding 1000 with a text of 1500 waits for 500 more, with Need set to 1500.
  if (bytes > held)
    FBudget->TakeWaiting(FTicket, bytes - held, bytes);
  // What the text needs stays taken (the room of a closed budget is counted too), now for the text.
  std::shared_ptr<const std::string> page = FBudget->Share(text);
  // Keeping bytes moves them from body room to page room without changing FUsed. With 1000 held
  // and a text of 800, FUsed drops by 200.
  FBudget->EndBody(FTicket, bytes);
  FEnded = true;
  return page;
}

std::unique_ptr<TPageBudget::TBody> TPageBudget::BeginBody() {
  std::lock_guard<std::mutex> guard(FLock);
  const uint64_t ticket = FNextTicket++;
  FBodies.emplace(ticket, TBodyState());
  return std::unique_ptr<TBody>(new TBody(shared_from_this(), ticket));
}

std::shared_ptr<const std::string> TPageBudget::Admit(std::string& text) { return BeginBody()->Admit(text); }

std::shared_ptr<const std::string> TPageBudget::Charge(std::shared_ptr<const std::string> text) {
  if (!text)
    return text;
  const size_t bytes = text->size();
  {
    std::lock_guard<std::mutex> guard(FLock);
    FUsed += bytes;
    FPeak = std::max(FPeak, FUsed);
  }
  std::weak_ptr<TPageBudget> budget = weak_from_this();
  const std::string* shared = text.get();
  // This is an aliasing pointer whose deleter owns the caller's pointer. It drops that pointer
  // first and then gives the bytes back.
  return std::shared_ptr<const std::string>(shared, [budget, bytes, kept = std::move(text)](const std::string*) mutable {
    kept.reset();
    if (const auto owner = budget.lock())
      owner->Release(bytes);
  });
}

std::shared_ptr<void> TPageBudget::Hold(size_t bytes) {
  // Made before room is taken, so that nothing can fail between taking the room and giving it back.
  auto held = std::make_shared<THeldRoom>();
  held->Budget = weak_from_this();
  held->GiveBack = [](TPageBudget& budget, size_t room) { budget.Release(room); };
  // The room is taken as a body, so it waits behind older bodies. Ending the body with keep equal
  // to bytes turns the room into page room, which THeldRoom gives back.
  std::unique_ptr<TBody> body = BeginBody();
  TakeWaiting(body->FTicket, bytes, bytes);
  held->Bytes = bytes;
  EndBody(body->FTicket, bytes);
  body->FEnded = true;
  return held;
}

bool TPageBudget::MayTake(uint64_t ticket, size_t bytes) const { return FClosed || Fits(ticket, bytes); }

bool TPageBudget::Fits(uint64_t ticket, size_t bytes) const {
  // FBodies always holds the caller's own ticket, so it is never empty here.
  const auto& [firstTicket, first] = *FBodies.begin();
  if (firstTicket == ticket)
    return FUsed + bytes <= FLimit || FUsed == FBodyHeld;
  // Example: with a limit of 100 and 40 used, a first body holding 10 with a largest body of 50
  // reserves 40. A later body may then take 20 (total 100) but not 30 (total 110).
  const size_t need = first.Need != 0 ? first.Need : (FLargestBody != 0 ? FLargestBody : FLimit);
  const size_t reserve = need > first.Held ? need - first.Held : 0;
  return FUsed + bytes + reserve <= FLimit;
}

bool TPageBudget::TakeLocked(uint64_t ticket, size_t bytes) {
  TBodyState& state = FBodies.at(ticket);
  if (!MayTake(ticket, bytes)) {
    state.Waiting = true;
    return false;
  }
  state.Waiting = false;
  state.Held += bytes;
  FBodyHeld += bytes;
  FUsed += bytes;
  FPeak = std::max(FPeak, FUsed);
  return true;
}

void TPageBudget::TakeWaiting(uint64_t ticket, size_t bytes, size_t need) {
  std::unique_lock<std::mutex> guard(FLock);
  TBodyState& state = FBodies.at(ticket);
  // Need never drops below what the body will hold after this take, so later bodies reserve enough
  // for it.
  state.Need = std::max(need, state.Held + bytes);
  // The predicate takes the room itself, so a wake that finds no room leaves the body waiting and
  // asleep.
  FChanged.wait(guard, [&] { return TakeLocked(ticket, bytes); });
}

void TPageBudget::EndBody(uint64_t ticket, size_t keep) {
  std::lock_guard<std::mutex> guard(FLock);
  const auto found = FBodies.find(ticket);
  const size_t held = found->second.Held;
  FBodies.erase(found);
  FBodyHeld -= held;
  // The min guards against keep being larger than held.
  FUsed -= held - std::min(keep, held);
  // Room came back, or the next body is now the first.
  WakeWaitersLocked();
}

void TPageBudget::WakeWaitersLocked() {
  FChanged.notify_all();
  // Wake functions run while FLock is held, and it is a plain std::mutex, so a wake function must
  // not call back into the budget.
  for (auto& [ticket, state] : FBodies)
    if (state.Waiting && state.Wake)
      state.Wake();
}

std::shared_ptr<const std::string> TPageBudget::Share(std::string& text) {
  const size_t bytes = text.size();
  auto owned = std::make_unique<std::string>(std::move(text));
  std::weak_ptr<TPageBudget> budget = weak_from_this();
  return std::shared_ptr<const std::string>(owned.release(), [budget, bytes](const std::string* held) {
    delete held;
    if (const auto owner = budget.lock())
      owner->Release(bytes);
  });
}

void TPageBudget::Release(size_t bytes) {
  std::lock_guard<std::mutex> guard(FLock);
  // The clamp keeps FUsed at or above FBodyHeld, so a release never takes from room that bodies
  // hold.
  FUsed -= std::min(bytes, FUsed - FBodyHeld);
  WakeWaitersLocked();
}

// ---- Settings and gauges -----------------------------------------------------------------------------

void TPageBudget::Close() {
  std::lock_guard<std::mutex> guard(FLock);
  FClosed = true;
  WakeWaitersLocked();
}

void TPageBudget::Open() {
  std::lock_guard<std::mutex> guard(FLock);
  // No wake is needed here, because reopening only narrows which bodies may take room.
  FClosed = false;
}

size_t TPageBudget::Limit() const {
  std::lock_guard<std::mutex> guard(FLock);
  return FLimit;
}

void TPageBudget::SetLimit(size_t bytes) {
  std::lock_guard<std::mutex> guard(FLock);
  FLimit = std::max<size_t>(1, bytes);
  WakeWaitersLocked();
}

void TPageBudget::SetLargestBody(size_t bytes) {
  std::lock_guard<std::mutex> guard(FLock);
  FLargestBody = bytes;
  WakeWaitersLocked();
}

size_t TPageBudget::Used() const {
  std::lock_guard<std::mutex> guard(FLock);
  return FUsed;
}

size_t TPageBudget::Peak() const {
  std::lock_guard<std::mutex> guard(FLock);
  return FPeak;
}

size_t TPageBudget::Waiting() const {
  std::lock_guard<std::mutex> guard(FLock);
  return static_cast<size_t>(std::count_if(FBodies.begin(), FBodies.end(), [](const auto& body) { return body.second.Waiting; }));
}

void TPageBudget::ResetPeak() {
  std::lock_guard<std::mutex> guard(FLock);
  FPeak = FUsed;
}
