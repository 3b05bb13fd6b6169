// The program kvoren: the program start-up around the main procedure KVOREN.
#include "kvoren/copy_heap.h"
#include "kvoren/kvoren.h"
#include "program/program.h"

int main() {
  kvoren::Tune_Heap_For_Copies();  // before any thread exists
  program::Run_Main_Procedure(&kvoren::KVOREN);
}
