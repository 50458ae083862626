#pragma once
// The application's publish/subscribe event bus.
//
// An event kind is a C++ type (the status events post their interface type). Post hands the event to
// every handler subscribed to that kind, synchronously, on the posting thread, before it returns; a
// handler that must touch a window hands the work to the main thread itself.
//
// Subscriptions can end while other threads post: once Unsubscribe (or the subscription's destructor)
// has returned, its handler is never called again. Unsubscribe waits for calls already running on
// other threads; on the main thread it keeps draining the main-thread queue while it waits, so a
// handler blocked in a synchronised call to the main thread cannot deadlock it. A handler may end its
// own subscription.
#include <functional>
#include <memory>
#include <typeindex>
#include <utility>

class TEventBus {
public:
  struct TState;
  struct TSubscriber;

  // One registration; move-only; ends itself when destroyed.
  class TSubscription {
  public:
    TSubscription() = default;
    ~TSubscription();
    TSubscription(TSubscription&& other) noexcept;
    TSubscription& operator=(TSubscription&& other) noexcept;
    TSubscription(const TSubscription&) = delete;
    TSubscription& operator=(const TSubscription&) = delete;

    void Unsubscribe();
    bool Active() const { return static_cast<bool>(FSubscriber); }

  private:
    friend class TEventBus;
    TSubscription(std::shared_ptr<TState> bus, std::shared_ptr<TSubscriber> subscriber)
        : FBus(std::move(bus)), FSubscriber(std::move(subscriber)) {}
    std::shared_ptr<TState> FBus;
    std::shared_ptr<TSubscriber> FSubscriber;
  };

  TEventBus();
  ~TEventBus();
  TEventBus(const TEventBus&) = delete;
  TEventBus& operator=(const TEventBus&) = delete;

  template <class E>
  [[nodiscard]] TSubscription Subscribe(std::function<void(const std::shared_ptr<E>&)> handler) {
    return SubscribeRaw(typeid(E), [h = std::move(handler)](const std::shared_ptr<void>& event) {
      h(std::static_pointer_cast<E>(event));
    });
  }

  // Delivers to the handlers of kind E in the order they subscribed. Posting with no subscriber does
  // nothing. When a handler throws, the others are still called and the first failure is rethrown.
  template <class E>
  void Post(const std::shared_ptr<E>& event) {
    PostRaw(typeid(E), std::static_pointer_cast<void>(std::const_pointer_cast<std::remove_const_t<E>>(event)));
  }

  // Handlers currently subscribed to kind E.
  template <class E>
  size_t SubscriberCount() const {
    return SubscriberCountRaw(typeid(E));
  }

private:
  using THandler = std::function<void(const std::shared_ptr<void>&)>;
  TSubscription SubscribeRaw(std::type_index kind, THandler handler);
  void PostRaw(std::type_index kind, const std::shared_ptr<void>& event);
  size_t SubscriberCountRaw(std::type_index kind) const;

  std::shared_ptr<TState> FState;
};

// The one bus of the program.
TEventBus& GlobalEventBus();
