#include "connection/status.hpp"

#include <ctime>

#include <nlohmann/json.hpp>

#include "core/numbers.hpp"
#include "core/utf8.hpp"
#include "state/app_handle.hpp"

namespace corvane::connection {
namespace {

// The string member `key` of an object, when there is one.
std::optional<std::string_view> string_member(const nlohmann::json& args, const char* key) {
  if (!args.is_object()) return std::nullopt;
  auto it = args.find(key);
  if (it == args.end() || !it->is_string()) return std::nullopt;
  return std::string_view(it->get_ref<const std::string&>());
}

std::string member_or(const nlohmann::json& args, const char* key, std::string_view fallback) {
  return std::string(string_member(args, key).value_or(fallback));
}

std::int32_t number_member(const nlohmann::json& args, const char* key) {
  if (!args.is_object()) return 0;
  auto it = args.find(key);
  if (it == args.end() || !it->is_number()) return 0;
  return saturating_i32(it->get<double>());
}

std::string shortened(std::string_view text, std::size_t max_bytes) {
  if (text.size() <= max_bytes) return std::string(text);
  return std::string(utf8::prefix_within(text, max_bytes)) + "\u2026";
}

}  // namespace

std::string status_tooltip(std::string_view status) {
  if (status == "connected") return "Corvane \u2014 Connected";
  if (status == "connecting") return "Corvane \u2014 Connecting\u2026";
  if (status == "replaced") return "Corvane \u2014 Taken over by another computer";
  return "Corvane \u2014 Disconnected";
}

void emit_status(const AppHandle& app, std::string_view status) {
  app.emit("connection-status", nlohmann::json(std::string(status)));
  app.set_tray_tooltip(status_tooltip(status));
}

std::string summarize_args(std::string_view tool, const nlohmann::json& args) {
  if (tool == "read_file") return "read " + member_or(args, "path", "?");
  if (tool == "write_file") return "wrote " + member_or(args, "path", "?");
  if (tool == "shell_exec") {
    auto command = string_member(args, "command");
    return "$ " + (command ? shortened(*command, 50) : std::string("?"));
  }
  if (tool == "mouse_move") {
    return "moved to (" + std::to_string(number_member(args, "x")) + ", " +
           std::to_string(number_member(args, "y")) + ")";
  }
  if (tool == "mouse_click") return member_or(args, "button", "left") + " click";
  if (tool == "keyboard_type") {
    return "typed \"" + shortened(string_member(args, "text").value_or(""), 30) + "\"";
  }
  if (tool == "enable_tool") return "enabled " + member_or(args, "tool", "?");
  if (tool == "disable_tool") return "disabled " + member_or(args, "tool", "?");
  if (tool == "screenshot") return "captured screen";
  if (tool == "get_screen_info") return "queried screen info";
  return {};
}

std::string rfc3339_utc(std::chrono::system_clock::time_point when) {
  using namespace std::chrono;
  const auto since_epoch = duration_cast<nanoseconds>(when.time_since_epoch());
  auto secs = floor<seconds>(since_epoch);
  long long nanos = (since_epoch - secs).count();
  const std::time_t t = static_cast<std::time_t>(secs.count());
  std::tm tm{};
  gmtime_r(&t, &tm);
  char buffer[64];
  std::strftime(buffer, sizeof buffer, "%Y-%m-%dT%H:%M:%S", &tm);
  std::string out(buffer);
  if (nanos != 0) {
    char fraction[32];
    if (nanos % 1'000'000 == 0) {
      std::snprintf(fraction, sizeof fraction, ".%03lld", nanos / 1'000'000);
    } else if (nanos % 1'000 == 0) {
      std::snprintf(fraction, sizeof fraction, ".%06lld", nanos / 1'000);
    } else {
      std::snprintf(fraction, sizeof fraction, ".%09lld", nanos);
    }
    out += fraction;
  }
  return out + "+00:00";
}

}  // namespace corvane::connection
