#include "platform/x11/x11_display_source.hpp"

#include <algorithm>

#include "platform/x11/x_capture.hpp"
#include "platform/x11/x_connection.hpp"
#include "platform/x11/x_monitors.hpp"

namespace corvane::platform::x11 {

// The reader comes second: its shared memory is let go before the
// connection closes.
struct X11DisplaySource::Session {
  Session(std::unique_ptr<XConnection> opened, bool use_shm)
      : connection(std::move(opened)),
        reader(connection->display(), connection->screen(), use_shm) {}

  std::unique_ptr<XConnection> connection;
  ScreenReader reader;
};

X11DisplaySource::X11DisplaySource(X11Options options) : options_(std::move(options)) {}

X11DisplaySource::X11DisplaySource(X11Options options, std::unique_ptr<XConnection> connection)
    : options_(std::move(options)) {
  if (connection) session_ = std::make_unique<Session>(std::move(connection), options_.use_shm);
}

X11DisplaySource::~X11DisplaySource() = default;

// Runs `work` on the kept connection, opening one when there is none. A kept
// connection may have died since its last use (the server ended or was
// restarted): then `work` runs once more, on a fresh one. Nothing when no
// connection works. Called with mutex_ held.
template <class Work>
auto X11DisplaySource::on_connection(Work work) {
  using Result = decltype(work(*session_));
  for (;;) {
    const bool fresh = !session_;
    if (fresh) {
      auto connection = XConnection::open(options_.display_name);
      if (!connection) return std::optional<Result>();
      session_ = std::make_unique<Session>(std::move(connection), options_.use_shm);
    }
    Result result = work(*session_);
    if (!session_->connection->lost()) return std::optional<Result>(std::move(result));
    session_.reset();
    if (fresh) return std::optional<Result>();
  }
}

std::variant<std::vector<DisplayInfo>, std::int32_t> X11DisplaySource::list_displays() {
  const std::lock_guard lock(mutex_);
  const auto listed = on_connection([](Session& session) {
    return list_monitors(session.connection->display(), session.connection->root());
  });
  if (!listed) return kDisplayListFailed;
  if (const int* error = std::get_if<int>(&*listed)) {
    return *error > 0 ? std::int32_t{*error} : kDisplayListFailed;
  }
  const auto& monitors = std::get<std::vector<Monitor>>(*listed);
  const Monitor& main = monitors.front();
  std::vector<DisplayInfo> displays;
  for (const Monitor& monitor : monitors) {
    displays.push_back(
        DisplayInfo{monitor.id, static_cast<double>(monitor.x - main.x),
                    static_cast<double>(monitor.y - main.y), static_cast<double>(monitor.width),
                    static_cast<double>(monitor.height), monitor.width, &monitor == &main});
  }
  return displays;
}

std::optional<CapturedImage> X11DisplaySource::capture(const DisplayInfo& display) {
  const std::lock_guard lock(mutex_);
  // The monitor is looked up again: the layout may have changed since it was listed.
  auto captured = on_connection([&](Session& session) -> std::optional<Capture> {
    const auto listed = list_monitors(session.connection->display(), session.connection->root());
    const auto* monitors = std::get_if<std::vector<Monitor>>(&listed);
    if (monitors == nullptr) return std::nullopt;
    const auto found = std::find_if(monitors->begin(), monitors->end(),
                                    [&](const Monitor& m) { return m.id == display.id; });
    if (found == monitors->end()) return std::nullopt;
    return session.reader.capture(Area{found->x, found->y, found->width, found->height});
  });
  if (!captured || !*captured) return std::nullopt;
  Capture& capture = **captured;
  if (capture.path == CapturePath::shared_memory) {
    ++counts_.shared_memory;
  } else {
    ++counts_.image_request;
  }
  return std::move(capture.image);
}

X11DisplaySource::CaptureCounts X11DisplaySource::capture_counts() const {
  const std::lock_guard lock(mutex_);
  return counts_;
}

}  // namespace corvane::platform::x11
