#pragma once
// TLS for the service: the system's trust store (plus, for tests, one extra
// trust anchor), the server's name sent (SNI) and checked against its certificate.

#include <boost/asio/ssl/context.hpp>
#include <boost/asio/ssl/host_name_verification.hpp>

#include <string>

namespace corvane::tls {

boost::asio::ssl::context client_context(const std::string& extra_trust_anchor_pem);

// Sends the host name (unless it is an IP address) and verifies the certificate against it.
void name_peer(SSL* handle, const std::string& host);

template <class TlsStream>
void expect_peer(TlsStream& stream, const std::string& host) {
  name_peer(stream.native_handle(), host);
  stream.set_verify_callback(boost::asio::ssl::host_name_verification(host));
}

}  // namespace corvane::tls
