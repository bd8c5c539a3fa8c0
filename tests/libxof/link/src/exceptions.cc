// Exceptions, iostreams, a static constructor and a template.
#include <iostream>
#include <stdexcept>
#include <string>
#include <vector>
// The global is built before main runs, so its line prints before anything from main.
struct Global { Global() { std::cout << "static constructor\n"; } } global;
template <typename T> T twice(T v) { return v + v; }
int main() {
  try {
    std::vector<int> v{1, 2, 3};
    // The vector holds three elements, so twice gives 6 and the message is "thrown 6".
    throw std::runtime_error("thrown " + std::to_string(twice(v.size())));
  } catch (const std::exception &e) {
    std::cout << "caught " << e.what() << '\n';
  }
  return 0;
}
