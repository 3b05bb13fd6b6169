// Serial peer reading with the console layer's own Get on one thread, with no tasks: beside the
// product program, it shows what the task structure alone costs; beside the other peers, what the
// console layer's rules cost (based reals and underscores read as the product reads them).
#include "bench/serial/serial_kvoren.h"
#include "bench/serial/textio_reader.h"

int main() {
  serial::Textio_Reader reader;
  return serial::Run(reader);
}
