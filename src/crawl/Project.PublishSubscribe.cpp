#include "Project.PublishSubscribe.h"

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <exception>
#include <mutex>
#include <thread>
#include <vector>

#include "Utils.MainThread.h"

struct TEventBus::TSubscriber {
  TSubscriber(std::type_index k, THandler h) : kind(k), handler(std::move(h)) {}
  const std::type_index kind;
  THandler handler;
  std::mutex lock;
  std::condition_variable idle;
  bool active = true;
  int inFlight = 0; // calls running now, on any thread
};

struct TEventBus::TState {
  mutable std::mutex lock;
  std::vector<std::shared_ptr<TSubscriber>> subscribers; // in subscription order
};

namespace {

// The subscribers whose handler runs on this thread right now (innermost last), so that a handler can
// end its own subscription without waiting for itself.
thread_local std::vector<const TEventBus::TSubscriber*> tlsRunning;

} // namespace

TEventBus::TEventBus() : FState(std::make_shared<TState>()) {}
TEventBus::~TEventBus() = default;

TEventBus::TSubscription TEventBus::SubscribeRaw(std::type_index kind, THandler handler) {
  auto subscriber = std::make_shared<TSubscriber>(kind, std::move(handler));
  {
    std::lock_guard<std::mutex> lock(FState->lock);
    FState->subscribers.push_back(subscriber);
  }
  return TSubscription(FState, std::move(subscriber));
}

void TEventBus::PostRaw(std::type_index kind, const std::shared_ptr<void>& event) {
  std::vector<std::shared_ptr<TSubscriber>> targets;
  {
    std::lock_guard<std::mutex> lock(FState->lock);
    for (const auto& s : FState->subscribers)
      if (s->kind == kind)
        targets.push_back(s);
  }
  std::exception_ptr firstFailure;
  for (const auto& s : targets) {
    {
      std::lock_guard<std::mutex> lock(s->lock);
      if (!s->active)
        continue;
      ++s->inFlight;
    }
    tlsRunning.push_back(s.get());
    try {
      s->handler(event);
    } catch (...) {
      if (!firstFailure)
        firstFailure = std::current_exception();
    }
    tlsRunning.pop_back();
    {
      std::lock_guard<std::mutex> lock(s->lock);
      --s->inFlight;
    }
    s->idle.notify_all();
  }
  if (firstFailure)
    std::rethrow_exception(firstFailure);
}

size_t TEventBus::SubscriberCountRaw(std::type_index kind) const {
  std::lock_guard<std::mutex> lock(FState->lock);
  return static_cast<size_t>(std::count_if(FState->subscribers.begin(), FState->subscribers.end(),
                                           [kind](const auto& s) { return s->kind == kind; }));
}

TEventBus::TSubscription::~TSubscription() { Unsubscribe(); }

TEventBus::TSubscription::TSubscription(TSubscription&& other) noexcept
    : FBus(std::move(other.FBus)), FSubscriber(std::move(other.FSubscriber)) {}

TEventBus::TSubscription& TEventBus::TSubscription::operator=(TSubscription&& other) noexcept {
  if (this != &other) {
    Unsubscribe();
    FBus = std::move(other.FBus);
    FSubscriber = std::move(other.FSubscriber);
  }
  return *this;
}

void TEventBus::TSubscription::Unsubscribe() {
  if (!FSubscriber)
    return;
  auto subscriber = std::move(FSubscriber);
  auto bus = std::move(FBus);
  {
    std::lock_guard<std::mutex> lock(bus->lock);
    auto& list = bus->subscribers;
    list.erase(std::remove(list.begin(), list.end(), subscriber), list.end());
  }
  // Calls of this handler that run on this very thread (it is ending its own subscription) are not
  // waited for; every other running call is.
  const int own = static_cast<int>(std::count(tlsRunning.begin(), tlsRunning.end(), subscriber.get()));
  const bool onMainThread = MainThreadInstalled() && MainThread().isMainThread();
  std::unique_lock<std::mutex> lock(subscriber->lock);
  subscriber->active = false;
  while (subscriber->inFlight > own) {
    if (onMainThread) {
      subscriber->idle.wait_for(lock, std::chrono::milliseconds(5));
      lock.unlock();
      MainThread().processPending();
      lock.lock();
    } else {
      subscriber->idle.wait(lock);
    }
  }
  // Drop what the handler captured, unless it is the handler that is running this.
  if (own == 0) {
    THandler released = std::move(subscriber->handler);
    subscriber->handler = nullptr;
    lock.unlock();
  }
}

TEventBus& GlobalEventBus() {
  static TEventBus bus;
  return bus;
}
