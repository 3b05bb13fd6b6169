// The program kvoren: the console start-up around the main procedure KVOREN.
#include "kvoren/copy_heap.h"
#include "kvoren/kvoren.h"
#include "textio/program.h"

int main() {
  kvoren::Tune_Heap_For_Copies();  // before any thread exists
  textio::Run_Main_Procedure(&kvoren::KVOREN);
}
