#include "app/run.hpp"

int main() {
  return corvane::app::run();
}
