#pragma once
// A flag that the owner of some work raises to ask it to stop. Copies share
// one flag, so work running on another thread can hold its own copy.

#include <atomic>
#include <memory>

namespace corvane {

class CancelFlag {
 public:
  void cancel() const { flag_->store(true, std::memory_order_relaxed); }
  bool cancelled() const { return flag_->load(std::memory_order_relaxed); }

 private:
  std::shared_ptr<std::atomic<bool>> flag_ = std::make_shared<std::atomic<bool>>(false);
};

}  // namespace corvane
