#include "devtools_page.hpp"

#include <boost/asio/connect.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/http.hpp>
#include <boost/beast/websocket.hpp>

#include <sys/socket.h>
#include <sys/time.h>

#include <stdexcept>
#include <thread>

namespace corvane::testing {
namespace {

namespace net = boost::asio;
namespace beast = boost::beast;
namespace http = beast::http;
namespace websocket = beast::websocket;
using tcp = net::ip::tcp;
using nlohmann::json;

// An answer that does not come within this is a failure, not a wait.
constexpr std::chrono::seconds kCallLimit{60};

void limit_reads(tcp::socket& socket, std::chrono::seconds limit) {
  timeval value{};
  value.tv_sec = static_cast<time_t>(limit.count());
  ::setsockopt(socket.native_handle(), SOL_SOCKET, SO_RCVTIMEO, &value, sizeof value);
}

// GET /json/list: the targets the engine offers; empty when it is not up yet.
json list_targets(unsigned short port) {
  try {
    net::io_context io;
    tcp::socket socket(io);
    socket.connect({net::ip::make_address("127.0.0.1"), port});
    limit_reads(socket, std::chrono::seconds(10));
    http::request<http::empty_body> request(http::verb::get, "/json/list", 11);
    request.set(http::field::host, "127.0.0.1");
    http::write(socket, request);
    beast::flat_buffer buffer;
    http::response<http::string_body> response;
    http::read(socket, buffer, response);
    return json::parse(response.body());
  } catch (const std::exception&) {
    return json::array();
  }
}

}  // namespace

class DevToolsPage::Socket {
 public:
  Socket() : stream(io) {}
  net::io_context io;
  websocket::stream<tcp::socket> stream;
};

DevToolsPage::DevToolsPage(std::unique_ptr<Socket> socket) : socket_(std::move(socket)) {}

DevToolsPage::~DevToolsPage() {
  beast::error_code ignored;
  socket_->stream.next_layer().close(ignored);
}

std::unique_ptr<DevToolsPage> DevToolsPage::attach(unsigned short port,
                                                   const std::string& url_prefix,
                                                   std::chrono::milliseconds timeout) {
  const auto deadline = std::chrono::steady_clock::now() + timeout;
  std::string address;
  // The engine starts its DevTools server with the page: there is nothing to
  // wait on but the server itself.
  while (address.empty()) {
    for (const json& target : list_targets(port)) {
      if (target.value("type", "") == "page" && target.value("url", "").rfind(url_prefix, 0) == 0) {
        address = target.value("webSocketDebuggerUrl", "");
      }
    }
    if (!address.empty()) break;
    if (std::chrono::steady_clock::now() > deadline) return nullptr;
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
  }

  // ws://127.0.0.1:PORT/devtools/page/ID
  const std::string path = address.substr(address.find('/', std::string("ws://").size()));
  auto socket = std::make_unique<Socket>();
  socket->stream.next_layer().connect({net::ip::make_address("127.0.0.1"), port});
  limit_reads(socket->stream.next_layer(), kCallLimit);
  socket->stream.handshake("127.0.0.1:" + std::to_string(port), path);
  return std::unique_ptr<DevToolsPage>(new DevToolsPage(std::move(socket)));
}

json DevToolsPage::call(const std::string& method, const json& params) {
  const int id = ++last_id_;
  socket_->stream.text(true);
  socket_->stream.write(
      net::buffer(json{{"id", id}, {"method", method}, {"params", params}}.dump()));
  for (;;) {
    auto message = read_message();
    if (!message) throw std::runtime_error(method + ": no answer from the page");
    if (message->contains("method")) {
      events_.push_back(std::move(*message));
      continue;
    }
    if (message->value("id", 0) != id) continue;  // answers given up on
    if (message->contains("error")) throw std::runtime_error(method + ": " + message->dump());
    return message->value("result", json::object());
  }
}

std::optional<json> DevToolsPage::read_message() {
  beast::flat_buffer buffer;
  beast::error_code error;
  socket_->stream.read(buffer, error);
  if (error) return std::nullopt;
  return json::parse(beast::buffers_to_string(buffer.data()));
}

void DevToolsPage::enable(const std::string& domain) {
  call(domain + ".enable", json::object());
}

std::optional<json> DevToolsPage::next_event(const std::string& method) {
  for (;;) {
    std::optional<json> event;
    if (!events_.empty()) {
      event = std::move(events_.front());
      events_.pop_front();
    } else {
      event = read_message();
      if (!event) return std::nullopt;
    }
    if (event->value("method", "") == method) return event->value("params", json::object());
  }
}

json DevToolsPage::evaluate(const std::string& expression) {
  const json result =
      call("Runtime.evaluate",
           {{"expression", expression}, {"awaitPromise", true}, {"returnByValue", true}});
  if (result.contains("exceptionDetails")) {
    throw std::runtime_error("in the page: " + result["exceptionDetails"].dump());
  }
  return result.at("result").value("value", json());
}

bool DevToolsPage::wait_for(const std::string& condition, std::chrono::milliseconds timeout) {
  const std::string script = R"JS(new Promise((resolve) => {
    const check = () => { try { return !!()JS" +
                             condition + R"JS(); } catch (e) { return false; } };
    if (check()) { resolve(true); return; }
    const observer = new MutationObserver(() => {
      if (!check()) return;
      observer.disconnect();
      clearTimeout(timer);
      resolve(true);
    });
    observer.observe(document, { subtree: true, childList: true, attributes: true, characterData: true });
    const timer = setTimeout(() => { observer.disconnect(); resolve(check()); }, )JS" +
                             std::to_string(timeout.count()) + R"JS();
  }))JS";
  return evaluate(script).get<bool>();
}

DevToolsPage::Point DevToolsPage::centre_of(const std::string& selector) {
  const json box = evaluate("(() => { const r = document.querySelector(" + json(selector).dump() +
                            ").getBoundingClientRect(); return [r.left + r.width / 2, r.top + "
                            "r.height / 2]; })()");
  return {static_cast<int>(box.at(0).get<double>()), static_cast<int>(box.at(1).get<double>())};
}

}  // namespace corvane::testing
