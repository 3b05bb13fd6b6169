#include "kvoren/parcialni_soucin.h"

#include "kvoren/copy_heap.h"
#include "kvoren/partial_sum.h"

namespace kvoren {

void PARCIALNI_SOUCIN::Body() {
  Tasking::Accept<VYSLANA_HODNOTA>([this](VYSLANA_HODNOTA_Params& p) {
    VEKTOR_1 = POINTER::New_Copy(*p.V_1);
    VEKTOR_2 = POINTER::New_Copy(*p.V_2);
  });
  // The caller has resumed; from here on this thread works alone. The copies of the workers
  // called next are placed just beyond these: their pages are made resident now, here, so that
  // those rendezvous, which hold their caller, do not wait on page faults.
  Prepare_Heap_Ahead(*VEKTOR_1, *VEKTOR_2);
  SOUCIN = Dot_Product(*VEKTOR_1, *VEKTOR_2);
  Tasking::Accept<PRIJATA_HODNOTA>([this](PRIJATA_HODNOTA_Params& p) { p.P = SOUCIN; });
}

}  // namespace kvoren
