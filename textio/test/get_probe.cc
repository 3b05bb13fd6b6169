// Reads items from standard input with rendezvous::textio::Get and writes, one line each, what it
// got:
//   i <value> | r <bits as 16 hex digits> | DATA_ERROR | END_ERROR | DEVICE_ERROR
// The arguments say what to read, in order: "i" an integer, "r" a real; "iN"/"rN" N of them;
// "dN" first limits the data the probe may still map to N KiB beyond what it has mapped now
// (RLIMIT_DATA over VmData), for the tests of the read window's storage.
// Then it releases standard input (as the program end does) and exits 0, so that a command run
// after it on the same standard input sees exactly what the reading left.
#include <sys/resource.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "rendezvous/errors/errors.h"
#include "rendezvous/textio/get.h"

namespace {

void Read_One(char kind) {
  try {
    if (kind == 'i') {
      std::int32_t v;
      rendezvous::textio::Get(v);
      std::printf("i %d\n", v);
    } else {
      double v;
      rendezvous::textio::Get(v);
      std::uint64_t bits;
      std::memcpy(&bits, &v, sizeof bits);
      std::printf("r %016llx\n", static_cast<unsigned long long>(bits));
    }
  } catch (const rendezvous::errors::Error& e) {
    std::printf("%s\n", e.Full_Name());
  }
  std::fflush(stdout);
}

// Sets RLIMIT_DATA to the data mapped now plus `margin_kib`; false when it cannot.
bool Limit_Data(long margin_kib) {
  std::FILE* status = std::fopen("/proc/self/status", "r");
  if (status == nullptr) return false;
  char line[256];
  long data_kib = -1;
  while (std::fgets(line, sizeof line, status) != nullptr) {
    if (std::strncmp(line, "VmData:", 7) == 0) data_kib = std::strtol(line + 7, nullptr, 10);
  }
  std::fclose(status);
  const rlim_t bytes = static_cast<rlim_t>(data_kib + margin_kib) * 1024;
  const rlimit limit{bytes, bytes};
  return data_kib >= 0 && ::setrlimit(RLIMIT_DATA, &limit) == 0;
}

}  // namespace

int main(int argc, char** argv) {
  for (int a = 1; a < argc; ++a) {
    const char kind = argv[a][0];
    if (kind == 'd') {
      if (!Limit_Data(std::strtol(argv[a] + 1, nullptr, 10))) return 3;
      continue;
    }
    if (kind != 'i' && kind != 'r') return 2;
    const long count = argv[a][1] ? std::strtol(argv[a] + 1, nullptr, 10) : 1;
    for (long k = 0; k < count; ++k) Read_One(kind);
  }
  rendezvous::textio::Release_Standard_Input();
  return 0;
}
