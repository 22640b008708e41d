#pragma once
// Owning handles for the GLib objects the back-end keeps.

#include <gio/gio.h>

#include <memory>
#include <string>

namespace corvane::platform::gnome {

struct VariantUnref {
  void operator()(GVariant* v) const { g_variant_unref(v); }
};
using VariantPtr = std::unique_ptr<GVariant, VariantUnref>;

struct ObjectUnref {
  void operator()(gpointer o) const { g_object_unref(o); }
};
template <class T>
using ObjectPtr = std::unique_ptr<T, ObjectUnref>;

// The message of a GError, which it frees.
inline std::string take_message(GError* error) {
  if (error == nullptr) return "unknown error";
  std::string message = error->message;
  g_error_free(error);
  return message;
}

}  // namespace corvane::platform::gnome
