// Built with the flags of rendezvous-errors.pc alone.
#include <rendezvous/errors/errors.h>

#include <cstdio>

int main() {
  try {
    throw rendezvous::errors::Constraint_Error();
  } catch (const rendezvous::errors::Error& error) {
    std::printf("%s\n", error.Full_Name());
  }
  return 0;
}
