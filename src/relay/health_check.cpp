#include "relay/health_check.hpp"

#include <boost/asio/as_tuple.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/use_awaitable.hpp>

#include <vector>

namespace corvane::relay {

namespace asio = boost::asio;

struct HealthCheck::Probe {
  bool done = false;
  std::optional<std::string> problem;
  std::vector<asio::steady_timer*> waiters;
};

HealthCheck::HealthCheck(asio::any_io_executor events, asio::any_io_executor database,
                         AccountStore& store)
    : events_(std::move(events)), database_(std::move(database)), store_(store) {}

void HealthCheck::start_probe() {
  running_ = std::make_shared<Probe>();
  asio::post(database_, [this, probe = running_] {
    auto written = store_.check_writable();
    std::optional<std::string> problem;
    if (!written) problem = "the database cannot be written: " + written.error();
    asio::post(events_, [this, probe, problem = std::move(problem)]() mutable {
      probe->done = true;
      probe->problem = std::move(problem);
      for (auto* waiter : probe->waiters) waiter->cancel();
      if (running_ == probe) running_.reset();
    });
  });
}

asio::awaitable<std::optional<std::string>> HealthCheck::check(Clock::duration patience) {
  if (!running_) start_probe();
  std::shared_ptr<Probe> probe = running_;
  asio::steady_timer timer(events_);
  timer.expires_after(patience);
  probe->waiters.push_back(&timer);
  co_await timer.async_wait(asio::as_tuple(asio::use_awaitable));
  std::erase(probe->waiters, &timer);
  if (!probe->done) co_return "the database does not answer";
  co_return probe->problem;
}

}  // namespace corvane::relay
