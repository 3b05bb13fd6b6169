// Built with the flags of rendezvous-textio.pc alone.
#include <rendezvous/textio/put.h>

int main() {
  rendezvous::textio::Put(42.0, 2, 5, 3);
  rendezvous::textio::New_Line();
  return 0;
}
