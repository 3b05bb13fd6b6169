// Serial peer reading with the console layer's own Get on one thread, with no tasks: beside the
// product program, it shows what the task structure alone costs; beside the other peers, what the
// console layer's rules cost (based reals and underscores read as the product reads them).
#include <cstdint>

#include "bench/serial/serial_kvoren.h"
#include "errors/errors.h"
#include "textio/get.h"

namespace {

class Textio_Reader {
 public:
  bool Read_Order(int& n) {
    std::int32_t order = 0;
    try {
      textio::Get(order);
    } catch (const errors::Error&) {
      return false;
    }
    n = order;
    return true;
  }

  // DATA_ERROR is a malformed item and END_ERROR the end of the input; any other error (a refused
  // read) is a failure the peers do not model.
  serial::Read_Status Read_Real(double& v) {
    try {
      textio::Get(v);
    } catch (const errors::Data_Error&) {
      return serial::Read_Status::kMalformed;
    } catch (const errors::End_Error&) {
      return serial::Read_Status::kEnd;
    } catch (const errors::Error&) {
      return serial::Read_Status::kRefused;
    }
    return serial::Read_Status::kOk;
  }
};

}  // namespace

int main() {
  Textio_Reader reader;
  return serial::Run(reader);
}
