// A reader for serial::Run and serial::Read_Reals that reads with the console layer's own Get:
// integers and reals in the console layer's free format (based reals and underscores included),
// its error kinds mapped to the peers' Read_Status. Used by the serial peer and the threads peer
// that read as the product program reads. Reads standard input on the calling thread only.
#pragma once

#include <cstdint>

#include "bench/serial/serial_kvoren.h"
#include "rendezvous/errors/errors.h"
#include "rendezvous/textio/get.h"

namespace serial {

class Textio_Reader {
 public:
  bool Read_Order(int& n) {
    std::int32_t order = 0;
    try {
      rendezvous::textio::Get(order);
    } catch (const rendezvous::errors::Error&) {
      return false;
    }
    n = order;
    return true;
  }

  // DATA_ERROR is a malformed item and END_ERROR the end of the input; any other error (a refused
  // read) is a failure the peers do not model.
  Read_Status Read_Real(double& v) {
    try {
      rendezvous::textio::Get(v);
    } catch (const rendezvous::errors::Data_Error&) {
      return Read_Status::kMalformed;
    } catch (const rendezvous::errors::End_Error&) {
      return Read_Status::kEnd;
    } catch (const rendezvous::errors::Error&) {
      return Read_Status::kRefused;
    }
    return Read_Status::kOk;
  }
};

}  // namespace serial
