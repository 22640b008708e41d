#pragma once
// The HTTP messages the relay reads and writes, and the usual answers.

#include <boost/beast/http/message.hpp>
#include <boost/beast/http/status.hpp>
#include <boost/beast/http/string_body.hpp>

#include <string>
#include <string_view>

namespace corvane::relay {

namespace http = boost::beast::http;
using HttpRequest = http::request<http::string_body>;
using HttpResponse = http::response<http::string_body>;

HttpResponse make_response(const HttpRequest& request, http::status status,
                           std::string_view content_type, std::string body);
// {"error": text}
HttpResponse json_error(const HttpRequest& request, http::status status, std::string_view text);
// An HTML page, never cached, sending no Referer onwards.
HttpResponse html_page(const HttpRequest& request, http::status status, std::string body);

// The value of a header, or empty.
std::string_view header_value(const HttpRequest& request, std::string_view name);

// Whether a Content-Type value names exactly `type` ("type/subtype", any letter
// case), alone or followed by parameters ("application/json; charset=utf-8").
bool has_media_type(std::string_view content_type, std::string_view type);

}  // namespace corvane::relay
