#pragma once
// The relay's open connections: a total cap and a cap per client address
// (an IPv6 client counts by its /64), so that one client cannot take every
// descriptor. Each admitted connection holds a slot until it ends. When the
// relay stops, every connection is told, so that idle ones close at once.
// Lives on the relay's event thread. Slots may outlive the tracker (the
// coroutines that hold them are destroyed with the event loop).

#include <cstddef>
#include <functional>
#include <list>
#include <memory>
#include <string>
#include <string_view>
#include <unordered_map>

namespace corvane::relay {

class ConnectionTracker {
  struct State;

 public:
  enum class Refusal { none, total, per_address, stopping };

  // One admitted connection. `on_stop` runs once when the relay begins to stop.
  class Slot {
   public:
    Slot(const Slot&) = delete;
    Slot& operator=(const Slot&) = delete;
    ~Slot();
    void on_stop(std::function<void()> callback);

   private:
    friend class ConnectionTracker;
    Slot(std::shared_ptr<State> state, std::string key);
    std::shared_ptr<State> state_;
    std::string key_;
    std::list<Slot*>::iterator position_;
    std::function<void()> on_stop_;
  };

  ConnectionTracker(std::size_t total_limit, std::size_t per_address_limit);

  // A slot for a connection from `address`, or why there is none. An empty
  // address (all connections come through one proxy) counts only in the total.
  std::unique_ptr<Slot> admit(std::string_view address, Refusal& why);
  // Tells every connection that the relay stops; later admissions are refused.
  void stop();

  std::size_t size() const;
  bool stopping() const;

 private:
  std::shared_ptr<State> state_;
};

using ConnectionSlot = ConnectionTracker::Slot;

}  // namespace corvane::relay
