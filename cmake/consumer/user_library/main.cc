/*
 * Prints 42, the double of 21 as User_Twice computes it.
 */
#include <cstdio>

int User_Twice(int x);

int main() {
  std::printf("%d\n", User_Twice(21));
  return 0;
}
