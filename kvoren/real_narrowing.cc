/*
 * Keeps the throw for rejected values out of the inlined Narrow_Real.
 */
#include "kvoren/real_narrowing.h"

#include "rendezvous/errors/errors.h"

namespace kvoren {

void Raise_Narrowing_Error() {
  throw rendezvous::errors::Data_Error();
}

}  // namespace kvoren
