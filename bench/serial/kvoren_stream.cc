// Serial peer reading standard input as one mapping (a regular file) or in large blocks (a pipe)
// and converting each item with the hand-written parser: the fastest way this job can be done on
// one thread.
#include "bench/serial/fast_reader.h"
#include "bench/serial/serial_kvoren.h"

int main() {
  serial::Fast_Reader reader;
  return serial::Run(reader);
}
