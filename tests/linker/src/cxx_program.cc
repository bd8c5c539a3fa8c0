// Exceptions, iostreams, a static constructor and a template instance.
#include <iostream>
#include <stdexcept>
#include <vector>

struct Announce {
  Announce() { std::cout << "static ctor\n"; }
} announce;

template <typename T>
T twice(T value) {
  return value + value;
}

int main() {
  try {
    throw std::runtime_error("boom");
  } catch (const std::exception& e) {
    std::cout << "caught " << e.what() << "\n";
  }
  std::vector<int> values{1, 2, 3};
  std::cout << twice(values.size()) << "\n";
}
