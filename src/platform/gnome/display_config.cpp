#include "platform/gnome/display_config.hpp"

#include <algorithm>
#include <map>

#include "platform/gnome/bus_thread.hpp"

namespace corvane::platform::gnome {
namespace {

constexpr std::uint32_t kLayoutPhysical = 2;

struct Mode {
  std::int32_t width = 0, height = 0;
};

bool is_current(GVariant* properties) {
  gboolean current = FALSE;
  return g_variant_lookup(properties, "is-current", "b", &current) && current;
}

// The current mode of each connector.
std::map<std::string, Mode> current_modes(GVariant* monitors) {
  std::map<std::string, Mode> modes;
  GVariantIter monitor_iter;
  g_variant_iter_init(&monitor_iter, monitors);
  GVariant* monitor = nullptr;
  while ((monitor = g_variant_iter_next_value(&monitor_iter)) != nullptr) {
    const VariantPtr owned(monitor);
    const gchar* connector = nullptr;
    GVariant* mode_list = nullptr;
    g_variant_get_child(monitor, 0, "(&ssss)", &connector, nullptr, nullptr, nullptr);
    mode_list = g_variant_get_child_value(monitor, 1);
    const VariantPtr owned_modes(mode_list);
    GVariantIter mode_iter;
    g_variant_iter_init(&mode_iter, mode_list);
    GVariant* mode = nullptr;
    while ((mode = g_variant_iter_next_value(&mode_iter)) != nullptr) {
      const VariantPtr owned_mode(mode);
      Mode m;
      g_variant_get_child(mode, 1, "i", &m.width);
      g_variant_get_child(mode, 2, "i", &m.height);
      const VariantPtr properties(g_variant_get_child_value(mode, 6));
      if (is_current(properties.get())) modes[connector] = m;
    }
  }
  return modes;
}

}  // namespace

Result<std::vector<LogicalMonitor>> parse_current_state(GVariant* state) {
  if (!g_variant_is_of_type(state, G_VARIANT_TYPE("(ua((ssss)a(siiddada{sv})a{sv})"
                                                  "a(iiduba(ssss)a{sv})a{sv})"))) {
    return Error{std::string("the display configuration has an unknown shape: ") +
                 g_variant_get_type_string(state)};
  }
  const VariantPtr monitors(g_variant_get_child_value(state, 1));
  const VariantPtr logical(g_variant_get_child_value(state, 2));
  const VariantPtr properties(g_variant_get_child_value(state, 3));
  std::uint32_t layout_mode = 1;
  g_variant_lookup(properties.get(), "layout-mode", "u", &layout_mode);
  const auto modes = current_modes(monitors.get());

  std::vector<LogicalMonitor> result;
  GVariantIter iter;
  g_variant_iter_init(&iter, logical.get());
  GVariant* entry = nullptr;
  while ((entry = g_variant_iter_next_value(&iter)) != nullptr) {
    const VariantPtr owned(entry);
    gint32 x = 0, y = 0;
    double scale = 1;
    guint32 transform = 0;
    gboolean primary = FALSE;
    g_variant_get_child(entry, 0, "i", &x);
    g_variant_get_child(entry, 1, "i", &y);
    g_variant_get_child(entry, 2, "d", &scale);
    g_variant_get_child(entry, 3, "u", &transform);
    g_variant_get_child(entry, 4, "b", &primary);
    const VariantPtr members(g_variant_get_child_value(entry, 5));
    if (g_variant_n_children(members.get()) == 0) continue;
    const gchar* connector = nullptr;
    g_variant_get_child(members.get(), 0, "(&ssss)", &connector, nullptr, nullptr, nullptr);
    const auto mode = modes.find(connector);
    if (mode == modes.end()) continue;
    LogicalMonitor m;
    m.connector = connector;
    // Transforms 1, 3, 5 and 7 turn the monitor a quarter.
    const bool turned = (transform % 2) == 1;
    m.pixel_width = static_cast<std::uint32_t>(turned ? mode->second.height : mode->second.width);
    m.pixel_height = static_cast<std::uint32_t>(turned ? mode->second.width : mode->second.height);
    // In the physical layout global coordinates are pixels; in the logical
    // one a monitor spans its pixels divided by its scale.
    const double divisor = layout_mode == kLayoutPhysical || scale <= 0 ? 1.0 : scale;
    m.x = x;
    m.y = y;
    m.width = m.pixel_width / divisor;
    m.height = m.pixel_height / divisor;
    m.primary = primary != FALSE;
    result.push_back(std::move(m));
  }
  if (result.empty()) return Error{"mutter reports no active monitor"};
  std::stable_partition(result.begin(), result.end(),
                        [](const LogicalMonitor& m) { return m.primary; });
  return result;
}

Result<std::vector<LogicalMonitor>> read_monitors(BusThread& bus) {
  auto reply = bus.call(BusCall{"org.gnome.Mutter.DisplayConfig", "/org/gnome/Mutter/DisplayConfig",
                                "org.gnome.Mutter.DisplayConfig", "GetCurrentState"},
                        nullptr);
  if (!reply) return Error{reply.error()};
  return parse_current_state(reply.value().get());
}

std::uint32_t display_id(const std::string& connector) {
  // FNV-1a
  std::uint32_t hash = 2166136261u;
  for (const char c : connector) {
    hash ^= static_cast<unsigned char>(c);
    hash *= 16777619u;
  }
  return hash;
}

}  // namespace corvane::platform::gnome
