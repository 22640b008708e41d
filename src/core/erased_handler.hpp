#pragma once
// A completion handler of any type behind one concrete type, so that an
// operation taking it is compiled once. It keeps what the operations below
// need of the original: the executor it must run on and its cancellation
// slot. (Asio's own any_completion_handler cannot yet be posted in Boost 1.81.)

#include <boost/asio/any_io_executor.hpp>
#include <boost/asio/associated_cancellation_slot.hpp>
#include <boost/asio/associated_executor.hpp>
#include <boost/asio/cancellation_signal.hpp>

#include <memory>
#include <type_traits>
#include <utility>

namespace corvane {

template <class... Args>
class ErasedHandler {
 public:
  using executor_type = boost::asio::any_io_executor;
  using cancellation_slot_type = boost::asio::cancellation_slot;

  // `fallback` is the executor of the I/O object, for a handler without one.
  template <class Handler>
  ErasedHandler(Handler&& handler, const executor_type& fallback)
      : executor_(boost::asio::get_associated_executor(handler, fallback)),
        slot_(boost::asio::get_associated_cancellation_slot(handler)),
        target_(std::make_unique<Holder<std::decay_t<Handler>>>(std::forward<Handler>(handler))) {}

  ErasedHandler(ErasedHandler&&) noexcept = default;
  ErasedHandler& operator=(ErasedHandler&&) noexcept = default;

  executor_type get_executor() const noexcept { return executor_; }
  cancellation_slot_type get_cancellation_slot() const noexcept { return slot_; }

  void operator()(Args... args) {
    Base& target = *target_;
    target.invoke(std::move(target_), std::move(args)...);
  }

 private:
  struct Base {
    virtual ~Base() = default;
    virtual void invoke(std::unique_ptr<Base> self, Args... args) = 0;
  };

  template <class Handler>
  struct Holder final : Base {
    explicit Holder(Handler h) : handler(std::move(h)) {}
    // The holder's memory is freed before the handler runs, as Asio asks of
    // every operation, so a handler that starts the next one can reuse it.
    void invoke(std::unique_ptr<Base> self, Args... args) override {
      Handler local(std::move(handler));
      self.reset();
      std::move(local)(std::move(args)...);
    }
    Handler handler;
  };

  executor_type executor_;
  cancellation_slot_type slot_;
  std::unique_ptr<Base> target_;
};

}  // namespace corvane
