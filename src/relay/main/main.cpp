// corvane-relay: the service between users' MCP clients and their computers.
#include <cstdio>

int main() {
  std::fputs("corvane-relay: under construction\n", stderr);
  return 1;
}
