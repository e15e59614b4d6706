#include <iostream>

#include "zorvane/version.hpp"

int main() {
  std::cout << "Veltrano " << zorvane::APP_VERSION << "\n";
  return 0;
}
