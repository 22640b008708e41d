#include "platform/gnome/mutter_clipboard.hpp"

#include <poll.h>
#include <unistd.h>

#include <cerrno>
#include <optional>
#include <thread>

#include "platform/gnome/bus_thread.hpp"

namespace corvane::platform::gnome {
namespace {

constexpr const char* kDestination = "org.gnome.Mutter.RemoteDesktop";
constexpr const char* kInterface = "org.gnome.Mutter.RemoteDesktop.Session";
constexpr std::chrono::milliseconds kReadLimit{2000};
constexpr std::chrono::milliseconds kPasteRead{2000};
// Reads of the pasted text have ended when none followed for this long.
constexpr std::chrono::milliseconds kPasteSettle{150};
// Mutter's own read of a new selection comes within this.
constexpr std::chrono::milliseconds kOwnRead{100};
constexpr std::size_t kMaxKept = 16u << 20;
const char* const kTextTypes[] = {"text/plain;charset=utf-8", "text/plain", "UTF8_STRING", "STRING",
                                  "TEXT"};

// Everything until end of file, within `limit`; nothing after an error.
std::optional<std::string> read_all(int fd, std::chrono::milliseconds limit) {
  const auto deadline = std::chrono::steady_clock::now() + limit;
  std::string data;
  char buffer[65536];
  for (;;) {
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
        deadline - std::chrono::steady_clock::now());
    pollfd p{fd, POLLIN, 0};
    if (left.count() <= 0 || poll(&p, 1, static_cast<int>(left.count())) <= 0) return std::nullopt;
    const ssize_t n = read(fd, buffer, sizeof(buffer));
    if (n == 0) return data;
    if (n < 0) {
      if (errno == EINTR || errno == EAGAIN) continue;
      return std::nullopt;
    }
    data.append(buffer, static_cast<std::size_t>(n));
    if (data.size() > kMaxKept) return std::nullopt;
  }
}

bool write_all(int fd, const std::string& data) {
  std::size_t done = 0;
  while (done < data.size()) {
    const ssize_t n = write(fd, data.data() + done, data.size() - done);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;
    done += static_cast<std::size_t>(n);
  }
  return true;
}

}  // namespace

MutterClipboard::MutterClipboard(BusThread& bus, std::string session_path)
    : bus_(bus), path_(std::move(session_path)) {
  owner_changed_ = bus_.subscribe(kInterface, "SelectionOwnerChanged", path_, [this](GVariant* p) {
    VariantPtr options(g_variant_get_child_value(p, 0));
    gboolean ours = FALSE;
    g_variant_lookup(options.get(), "session-is-owner", "b", &ours);
    std::vector<std::string> types;
    // Mutter 43 wraps the list in a tuple.
    VariantPtr listed(g_variant_lookup_value(options.get(), "mime-types", nullptr));
    if (listed && g_variant_is_of_type(listed.get(), G_VARIANT_TYPE("(as)"))) {
      listed.reset(g_variant_get_child_value(listed.get(), 0));
    }
    if (listed && g_variant_is_of_type(listed.get(), G_VARIANT_TYPE_STRING_ARRAY)) {
      const gchar* type = nullptr;
      GVariantIter iter;
      g_variant_iter_init(&iter, listed.get());
      while (g_variant_iter_next(&iter, "&s", &type)) types.emplace_back(type);
    }
    const std::lock_guard lock(mutex_);
    owned_ = ours != FALSE;
    if (!owned_) foreign_types_ = std::move(types);
  });
  transfer_ = bus_.subscribe(kInterface, "SelectionTransfer", path_, [this](GVariant* p) {
    const gchar* type = nullptr;
    std::uint32_t serial = 0;
    g_variant_get(p, "(&su)", &type, &serial);
    answer_transfer(type, serial);
  });
  (void)enable();
}

MutterClipboard::~MutterClipboard() {
  bus_.unsubscribe(owner_changed_);
  bus_.unsubscribe(transfer_);
}

Status MutterClipboard::enable() {
  auto enabled = bus_.call(BusCall{kDestination, path_.c_str(), kInterface, "EnableClipboard"},
                           g_variant_new_parsed("(@a{sv} {},)"));
  if (!enabled) return Error{enabled.error()};
  return success();
}

