// The program kvoren: the console start-up around the main procedure KVOREN.
#include "kvoren/kvoren.h"
#include "textio/program.h"

int main() {
  textio::Run_Main_Procedure(&kvoren::KVOREN);
}
