// Serial peer reading with std::cin: what a user writes first.
#include <iostream>

#include "bench/serial/serial_kvoren.h"

namespace {

class Stream_Reader {
 public:
  bool Read_Order(int& n) { return static_cast<bool>(std::cin >> n); }

  serial::Read_Status Read_Real(double& v) {
    std::cin >> std::ws;
    if (std::cin.eof()) return serial::Read_Status::kEnd;
    if (std::cin >> v) return serial::Read_Status::kOk;
    return serial::Read_Status::kMalformed;
  }
};

}  // namespace

int main() {
  Stream_Reader reader;
  return serial::Run(reader);
}
