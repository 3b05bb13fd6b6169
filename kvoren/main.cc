// The program kvoren: the program start-up around the main procedure KVOREN.
#include "kvoren/kvoren.h"
#include "program/program.h"

int main() {
  program::Run_Main_Procedure(&kvoren::KVOREN);
}
