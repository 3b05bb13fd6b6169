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
#include <string>

#include "bench/serial/serial_kvoren.h"
#include "bench/serial/textio_reader.h"
#include "bench/threads_peer/row_workers.h"

namespace {

using serial::Fail;
using serial::Read_Status;
using serial::Write_All;
using threads_peer::Collect_Status;

constexpr const char* kRefused_Output = "standard output refused a write";

// Hands out every row, then collects and writes every sum in row order.
int Hand_Out_And_Collect(threads_peer::Row_Workers& workers, const float* matrix,
                         const float* vector, int n) {
  for (int i = 0; i < n; ++i) {
    if (workers.Hand_Out(i, matrix + static_cast<long>(i) * n, vector, n) != Collect_Status::kOk) {
      return Fail({}, "no storage for a worker's copies");
    }
  }
  std::string line;
  for (int i = 0; i < n; ++i) {
    float sum = 0.0f;
    if (workers.Collect(i, sum) != Collect_Status::kOk) return Fail({}, "a dot product overflowed");
    line.clear();
    serial::Append_Result(line, sum);
    if (!Write_All(line)) return Fail({}, kRefused_Output);
  }
  workers.Join_All();
  return 0;
}

}  // namespace

int main() {
  serial::Textio_Reader reader;
  if (!Write_All(serial::kOrder_Prompt)) return Fail({}, kRefused_Output);
  int n = 0;
  if (!reader.Read_Order(n)) return Fail({}, "no order could be read");
  if (n > 0 && static_cast<long long>(n) * n * 4 > 2147483647) {
    return Fail({}, "the matrix of this order exceeds 2147483647 bytes");
  }
  const int order = n > 0 ? n : 0;
  const long elements = static_cast<long>(order) * order;
  const serial::Reals matrix = serial::Reserve_Reals(static_cast<std::size_t>(elements));
  const serial::Reals vector = serial::Reserve_Reals(static_cast<std::size_t>(order));
  // Declared after the storage: its destructor joins the threads before the storage goes.
  threads_peer::Row_Workers workers(order);
  if (!workers.Start()) return Fail({}, "a worker thread could not be created");

  if (!Write_All(serial::kMatrix_Prompt)) return Fail({}, kRefused_Output);
  Read_Status status = serial::Read_Reals(reader, matrix.get(), elements);
  if (status == Read_Status::kOk) {
    if (!Write_All(serial::kVector_Prompt)) return Fail({}, kRefused_Output);
    status = serial::Read_Reals(reader, vector.get(), order);
  }
  switch (status) {
    case Read_Status::kOk:
      return Hand_Out_And_Collect(workers, matrix.get(), vector.get(), order);
    case Read_Status::kMalformed:
      return Write_All(serial::kMalformed_Line) ? 0 : Fail({}, kRefused_Output);
    case Read_Status::kEnd:
      return Fail({}, "the input ended early");
    case Read_Status::kRefused:
      break;
  }
  return Fail({}, "standard input refused a read");
}
