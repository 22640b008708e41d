#include "core/tls_client.hpp"

#include <boost/asio/buffer.hpp>
#include <boost/asio/ip/address.hpp>

#include <openssl/ssl.h>

namespace corvane::tls {

boost::asio::ssl::context client_context(const std::string& extra_trust_anchor_pem) {
  boost::asio::ssl::context context(boost::asio::ssl::context::tls_client);
  boost::system::error_code ignored;
  context.set_default_verify_paths(ignored);
  if (!extra_trust_anchor_pem.empty()) {
    context.add_certificate_authority(boost::asio::buffer(extra_trust_anchor_pem), ignored);
  }
  context.set_verify_mode(boost::asio::ssl::verify_peer);
  return context;
}

void name_peer(SSL* handle, const std::string& host) {
  boost::system::error_code not_an_address;
  boost::asio::ip::make_address(host, not_an_address);
  if (not_an_address) {
    // SSL_set_tlsext_host_name, spelled out: the macro casts old-style.
    SSL_ctrl(handle, SSL_CTRL_SET_TLSEXT_HOSTNAME, TLSEXT_NAMETYPE_host_name,
             const_cast<char*>(host.c_str()));
  }
}

}  // namespace corvane::tls
