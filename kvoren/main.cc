// The program kvoren: the program start-up around the main procedure KVOREN.
#include "kvoren/kvoren.h"
#include "rendezvous/program/program.h"

int main() {
  rendezvous::program::Run_Main_Procedure(&kvoren::KVOREN);
}
