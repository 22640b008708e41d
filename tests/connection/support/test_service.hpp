#pragma once
// A stand-in for the Corvane service on 127.0.0.1: registration over HTTP(S)
// and the WebSocket session, recording what the client sends. Runs on a
// thread of its own; every method may be called from the test thread.

#include <chrono>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace corvane::test_support {

inline constexpr std::chrono::seconds kWait{10};

struct TlsIdentity {
  std::string certificate_pem;
  std::string private_key_pem;
};

struct HttpReply {
  unsigned status = 200;
  std::string reason;  // empty: the standard phrase
  std::string body;
};

struct RecordedRequest {
  std::string method;
  std::string target;
  std::string content_type;
  std::string body;
};

// How a WebSocket session ended, as the service saw it.
struct SessionEnd {
  bool close_frame = false;      // the client sent a Close frame
  std::uint16_t close_code = 0;  // 0: the Close frame had no status code
};

class TestService {
 public:
  struct Options {
    std::optional<TlsIdentity> tls;
    unsigned short port = 0;  // 0: an ephemeral port
  };

  TestService();
  explicit TestService(Options options);
  ~TestService();
  TestService(const TestService&) = delete;
  TestService& operator=(const TestService&) = delete;

  unsigned short port() const;
  // "ws://host:port" or "wss://host:port" (no path), and the HTTP(S) base URL.
  std::string ws_endpoint(std::string_view host = "127.0.0.1") const;
  std::string http_base(std::string_view host = "127.0.0.1") const;

  // Registration.
  void set_http_reply(HttpReply reply);
  std::vector<RecordedRequest> http_requests() const;

  // Opening handshakes: every target asked for, refused ones included.
  void refuse_handshakes(unsigned status);  // 0: accept again
  std::vector<std::string> handshake_targets() const;
  bool wait_for_handshakes(std::size_t count, std::chrono::milliseconds timeout = kWait) const;

  // Accepted sessions, numbered from 0 in order of acceptance.
  std::size_t session_count() const;
  bool wait_for_sessions(std::size_t count, std::chrono::milliseconds timeout = kWait) const;
  void send_text(std::size_t session, std::string text);
  void send_binary(std::size_t session, std::string bytes);
  void send_ping(std::size_t session, std::string payload);
  void close(std::size_t session);  // a Close frame with status 1000
  void drop(std::size_t session);   // the socket closed, no Close frame

  // The next text message from the client (consumed), or nothing in time.
  std::optional<std::string> next_text(std::size_t session,
                                       std::chrono::milliseconds timeout = kWait);
  // send_text, then next_text; "" when no answer came in time.
  std::string request(std::size_t session, std::string text);
  std::vector<std::string> pongs(std::size_t session) const;
  std::optional<SessionEnd> wait_for_end(std::size_t session,
                                         std::chrono::milliseconds timeout = kWait) const;

  class Impl;

 private:
  std::unique_ptr<Impl> impl_;
};

}  // namespace corvane::test_support
