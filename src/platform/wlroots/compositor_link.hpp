#pragma once
// The connection the displays and the input share, opened again once the
// compositor has gone (restarted, or a new session on the same socket).
// Objects made on an older connection keep it alive until they are dropped:
// their owners compare it with the current one and remake them.

#include <memory>
#include <mutex>
#include <string>

namespace corvane::platform::wlroots {

class WaylandConnection;

class CompositorLink {
 public:
  explicit CompositorLink(std::shared_ptr<WaylandConnection> first);
  ~CompositorLink();

  CompositorLink(const CompositorLink&) = delete;
  CompositorLink& operator=(const CompositorLink&) = delete;

  // Taken around every use of a connection and the objects made on it.
  std::mutex& mutex() { return mutex_; }

  // The live connection, opened again when the last one is lost; nullptr and
  // `why` set when no compositor answers. Call with the lock held.
  std::shared_ptr<WaylandConnection> current(std::string& why);

 private:
  std::mutex mutex_;
  std::shared_ptr<WaylandConnection> connection_;
};

}  // namespace corvane::platform::wlroots
