// Built with the flags of rendezvous-program.pc alone: a main procedure run as the programs run
// theirs.
#include <rendezvous/program/program.h>
#include <rendezvous/textio/put.h>

namespace {

void MAIN() {
  rendezvous::textio::Put_Line("program");
}

}  // namespace

int main() {
  rendezvous::program::Run_Main_Procedure(&MAIN);
}
