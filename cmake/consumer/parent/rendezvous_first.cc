// The rendezvous headers first, then the parent's own: neither hides the other.
#include <rendezvous/errors/errors.h>
#include <rendezvous/textio/put.h>

#include "errors/errors.h"

int Own_Code() {
  return errors::Describe(errors::Error{41});
}

const char* Rendezvous_Name() {
  return rendezvous::errors::Full_Name(rendezvous::errors::Error_Kind::Data_Error);
}

void Say(const char* text) {
  rendezvous::textio::Put_Line(text);
}
