// Threads peer of the matrix program: its job written by hand with one raw thread per row and a
// futex hand-off per worker, reading with the console layer's Get as the product does. Beside
// the product it shows what its tasking layer costs over the plain mechanism, quiet and busy.
//
// The road: write the order prompt; read the order; start one worker thread per row, each waiting
// for its row; write the matrix prompt and read the matrix; write the vector prompt and read the
// vector; hand worker i row i and the vector, waiting each time until it has copied both; collect
// the sums in row order, writing each as it comes; join every thread. Failures are reported as
// the serial peers report them (serial_kvoren.h): "VADNY TYP" and status 0 for a malformed or
// out-of-range real, a message on standard error and status 1 for the rest.

#include "bench/serial/serial_kvoren.h"
#include "bench/threads_peer/row_road.h"
#include "bench/threads_peer/row_workers.h"

namespace {

using serial::Fail;
using threads_peer::Collect_Status;

// Hands out every row, then collects and writes every sum in row order.
int Hand_Out_And_Collect(threads_peer::Row_Workers& workers, const float* matrix,
                         const float* vector, int n) {
  for (int i = 0; i < n; ++i) {
    if (workers.Hand_Out(i, matrix + static_cast<long>(i) * n, vector, n) != Collect_Status::kOk) {
      return Fail({}, "no storage for a worker's copies");
    }
  }
  const int status = threads_peer::Write_Sums_In_Row_Order(
      n, [&workers](int i, float& sum) { return workers.Collect(i, sum) == Collect_Status::kOk; });
  if (status == 0) workers.Join_All();
  return status;
}

}  // namespace

int main() {
  return threads_peer::Run_Row_Road([](int order) { return threads_peer::Row_Workers(order); },
                                    Hand_Out_And_Collect);
}
