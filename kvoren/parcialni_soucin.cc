#include "kvoren/parcialni_soucin.h"

#include "kvoren/partial_sum.h"

namespace kvoren {
void PARCIALNI_SOUCIN::Body() {
  rendezvous::Tasking::Accept<VYSLANA_HODNOTA>([this](VYSLANA_HODNOTA_Params& p) {
    VEKTOR_1 = POINTER::New_Copy(*p.V_1, copies_->Take(p.V_1->Length()));
    VEKTOR_2 = POINTER::New_Copy(*p.V_2, copies_->Take(p.V_2->Length()));
  });
  // The caller has resumed; from here on this thread works alone. The next workers' copies are
  // taken just beyond these: their pages are made resident now, here, so that those rendezvous,
  // which hold their caller, do not wait on page faults.
  copies_->Keep_Resident_Ahead(Copy_Arena::Bytes_For(1, VEKTOR_1->Length()) +
                               Copy_Arena::Bytes_For(1, VEKTOR_2->Length()));
  SOUCIN = Dot_Product(*VEKTOR_1, *VEKTOR_2);
  rendezvous::Tasking::Accept<PRIJATA_HODNOTA>([this](PRIJATA_HODNOTA_Params& p) { p.P = SOUCIN; });
}

}  // namespace kvoren
