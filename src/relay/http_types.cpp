#include "relay/http_types.hpp"

#include <boost/beast/core/string.hpp>
#include <nlohmann/json.hpp>

#include "core/strict_json.hpp"

namespace corvane::relay {

HttpResponse make_response(const HttpRequest& request, http::status status,
                           std::string_view content_type, std::string body) {
  HttpResponse response{status, request.version()};
  response.set(http::field::server, "corvane-relay");
  if (!content_type.empty()) response.set(http::field::content_type, content_type);
  response.set("X-Content-Type-Options", "nosniff");
  response.keep_alive(request.keep_alive());
  response.body() = std::move(body);
  response.prepare_payload();
  return response;
}

HttpResponse json_error(const HttpRequest& request, http::status status, std::string_view text) {
  return make_response(request, status, "application/json",
                       dump_compact(nlohmann::json{{"error", std::string(text)}}));
}

HttpResponse html_page(const HttpRequest& request, http::status status, std::string body) {
  HttpResponse response =
      make_response(request, status, "text/html; charset=utf-8", std::move(body));
  response.set(http::field::cache_control, "no-store");
  response.set("Referrer-Policy", "no-referrer");
  response.set("Content-Security-Policy",
               "default-src 'none'; style-src 'unsafe-inline'; img-src data:; "
               "base-uri 'none'; form-action 'none'; frame-ancestors 'none'");
  return response;
}

std::string_view header_value(const HttpRequest& request, std::string_view name) {
  auto it = request.find(name);
  if (it == request.end()) return {};
  return {it->value().data(), it->value().size()};
}

bool has_media_type(std::string_view content_type, std::string_view type) {
  std::string_view media = content_type.substr(0, content_type.find(';'));
  const auto space = [](char c) { return c == ' ' || c == '\t'; };
  while (!media.empty() && space(media.front())) media.remove_prefix(1);
  while (!media.empty() && space(media.back())) media.remove_suffix(1);
  return !type.empty() && boost::beast::iequals(media, type);
}

}  // namespace corvane::relay
