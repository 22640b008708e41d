#include "platform/gnome/mutter_session.hpp"

#include <condition_variable>
#include <map>
#include <mutex>

#include "platform/gnome/bus_thread.hpp"

namespace corvane::platform::gnome {
namespace {

constexpr const char* kRemoteDesktop = "org.gnome.Mutter.RemoteDesktop";
constexpr const char* kRemoteDesktopSession = "org.gnome.Mutter.RemoteDesktop.Session";
constexpr const char* kScreenCast = "org.gnome.Mutter.ScreenCast";
constexpr const char* kScreenCastSession = "org.gnome.Mutter.ScreenCast.Session";
constexpr std::uint32_t kCursorEmbedded = 1;
constexpr std::uint32_t kShiftL = 0xffe1;
constexpr std::chrono::milliseconds kStreamsAnnounced{5000};
constexpr std::chrono::milliseconds kDevicesSettle{1000};

std::string object_path_of(GVariant* reply) {
  const gchar* path = nullptr;
  g_variant_get(reply, "(&o)", &path);
  return path;
}

// Node ids announced by the streams, collected from the loop thread.
struct Announcements {
  std::mutex mutex;
  std::condition_variable changed;
  std::map<std::string, std::uint32_t> nodes;
};

}  // namespace

Result<std::unique_ptr<MutterSession>> MutterSession::start(
    BusThread& bus, std::shared_ptr<PipeWireLink> link, const std::vector<LogicalMonitor>& monitors,
    std::function<void()> closed) {
  auto created = bus.call(
      BusCall{kRemoteDesktop, "/org/gnome/Mutter/RemoteDesktop", kRemoteDesktop, "CreateSession"},
      nullptr);
  if (!created) return Error{"no remote desktop session: " + created.error()};
  std::unique_ptr<MutterSession> session(
      new MutterSession(bus, object_path_of(created.value().get())));
  const std::string& rd_path = session->path_;
  session->closed_ = bus.subscribe(kRemoteDesktopSession, "Closed", rd_path,
                                   [closed = std::move(closed)](GVariant*) { closed(); });

  auto id =
      bus.call(BusCall{kRemoteDesktop, rd_path.c_str(), "org.freedesktop.DBus.Properties", "Get"},
               g_variant_new("(ss)", kRemoteDesktopSession, "SessionId"));
  if (!id) return Error{"the remote desktop session has no id: " + id.error()};
  VariantPtr id_value;
  {
    GVariant* boxed = nullptr;
    g_variant_get(id.value().get(), "(v)", &boxed);
    id_value.reset(boxed);
  }
  GVariantBuilder options;
  g_variant_builder_init(&options, G_VARIANT_TYPE_VARDICT);
  g_variant_builder_add(&options, "{sv}", "remote-desktop-session-id",
                        g_variant_new_string(g_variant_get_string(id_value.get(), nullptr)));
  auto cast =
      bus.call(BusCall{kScreenCast, "/org/gnome/Mutter/ScreenCast", kScreenCast, "CreateSession"},
               g_variant_new("(a{sv})", &options));
  if (!cast) return Error{"no screen cast session: " + cast.error()};
  const std::string cast_path = object_path_of(cast.value().get());

  auto announcements = std::make_shared<Announcements>();
  std::vector<unsigned> subscriptions;
  for (const LogicalMonitor& monitor : monitors) {
    GVariantBuilder properties;
    g_variant_builder_init(&properties, G_VARIANT_TYPE_VARDICT);
    g_variant_builder_add(&properties, "{sv}", "cursor-mode",
                          g_variant_new_uint32(kCursorEmbedded));
    auto recorded =
        bus.call(BusCall{kScreenCast, cast_path.c_str(), kScreenCastSession, "RecordMonitor"},
                 g_variant_new("(sa{sv})", monitor.connector.c_str(), &properties));
    if (!recorded)
      return Error{"monitor " + monitor.connector + " cannot be recorded: " + recorded.error()};
    const std::string stream_path = object_path_of(recorded.value().get());
    subscriptions.push_back(bus.subscribe("org.gnome.Mutter.ScreenCast.Stream",
                                          "PipeWireStreamAdded", stream_path,
                                          [announcements, stream_path](GVariant* parameters) {
                                            std::uint32_t node = 0;
                                            g_variant_get(parameters, "(u)", &node);
                                            const std::lock_guard lock(announcements->mutex);
                                            announcements->nodes[stream_path] = node;
                                            announcements->changed.notify_all();
                                          }));
    session->monitors_.push_back(RecordedMonitor{monitor, stream_path, nullptr});
  }

  // Starting the remote desktop session starts its screen cast too.
  auto started =
      bus.call(BusCall{kRemoteDesktop, rd_path.c_str(), kRemoteDesktopSession, "Start"}, nullptr);
  if (!started) {
    for (const unsigned s : subscriptions) bus.unsubscribe(s);
    return Error{"the remote desktop session did not start: " + started.error()};
  }
  bool announced = false;
  {
    std::unique_lock lock(announcements->mutex);
    announced = announcements->changed.wait_for(lock, kStreamsAnnounced, [&] {
      return announcements->nodes.size() == session->monitors_.size();
    });
  }
  for (const unsigned s : subscriptions) bus.unsubscribe(s);
  if (!announced) return Error{"mutter announced no PipeWire stream in time"};

  for (RecordedMonitor& recorded : session->monitors_) {
    auto frames = FrameStream::open(link, announcements->nodes[recorded.stream_path]);
    if (!frames) return Error{frames.error()};
    recorded.frames = std::move(frames.value());
  }
  session->clipboard_ = std::make_unique<MutterClipboard>(bus, rd_path);
  session->warm_devices();
  return session;
}

MutterSession::~MutterSession() {
  bus_.unsubscribe(closed_);
  clipboard_.reset();
  // Also stops the linked screen cast.
  (void)bus_.call(BusCall{kRemoteDesktop, path_.c_str(), kRemoteDesktopSession, "Stop"}, nullptr);
}

// The first events on a fresh seat create its devices and can be lost.
void MutterSession::warm_devices() {
  if (!monitors_.empty()) {
    const RecordedMonitor& first = monitors_.front();
    move_pointer(first, first.monitor.pixel_width / 2.0, first.monitor.pixel_height / 2.0);
  }
  keysym(kShiftL, true);
  keysym(kShiftL, false);
  devices_ready_ = std::chrono::steady_clock::now() + kDevicesSettle;
}

bool MutterSession::move_pointer(const RecordedMonitor& on, double pixel_x, double pixel_y) {
  return bus_
      .call(BusCall{kRemoteDesktop, path_.c_str(), kRemoteDesktopSession,
                    "NotifyPointerMotionAbsolute"},
            g_variant_new("(sdd)", on.stream_path.c_str(), pixel_x, pixel_y))
      .ok();
}

bool MutterSession::button(std::int32_t code, bool pressed) {
  return bus_
      .call(BusCall{kRemoteDesktop, path_.c_str(), kRemoteDesktopSession, "NotifyPointerButton"},
            g_variant_new("(ib)", code, pressed ? TRUE : FALSE))
      .ok();
}

bool MutterSession::keysym(std::uint32_t keysym, bool pressed) {
  return bus_
      .call(BusCall{kRemoteDesktop, path_.c_str(), kRemoteDesktopSession, "NotifyKeyboardKeysym"},
            g_variant_new("(ub)", keysym, pressed ? TRUE : FALSE))
      .ok();
}

}  // namespace corvane::platform::gnome
