#include <iostream>
#include <stdexcept>
#include <vector>
struct S { S() { std::cout << "static ctor\n"; } } s;
template <typename T> T twice(T v) { return v + v; }
int main() {
  try { throw std::runtime_error("boom"); } catch (const std::exception& e) { std::cout << "caught " << e.what() << "\n"; }
  std::vector<int> v{1,2,3}; std::cout << twice(v.size()) << "\n";
}
