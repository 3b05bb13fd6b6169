/*
 * Turns an error's code into the next integer: 41 gives 42.
 */
#include "errors/errors.h"

namespace errors {

int Describe(const Error& error) {
  return error.Code + 1;
}

}  // namespace errors
