// Serial peer reading standard input in large blocks and converting each item with the
// hand-written parser: the fastest way this job can be done on one thread.
#include "bench/serial/fast_decimal.h"
#include "bench/serial/serial_kvoren.h"
#include "bench/serial/token_reader.h"

int main() {
  serial::Token_Reader<serial::Block_Input, serial::Parse_Decimal> reader;
  return serial::Run(reader);
}
