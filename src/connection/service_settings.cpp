#include "connection/service_settings.hpp"

namespace corvane::connection {

std::string_view service_url() {
  return CORVANE_SERVICE_URL;
}
std::string_view ws_url() {
  return CORVANE_WS_URL;
}

}  // namespace corvane::connection
