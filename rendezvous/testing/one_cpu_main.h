// The main function of a tasking suite that also runs with the whole process bound to one CPU:
// `--one-cpu` binds the process to the first CPU it may use before any test (and so before any
// task exists, so that every task's thread inherits the binding, and before the layer first reads
// the affinity mask). Include it in one test file and call it from main:
//
//   int main(int argc, char** argv) { return rendezvous::tasking_testing::Run_All_Tests(argc,
//   argv); }
#ifndef RENDEZVOUS_TESTING_ONE_CPU_MAIN_H_
#define RENDEZVOUS_TESTING_ONE_CPU_MAIN_H_

#include <gtest/gtest.h>
#include <sched.h>

#include <cstdio>
#include <cstring>

namespace rendezvous::tasking_testing {

// Binds the process to the first CPU of its affinity mask; false when that cannot be done.
inline bool Bind_To_One_Cpu() {
  cpu_set_t set;
  if (sched_getaffinity(0, sizeof set, &set) != 0) return false;
  for (int cpu = 0; cpu < CPU_SETSIZE; ++cpu) {
    if (!CPU_ISSET(cpu, &set)) continue;
    CPU_ZERO(&set);
    CPU_SET(cpu, &set);
    return sched_setaffinity(0, sizeof set, &set) == 0;
  }
  return false;
}

// Runs the suite's tests, first bound to one CPU when `--one-cpu` is among the arguments.
inline int Run_All_Tests(int argc, char** argv) {
  ::testing::InitGoogleTest(&argc, argv);
  for (int i = 1; i < argc; ++i) {
    if (std::strcmp(argv[i], "--one-cpu") == 0 && !Bind_To_One_Cpu()) {
      std::fprintf(stderr, "%s: cannot bind to one CPU\n", argv[0]);
      return 1;
    }
  }
  return RUN_ALL_TESTS();
}

}  // namespace rendezvous::tasking_testing

#endif  // RENDEZVOUS_TESTING_ONE_CPU_MAIN_H_
