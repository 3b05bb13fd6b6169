/*
 * Keeps the throw out of line, apart from the inlined Narrow_Real.
 */
#include "kvoren/real_narrowing.h"

#include "errors/errors.h"

namespace kvoren {

void Raise_Narrowing_Error() {
  throw errors::Data_Error();
}

}  // namespace kvoren
