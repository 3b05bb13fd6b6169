// PARCIALNI_SOUCIN, the task type of the product program's workers: one dot product per worker.
//
// A worker serves exactly one pair of vectors. Its body:
//   1. reports its activation (done by the tasking layer's task code);
//   2. accepts VYSLANA_HODNOTA: copies V_1, then V_2, each with its bounds, into copies of its
//      own (VEKTOR_1, VEKTOR_2) in storage taken from its copy arena; the caller is held until
//      both copies are complete;
//   3. sums on its own thread, the caller running on: SOUCIN := +0.0, then for I in the bounds of
//      VEKTOR_1, ascending, SOUCIN := SOUCIN + VEKTOR_1(I) x VEKTOR_2(I) (partial_sum.h). Before
//      the sum it keeps the arena's storage ahead of the taken end resident for the next
//      workers' copies (Copy_Arena::Keep_Resident_Ahead): no effect on any value, only on when
//      pages fault in;
//   4. accepts PRIJATA_HODNOTA: the caller's P receives SOUCIN;
//   5. ends.
// The entries are declared in this order: PRIJATA_HODNOTA is entry 1, VYSLANA_HODNOTA entry 2.
//
// Storage: the arena a worker takes its copies from is given when the worker is made (the
// constructor argument; for the workers of a Task_Array, the argument the array passes to each).
// The arena must outlive the worker: the copies live as long as the worker.
//
// Errors: the worker handles none. STORAGE_ERROR while a copy is made (the arena has too little
// left, or no mapping) leaves the accept body, so it is raised both in the caller of
// VYSLANA_HODNOTA and in the worker, which ends.
// CONSTRAINT_ERROR in the sum (an index of VEKTOR_1 that VEKTOR_2 lacks, an overflow) is the
// worker's alone: it ends without accepting PRIJATA_HODNOTA, whose callers then get TASKING_ERROR.
// A worker stopped by its master while it waits at an accept
// (Master_Scope::Stop_Waiting_Dependents) ends there without running another statement.
//
// Data between the tasks: the caller's vectors are read only during the first rendezvous (passed
// by reference in the parameter block) and the caller's P written only during the second; between
// the two the worker touches only its own copies and SOUCIN. No lock.
//
// Usage (one worker; the program declares an array of them, each given the same arena):
//   Copy_Arena copies(Copy_Arena::Bytes_For(2, n));  // declared first: it outlives the worker
//   rendezvous::Tasking::Master_Scope master;
//   rendezvous::Tasking::Task<PARCIALNI_SOUCIN> worker(master, PARCIALNI_SOUCIN::kImage_Name,
//   copies); VYSLANA_HODNOTA_Params in{&v_1, &v_2};
//   rendezvous::Tasking::Call<PARCIALNI_SOUCIN::VYSLANA_HODNOTA>(worker, in);   // returns after
//   the copies PRIJATA_HODNOTA_Params out;
//   rendezvous::Tasking::Call<PARCIALNI_SOUCIN::PRIJATA_HODNOTA>(worker, out);  // out.P is the dot
//   product
#ifndef KVOREN_PARCIALNI_SOUCIN_H_
#define KVOREN_PARCIALNI_SOUCIN_H_

#include "kvoren/copy_arena.h"
#include "kvoren/radkova_matice.h"
#include "rendezvous/tasking.h"

namespace kvoren {

// Entry PRIJATA_HODNOTA: P, out.
struct PRIJATA_HODNOTA_Params {
  float P = 0.0f;
};

// Entry VYSLANA_HODNOTA: V_1, then V_2, in, by reference; read only while the rendezvous lasts.
struct VYSLANA_HODNOTA_Params {
  const RADKOVA_MATICE* V_1;
  const RADKOVA_MATICE* V_2;
};

class PARCIALNI_SOUCIN {
 public:
  static constexpr int Num_Entries = 2;
  using PRIJATA_HODNOTA = rendezvous::Tasking::Entry<1, PRIJATA_HODNOTA_Params, PARCIALNI_SOUCIN>;
  using VYSLANA_HODNOTA = rendezvous::Tasking::Entry<2, VYSLANA_HODNOTA_Params, PARCIALNI_SOUCIN>;

  // The full name every worker is created with.
  static constexpr const char* kImage_Name = "KVOREN.PARCIALNI_SOUCIN";

  // A worker whose copies come from `copies`.
  explicit PARCIALNI_SOUCIN(Copy_Arena& copies) noexcept : copies_(&copies) {}

  // Runs on the worker's own thread (see the top of this header).
  void Body();

 private:
  Copy_Arena* copies_;  // where VEKTOR_1 and VEKTOR_2 take their storage
  POINTER VEKTOR_1;     // the copy of V_1; null until the first rendezvous
  POINTER VEKTOR_2;     // the copy of V_2; null until the first rendezvous
  float SOUCIN = 0.0f;
};

}  // namespace kvoren

#endif  // KVOREN_PARCIALNI_SOUCIN_H_
