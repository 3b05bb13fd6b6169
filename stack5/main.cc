// The program `main`: the bounded stack instantiated over integers and characters, a fixed
// sequence of pushes and pops, and the two characters popped written to standard output (AB,
// with no line terminator).
#include <cstdint>

#include "rendezvous/program/program.h"
#include "rendezvous/tasking.h"
#include "rendezvous/textio/put.h"
#include "stack5/stack.h"

namespace {

void MAIN() {
  rendezvous::Tasking::Master_Scope master;  // the master of both servers
  stack5::STACK<std::int32_t, 20> STACKI(master, "MAIN.STACKI");
  stack5::STACK<char, 100> STACKC(master, "MAIN.STACKC");
  char C = 'A';
  char D = 'A';

  STACKC.VLOZ('B');
  STACKC.VLOZ(D);
  STACKI.VLOZ(22);
  STACKC.UBER(C);
  rendezvous::textio::Put(C);
  STACKC.UBER(D);
  rendezvous::textio::Put(D);
  // Leaving the scope waits until both servers have ended at their terminate alternatives:
  // STACKI still holding 22, STACKC empty.
}

}  // namespace

int main() {
  rendezvous::program::Run_Main_Procedure(&MAIN, {.Pad_Frame_Header = true});
}
