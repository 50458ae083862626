#include "DataModule.PageBudget.h"

#include <algorithm>

TPageBudget::TPageBudget(size_t limit) : FLimit(std::max<size_t>(1, limit)) {}

std::shared_ptr<const std::string> TPageBudget::Admit(std::string& text) {
  const size_t bytes = text.size();
  // Made before room is taken, so that nothing can fail between taking the room and the deleter that
  // gives it back.
  auto owned = std::make_unique<std::string>();
  {
    std::unique_lock<std::mutex> guard(FLock);
    if (!FClosed) {
      const uint64_t ticket = FNextTicket++;
      FQueue.push_back(ticket);
      FChanged.wait(guard, [&] { return FClosed || (FQueue.front() == ticket && (FUsed == 0 || FUsed + bytes <= FLimit)); });
      FQueue.erase(std::find(FQueue.begin(), FQueue.end(), ticket));
    }
    FUsed += bytes;
    FPeak = std::max(FPeak, FUsed);
  }
  // The next in line may fit too.
  FChanged.notify_all();
  std::weak_ptr<TPageBudget> budget = weak_from_this();
  *owned = std::move(text);
  return std::shared_ptr<const std::string>(owned.release(), [budget, bytes](const std::string* held) {
    delete held;
    if (const auto owner = budget.lock())
      owner->Release(bytes);
  });
}

void TPageBudget::Release(size_t bytes) {
  {
    std::lock_guard<std::mutex> guard(FLock);
    FUsed -= std::min(bytes, FUsed);
  }
  FChanged.notify_all();
}

void TPageBudget::Close() {
  {
    std::lock_guard<std::mutex> guard(FLock);
    FClosed = true;
  }
  FChanged.notify_all();
}

void TPageBudget::Open() {
  std::lock_guard<std::mutex> guard(FLock);
  FClosed = false;
}

size_t TPageBudget::Limit() const {
  std::lock_guard<std::mutex> guard(FLock);
  return FLimit;
}

void TPageBudget::SetLimit(size_t bytes) {
  {
    std::lock_guard<std::mutex> guard(FLock);
    FLimit = std::max<size_t>(1, bytes);
  }
  FChanged.notify_all();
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
  return FQueue.size();
}

void TPageBudget::ResetPeak() {
  std::lock_guard<std::mutex> guard(FLock);
  FPeak = FUsed;
}
