// Built with the flags of rendezvous-textio-input.pc alone: reads an integer from standard input.
#include <rendezvous/textio/get.h>

#include <cstdint>
#include <cstdio>

int main() {
  std::int32_t item = 0;
  rendezvous::textio::Get(item);
  std::printf("%d\n", static_cast<int>(item) * 2);
  return 0;
}
