#include "platform/gnome/desktop_settings.hpp"

#include <gio/gio.h>

#include "platform/gnome/glib_handles.hpp"

namespace corvane::platform::gnome {

std::chrono::milliseconds double_click_setting() {
  constexpr const char* kSchema = "org.gnome.desktop.peripherals.mouse";
  constexpr const char* kKey = "double-click";
  // g_settings_new aborts on a schema that is not installed: look it up first.
  GSettingsSchemaSource* source = g_settings_schema_source_get_default();
  if (source == nullptr) return kDefaultDoubleClickInterval;
  GSettingsSchema* schema = g_settings_schema_source_lookup(source, kSchema, TRUE);
  if (schema == nullptr) return kDefaultDoubleClickInterval;
  const bool has_key = g_settings_schema_has_key(schema, kKey);
  g_settings_schema_unref(schema);
  if (!has_key) return kDefaultDoubleClickInterval;
  const ObjectPtr<GSettings> settings(g_settings_new(kSchema));
  const int value = g_settings_get_int(settings.get(), kKey);
  return value > 0 ? std::chrono::milliseconds(value) : kDefaultDoubleClickInterval;
}

}  // namespace corvane::platform::gnome
