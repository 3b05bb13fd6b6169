/*
 * Prints one line, "43 42 TEXTIO.IO_ERRORS.DATA_ERROR", joined from the results of functions
 * defined in other units, under an environment task.
 */
#include <rendezvous/tasking.h>

#include <cstdio>
#include <string>

int Twice_By_Task(int x);
int Own_Code();
const char* Rendezvous_Name();
void Say(const char* text);

int main() {
  rendezvous::Tasking::Environment_Task environment;
  const std::string line = std::to_string(Twice_By_Task(21)) + " " + std::to_string(Own_Code()) +
                           " " + Rendezvous_Name();
  Say(line.c_str());
  return 0;
}
