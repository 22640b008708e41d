#pragma once
// Certificates made at test time: a CA and a server certificate signed by it.

#include <string>
#include <vector>

#include "support/test_service.hpp"

namespace corvane::test_support {

struct TestPki {
  std::string ca_pem;
  TlsIdentity server;
};

// The server certificate names each entry as a DNS name, or as an IP address
// when it reads as one.
TestPki make_test_pki(const std::vector<std::string>& server_names);

}  // namespace corvane::test_support
