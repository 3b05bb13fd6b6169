// Row_Road: the road shared by the hand-written peers of the matrix program (the threads peer and
// the floor programs): write the order prompt and read the order; reserve the matrix and the
// vector; make and start the workers, one per row, before the matrix prompt; read the matrix and
// the vector; then hand the rows out and collect the sums as the caller's `finish` does.
// Failures are reported as the serial peers report them (serial_kvoren.h): "VADNY TYP" and status
// 0 for a malformed or out-of-range real, a message on standard error and status 1 for the rest.
#ifndef BENCH_THREADS_PEER_ROW_ROAD_H_
#define BENCH_THREADS_PEER_ROW_ROAD_H_

#include <cstddef>
#include <string>

#include "bench/serial/serial_kvoren.h"
#include "bench/serial/textio_reader.h"

namespace threads_peer {

inline constexpr const char* kRefused_Output = "standard output refused a write";

// The last step of every road: the sums in row order, each written as the serial peers write it
// once it is there. collect(i, sum) gives worker i's sum and returns false when its dot product
// overflowed. Returns the exit status.
template <class Collect>
int Write_Sums_In_Row_Order(int n, Collect collect) {
  std::string line;
  for (int i = 0; i < n; ++i) {
    float sum = 0.0f;
    if (!collect(i, sum)) return serial::Fail({}, "a dot product overflowed");
    line.clear();
    serial::Append_Result(line, sum);
    if (!serial::Write_All(line)) return serial::Fail({}, kRefused_Output);
  }
  return 0;
}

// make_workers(order) returns the workers (a type with `bool Start()`, made in place, so it need
// not be movable); finish(workers, matrix, vector, order) returns the exit status. The workers
// are made after the storage, so their destructor (which joins them) runs before it goes.
template <class Make_Workers, class Finish>
int Run_Row_Road(Make_Workers make_workers, Finish finish) {
  using serial::Fail;
  using serial::Read_Status;
  using serial::Write_All;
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
  auto workers = make_workers(order);
  if (!workers.Start()) return Fail({}, "a worker thread could not be created");

  if (!Write_All(serial::kMatrix_Prompt)) return Fail({}, kRefused_Output);
  Read_Status status = serial::Read_Reals(reader, matrix.get(), elements);
  if (status == Read_Status::kOk) {
    if (!Write_All(serial::kVector_Prompt)) return Fail({}, kRefused_Output);
    status = serial::Read_Reals(reader, vector.get(), order);
  }
  switch (status) {
    case Read_Status::kOk:
      return finish(workers, matrix.get(), vector.get(), order);
    case Read_Status::kMalformed:
      return Write_All(serial::kMalformed_Line) ? 0 : Fail({}, kRefused_Output);
    case Read_Status::kEnd:
      return Fail({}, "the input ended early");
    case Read_Status::kRefused:
      break;
  }
  return Fail({}, "standard input refused a read");
}

}  // namespace threads_peer

#endif  // BENCH_THREADS_PEER_ROW_ROAD_H_
