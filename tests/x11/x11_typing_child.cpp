// A typing process for the X11 tests to kill midway. Types its first text
// into the X server it is given, says so with a line on standard output, and
// types the second once standard input closes; killed before that, it never
// gets to restore the keyboard map.
//
//   x11_typing_child DISPLAY FIRST_TEXT SECOND_TEXT

#include <unistd.h>

#include <cstdio>

#include "platform/x11/x11_input_source.hpp"
#include "tools/text_pieces.hpp"

int main(int argc, char** argv) {
  if (argc != 4) {
    std::fprintf(stderr, "usage: %s DISPLAY FIRST_TEXT SECOND_TEXT\n", argv[0]);
    return 2;
  }
  corvane::platform::x11::X11Options options;
  options.display_name = argv[1];
  corvane::platform::x11::X11InputSource input(options);
  const auto connection = input.open();
  if (!connection || !connection->post_text(corvane::tools::decode_code_points(argv[2]))) {
    return 1;
  }
  std::puts("typed");
  std::fflush(stdout);
  char byte = 0;
  while (read(STDIN_FILENO, &byte, 1) > 0) {
  }
  return connection->post_text(corvane::tools::decode_code_points(argv[3])) ? 0 : 1;
}
