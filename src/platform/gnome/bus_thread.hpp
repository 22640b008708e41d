#pragma once
// One session-bus connection, kept for the back-end's life (mutter ends a
// session when the connection that made it closes), with a GLib main loop on
// a thread of its own for the signals. Method calls may come from any thread;
// each has a timeout.

#include <gio/gio.h>

#include <chrono>
#include <functional>
#include <optional>
#include <string>
#include <thread>

#include "core/result.hpp"
#include "platform/gnome/glib_handles.hpp"

namespace corvane::platform::gnome {

inline constexpr std::chrono::milliseconds kCallTimeout{3000};

struct BusCall {
  const char* destination;
  const char* path;
  const char* interface;
  const char* method;
};

class BusThread {
 public:
  // Connects to `address`, or to the session bus when it is empty.
  static Result<std::unique_ptr<BusThread>> connect(const std::string& address);
  ~BusThread();
  BusThread(const BusThread&) = delete;
  BusThread& operator=(const BusThread&) = delete;

  bool name_has_owner(const char* name);

  // `parameters` is consumed (it may be floating). The reply, or the error's text.
  Result<VariantPtr> call(const BusCall& call, GVariant* parameters,
                          std::chrono::milliseconds timeout = kCallTimeout);
  // A call whose reply carries one file descriptor (type h): the descriptor, owned by the caller.
  Result<int> call_for_fd(const BusCall& call, GVariant* parameters);

  // Delivers the signal to `handler` on the loop thread until unsubscribe(),
  // after which the handler is not running and never runs again.
  using SignalHandler = std::function<void(GVariant* parameters)>;
  unsigned subscribe(const char* interface, const char* member, const std::string& path,
                     SignalHandler handler);
  void unsubscribe(unsigned id);
  // Returns once the loop thread has handled every signal that arrived before.
  void sync();

 private:
  explicit BusThread(GDBusConnection* connection);
  // Runs `work` on the loop thread and waits for it.
  void run_on_loop(const std::function<void()>& work);

  GDBusConnection* connection_;
  GMainContext* context_;
  GMainLoop* loop_;
  std::thread thread_;
};

}  // namespace corvane::platform::gnome
