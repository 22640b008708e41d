#include "platform/gnome/bus_thread.hpp"

#include <gio/gunixfdlist.h>

#include <condition_variable>
#include <mutex>

namespace corvane::platform::gnome {

Result<std::unique_ptr<BusThread>> BusThread::connect(const std::string& address) {
  GError* error = nullptr;
  GDBusConnection* connection = nullptr;
  if (address.empty()) {
    // A private connection: the shared one would close with whoever else holds it.
    gchar* found = g_dbus_address_get_for_bus_sync(G_BUS_TYPE_SESSION, nullptr, &error);
    if (found == nullptr) return Error{"no session bus: " + take_message(error)};
    connection = g_dbus_connection_new_for_address_sync(
        found,
        static_cast<GDBusConnectionFlags>(G_DBUS_CONNECTION_FLAGS_AUTHENTICATION_CLIENT |
                                          G_DBUS_CONNECTION_FLAGS_MESSAGE_BUS_CONNECTION),
        nullptr, nullptr, &error);
    g_free(found);
  } else {
    connection = g_dbus_connection_new_for_address_sync(
        address.c_str(),
        static_cast<GDBusConnectionFlags>(G_DBUS_CONNECTION_FLAGS_AUTHENTICATION_CLIENT |
                                          G_DBUS_CONNECTION_FLAGS_MESSAGE_BUS_CONNECTION),
        nullptr, nullptr, &error);
  }
  if (connection == nullptr)
    return Error{"the session bus cannot be reached: " + take_message(error)};
  g_dbus_connection_set_exit_on_close(connection, FALSE);
  return std::unique_ptr<BusThread>(new BusThread(connection));
}

BusThread::BusThread(GDBusConnection* connection)
    : connection_(connection),
      context_(g_main_context_new()),
      loop_(g_main_loop_new(context_, FALSE)) {
  thread_ = std::thread([this] {
    g_main_context_push_thread_default(context_);
    g_main_loop_run(loop_);
    g_main_context_pop_thread_default(context_);
  });
}

BusThread::~BusThread() {
  g_dbus_connection_close_sync(connection_, nullptr, nullptr);
  // The loop is told to end from inside: a quit made before the thread
  // reached g_main_loop_run would be lost, and the join would wait forever.
  GSource* quit = g_idle_source_new();
  g_source_set_callback(
      quit,
      [](gpointer loop) -> gboolean {
        g_main_loop_quit(static_cast<GMainLoop*>(loop));
        return G_SOURCE_REMOVE;
      },
      loop_, nullptr);
  g_source_attach(quit, context_);
  g_source_unref(quit);
  thread_.join();
  g_object_unref(connection_);
  // Sources still attached (signal deliveries in flight) go with the context.
  while (g_main_context_iteration(context_, FALSE)) {
  }
  g_main_loop_unref(loop_);
  g_main_context_unref(context_);
}

void BusThread::run_on_loop(const std::function<void()>& work) {
  struct Job {
    const std::function<void()>* work;
    std::mutex mutex;
    std::condition_variable done_changed;
    bool done = false;
  } job{&work, {}, {}, false};
  g_main_context_invoke(
      context_,
      [](gpointer data) -> gboolean {
        auto* j = static_cast<Job*>(data);
        (*j->work)();
        const std::lock_guard lock(j->mutex);
        j->done = true;
        j->done_changed.notify_all();
        return G_SOURCE_REMOVE;
      },
      &job);
  // The loop runs nothing else that blocks: the wait ends.
  std::unique_lock lock(job.mutex);
  job.done_changed.wait(lock, [&] { return job.done; });
}

bool BusThread::name_has_owner(const char* name) {
  auto reply = call(BusCall{"org.freedesktop.DBus", "/org/freedesktop/DBus", "org.freedesktop.DBus",
                            "NameHasOwner"},
                    g_variant_new("(s)", name));
  if (!reply) return false;
  gboolean owned = FALSE;
  g_variant_get(reply.value().get(), "(b)", &owned);
  return owned != FALSE;
}

Result<VariantPtr> BusThread::call(const BusCall& call, GVariant* parameters,
                                   std::chrono::milliseconds timeout) {
  GError* error = nullptr;
  GVariant* reply = g_dbus_connection_call_sync(
      connection_, call.destination, call.path, call.interface, call.method, parameters, nullptr,
      G_DBUS_CALL_FLAGS_NO_AUTO_START, static_cast<int>(timeout.count()), nullptr, &error);
  if (reply == nullptr) return Error{std::string(call.method) + " failed: " + take_message(error)};
  return VariantPtr(reply);
}

Result<int> BusThread::call_for_fd(const BusCall& call, GVariant* parameters) {
  GError* error = nullptr;
  GUnixFDList* fds = nullptr;
  GVariant* reply = g_dbus_connection_call_with_unix_fd_list_sync(
      connection_, call.destination, call.path, call.interface, call.method, parameters, nullptr,
      G_DBUS_CALL_FLAGS_NO_AUTO_START, static_cast<int>(kCallTimeout.count()), nullptr, &fds,
      nullptr, &error);
  if (reply == nullptr) return Error{std::string(call.method) + " failed: " + take_message(error)};
  const VariantPtr owned(reply);
  const ObjectPtr<GUnixFDList> list(fds);
  gint32 index = -1;
  g_variant_get(reply, "(h)", &index);
  if (list == nullptr || index < 0) return Error{std::string(call.method) + " sent no descriptor"};
  const int fd = g_unix_fd_list_get(list.get(), index, &error);
  if (fd < 0) return Error{std::string(call.method) + ": " + take_message(error)};
  return fd;
}

unsigned BusThread::subscribe(const char* interface, const char* member, const std::string& path,
                              SignalHandler handler) {
  unsigned id = 0;
  auto* owned = new SignalHandler(std::move(handler));
  run_on_loop([&] {
    id = g_dbus_connection_signal_subscribe(
        connection_, nullptr, interface, member, path.c_str(), nullptr, G_DBUS_SIGNAL_FLAGS_NONE,
        [](GDBusConnection*, const gchar*, const gchar*, const gchar*, const gchar*,
           GVariant* parameters,
           gpointer data) { (*static_cast<SignalHandler*>(data))(parameters); },
        owned, [](gpointer data) { delete static_cast<SignalHandler*>(data); });
  });
  return id;
}

void BusThread::sync() {
  run_on_loop([] {});
}

// On the loop thread: once it returns, the handler runs no more.
void BusThread::unsubscribe(unsigned id) {
  if (id == 0) return;
  run_on_loop([&] { g_dbus_connection_signal_unsubscribe(connection_, id); });
}

}  // namespace corvane::platform::gnome
