#include "platform/gnome/gnome_desktop.hpp"

namespace corvane::platform::gnome {

Result<std::shared_ptr<GnomeDesktop>> GnomeDesktop::connect(const GnomeOptions& options) {
  auto bus = BusThread::connect(options.bus_address);
  if (!bus) return Error{bus.error()};
  for (const char* name : {"org.gnome.Mutter.DisplayConfig", "org.gnome.Mutter.ScreenCast",
                           "org.gnome.Mutter.RemoteDesktop"}) {
    if (!bus.value()->name_has_owner(name)) {
      return Error{std::string("not a GNOME session: nobody owns ") + name + " on the bus"};
    }
  }
  auto link = PipeWireLink::connect();
  if (!link) return Error{link.error()};
  std::shared_ptr<GnomeDesktop> desktop(new GnomeDesktop());
  desktop->options_ = options;
  desktop->bus_ = std::move(bus.value());
  desktop->link_ = std::move(link.value());
  // A raw pointer: the subscription ends in the destructor, before the object.
  GnomeDesktop* self = desktop.get();
  desktop->monitors_changed_ = desktop->bus_->subscribe(
      "org.gnome.Mutter.DisplayConfig", "MonitorsChanged", "/org/gnome/Mutter/DisplayConfig",
      [self](GVariant*) { self->layout_stale_ = true; });
  const std::lock_guard lock(desktop->mutex_);
  if (auto refreshed = desktop->refresh(); !refreshed) return Error{refreshed.error()};
  return desktop;
}

GnomeDesktop::~GnomeDesktop() {
  bus_->unsubscribe(monitors_changed_);
  session_.reset();
}

Status GnomeDesktop::refresh() {
  if (session_lost_.exchange(false)) session_.reset();
  if (!layout_stale_.exchange(false) && session_) return success();
  auto read = read_monitors(*bus_);
  if (!read) {
    layout_stale_ = true;
    return Error{read.error()};
  }
  if (session_ && read.value() == monitors_) return success();
  // The old streams record the old monitors: a new session replaces it.
  session_.reset();
  monitors_ = std::move(read.value());
  auto started = MutterSession::start(*bus_, link_, monitors_, [this] { session_lost_ = true; });
  if (!started) {
    layout_stale_ = true;
    return Error{started.error()};
  }
  session_ = std::move(started.value());
  return success();
}

Result<std::shared_ptr<MutterSession>> GnomeDesktop::session() {
  const std::lock_guard lock(mutex_);
  if (auto refreshed = refresh(); !refreshed) return Error{refreshed.error()};
  return session_;
}

Result<std::vector<LogicalMonitor>> GnomeDesktop::monitors() {
  const std::lock_guard lock(mutex_);
  if (auto refreshed = refresh(); !refreshed) return Error{refreshed.error()};
  return monitors_;
}

}  // namespace corvane::platform::gnome
