#include "app/run.hpp"

int main() {
  corvane::app::run();
}
