#include "relay/connection_tracker.hpp"

#include <utility>

#include "relay/client_address.hpp"

namespace corvane::relay {

struct ConnectionTracker::State {
  State(std::size_t total, std::size_t per_client)
      : total_limit(total), per_address_limit(per_client) {}
  std::size_t total_limit;
  std::size_t per_address_limit;
  bool stopping = false;
  std::list<Slot*> slots;
  std::unordered_map<std::string, std::size_t> per_address;
};

ConnectionTracker::Slot::Slot(std::shared_ptr<State> state, std::string key)
    : state_(std::move(state)), key_(std::move(key)) {}

ConnectionTracker::Slot::~Slot() {
  state_->slots.erase(position_);
  if (key_.empty()) return;
  auto it = state_->per_address.find(key_);
  if (it != state_->per_address.end() && --it->second == 0) state_->per_address.erase(it);
}

void ConnectionTracker::Slot::on_stop(std::function<void()> callback) {
  on_stop_ = std::move(callback);
}

ConnectionTracker::ConnectionTracker(std::size_t total_limit, std::size_t per_address_limit)
    : state_(std::make_shared<State>(total_limit, per_address_limit)) {}

std::unique_ptr<ConnectionSlot> ConnectionTracker::admit(std::string_view address, Refusal& why) {
  State& state = *state_;
  why = Refusal::none;
  if (state.stopping) {
    why = Refusal::stopping;
    return nullptr;
  }
  if (state.slots.size() >= state.total_limit) {
    why = Refusal::total;
    return nullptr;
  }
  std::string key = address.empty() ? std::string() : address_key(address);
  if (!key.empty()) {
    std::size_t& count = state.per_address[key];
    if (count >= state.per_address_limit) {
      if (count == 0) state.per_address.erase(key);
      why = Refusal::per_address;
      return nullptr;
    }
    ++count;
  }
  std::unique_ptr<Slot> slot(new Slot(state_, std::move(key)));
  slot->position_ = state.slots.insert(state.slots.end(), slot.get());
  return slot;
}

void ConnectionTracker::stop() {
  if (state_->stopping) return;
  state_->stopping = true;
  // Callbacks only start closing (their slots go later, when the
  // connections' coroutines end), so the list holds still meanwhile.
  for (Slot* slot : state_->slots) {
    if (auto callback = std::exchange(slot->on_stop_, nullptr)) callback();
  }
}

std::size_t ConnectionTracker::size() const {
  return state_->slots.size();
}

bool ConnectionTracker::stopping() const {
  return state_->stopping;
}

}  // namespace corvane::relay
