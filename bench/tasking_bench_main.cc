// The main of the tasking benchmarks: their cases run on the main thread, which must be the
// environment task, so it becomes one before the first case and completes the default master
// after the last.
#include <benchmark/benchmark.h>

#include "rendezvous/tasking_interface.h"

int main(int argc, char** argv) {
  rendezvous::Tasking_Interface::Init_Environment_TCB();
  benchmark::Initialize(&argc, argv);
  if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  rendezvous::Tasking_Interface::Finalize_Default_Master();
  return 0;
}