// Runs on the bus thread.
void MutterClipboard::answer_transfer(const std::string& mime_type, std::uint32_t serial) {
  std::string content;
  bool known = false;
  {
    const std::lock_guard lock(mutex_);
    const auto found = offered_.find(mime_type);
    known = found != offered_.end();
    if (known) content = found->second;
  }
  bool written = false;
  auto fd = bus_.call_for_fd(BusCall{kDestination, path_.c_str(), kInterface, "SelectionWrite"},
                             g_variant_new("(u)", serial));
  if (fd) {
    written = known && write_all(fd.value(), content);
    close(fd.value());
  }
  (void)bus_.call(BusCall{kDestination, path_.c_str(), kInterface, "SelectionWriteDone"},
                  g_variant_new("(ub)", serial, written ? TRUE : FALSE));
  const std::lock_guard lock(mutex_);
  ++transfers_;
  transferred_.notify_all();
}

MutterClipboard::Contents MutterClipboard::read_current() {
  std::vector<std::string> types;
  {
    const std::lock_guard lock(mutex_);
    // Mutter does not let a session read its own selection.
    if (owned_) return offered_;
    types = foreign_types_;
  }
  Contents contents;
  // One bound for all the types an owner offers (browsers offer dozens).
  const auto deadline = std::chrono::steady_clock::now() + kReadLimit;
  for (const std::string& type : types) {
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
        deadline - std::chrono::steady_clock::now());
    if (left.count() <= 0) break;
    auto fd = bus_.call_for_fd(BusCall{kDestination, path_.c_str(), kInterface, "SelectionRead"},
                               g_variant_new("(s)", type.c_str()));
    if (!fd) continue;
    auto data = read_all(fd.value(), left);
    close(fd.value());
    if (data) contents[type] = std::move(*data);
  }
  return contents;
}

Status MutterClipboard::offer(Contents contents) {
  GVariantBuilder types;
  g_variant_builder_init(&types, G_VARIANT_TYPE_STRING_ARRAY);
  for (const auto& [type, data] : contents) g_variant_builder_add(&types, "s", type.c_str());
  GVariantBuilder options;
  g_variant_builder_init(&options, G_VARIANT_TYPE_VARDICT);
  g_variant_builder_add(&options, "{sv}", "mime-types", g_variant_builder_end(&types));
  {
    const std::lock_guard lock(mutex_);
    offered_ = std::move(contents);
  }
  auto set = bus_.call(BusCall{kDestination, path_.c_str(), kInterface, "SetSelection"},
                       g_variant_new("(a{sv})", &options));
  if (!set) return Error{set.error()};
  return success();
}

Status MutterClipboard::paste(const std::string& text, const std::function<bool()>& paste_keys) {
  const Contents before = read_current();
  Contents pasted;
  for (const char* type : kTextTypes) pasted[type] = text;
  std::uint64_t transfers = 0;
  {
    const std::lock_guard lock(mutex_);
    transfers = transfers_;
  }
  if (auto offered = offer(std::move(pasted)); !offered) {
    return Error{"the clipboard cannot be set: " + offered.error()};
  }
  // Mutter reads a new selection itself at once (to keep it when its owner
  // leaves); that read is not the paste. Its request came before the reply
  // to SetSelection, so once the bus thread is through its queue it has been
  // answered, or comes very soon.
  bus_.sync();
  {
    std::unique_lock lock(mutex_);
    transferred_.wait_for(lock, kOwnRead, [&] { return transfers_ > transfers; });
    transfers = transfers_;
  }
  const bool pressed = paste_keys();
  bool read = false;
  if (pressed) {
    std::unique_lock lock(mutex_);
    read = transferred_.wait_for(lock, kPasteRead, [&] { return transfers_ > transfers; });
    // Another read right behind it (a client asking for two types) ends too.
    for (std::uint64_t seen = transfers_; read;) {
      transferred_.wait_for(lock, kPasteSettle, [&] { return transfers_ > seen; });
      if (transfers_ == seen || transfers_ > transfers + 8) break;
      seen = transfers_;
    }
  }

  // An empty clipboard cannot be had back: mutter keeps a copy of the last
  // owner's text when the owner leaves. Empty text is the nearest.
  Contents restore = before;
  if (restore.empty()) {
    for (const char* type : kTextTypes) restore[type] = "";
  }
  const Status restored = offer(std::move(restore));
  if (!pressed) return Error{"the paste keys could not be pressed"};
  if (!read) return Error{"no application read the pasted text"};
  if (!restored) return Error{"the clipboard was not restored: " + restored.error()};
  return success();
}

}  // namespace corvane::platform::gnome
