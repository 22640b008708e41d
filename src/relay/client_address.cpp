#include "relay/client_address.hpp"

#include <array>
#include <cstring>

#include <arpa/inet.h>

namespace corvane::relay {
namespace {

std::string ipv4_text(const void* address) {
  std::array<char, INET_ADDRSTRLEN> text{};
  if (::inet_ntop(AF_INET, address, text.data(), text.size()) == nullptr) return {};
  return text.data();
}

}  // namespace

std::string address_key(std::string_view address) {
  // Long enough for any address with brackets and a zone; longer is not one.
  if (address.empty() || address.size() > 96) return std::string(address);

  in_addr v4{};
  const std::string text(address);
  if (::inet_pton(AF_INET, text.c_str(), &v4) == 1) return ipv4_text(&v4);

  // "[v6]" as a forwarded header may write it, and "v6%zone" for link-local peers.
  std::string_view v6_text = address;
  if (v6_text.size() > 2 && v6_text.front() == '[' && v6_text.back() == ']') {
    v6_text = v6_text.substr(1, v6_text.size() - 2);
  }
  v6_text = v6_text.substr(0, v6_text.find('%'));
  in6_addr v6{};
  if (::inet_pton(AF_INET6, std::string(v6_text).c_str(), &v6) != 1) return std::string(address);

  if (IN6_IS_ADDR_V4MAPPED(&v6)) return ipv4_text(&v6.s6_addr[12]);
  std::memset(&v6.s6_addr[8], 0, 8);
  std::array<char, INET6_ADDRSTRLEN> prefix{};
  if (::inet_ntop(AF_INET6, &v6, prefix.data(), prefix.size()) == nullptr) {
    return std::string(address);
  }
  return std::string(prefix.data()) + "/64";
}

}  // namespace corvane::relay
