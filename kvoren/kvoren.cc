#include "kvoren/kvoren.h"

#include <algorithm>
#include <cstdint>

#include "kvoren/copy_arena.h"
#include "kvoren/matice.h"
#include "kvoren/parcialni_soucin.h"
#include "kvoren/radkova_matice.h"
#include "kvoren/real_narrowing.h"
#include "rendezvous/errors/errors.h"
#include "rendezvous/tasking.h"
#include "rendezvous/textio/get.h"
#include "rendezvous/textio/put.h"

namespace kvoren {
namespace {

constexpr std::int64_t kBand_Bytes = 1 << 20;  // the matrix made resident ahead of the reading

// Reads one real element: the 64-bit value of the input, narrowed to 32 bits (DATA_ERROR beyond
// the 32-bit range).
float Get_Real() {
  double item;
  rendezvous::textio::Get(item);
  return Narrow_Real(item);
}

// Steps 4 to 9 of the block: read the matrix and the vector, hand out the rows, collect and write
// the results.
void Multiply(const MATICE& X, const RADKOVA_MATICE& U, const RADKOVA_MATICE& P,
              rendezvous::Tasking::Task_Array<PARCIALNI_SOUCIN>& PARALELNI_SOUCIN) {
  const std::int32_t RAD = X.Order();
  rendezvous::textio::Put_Line("zadej realove prvky matice");
  // The matrix is made resident a band of rows at a time, just ahead of the reading: cheaper
  // than a fault per page, and an input that ends early leaves at most one band touched unread.
  const std::int64_t row_bytes = std::max<std::int64_t>(1, std::int64_t{RAD} * 4);  // RAD may be 0
  const auto band = static_cast<std::int32_t>(std::max<std::int64_t>(1, kBand_Bytes / row_bytes));
  for (std::int32_t I = 1; I <= RAD; ++I) {
    if ((I - 1) % band == 0) X.Prepare_Rows(I, I + band - 1);
    const RADKOVA_MATICE row = X.Row(I);
    for (std::int32_t J = 1; J <= RAD; ++J) row[J] = Get_Real();
  }
  rendezvous::textio::Put_Line("zadej realove prvky vektoru");
  for (std::int32_t I = 1; I <= RAD; ++I) U[I] = Get_Real();

  // Both rounds call the workers in order, each worker asleep at its accept since long before:
  // each call announces the worker `reach` places further on, so that the layer can have it
  // awake when its call comes.
  const int reach = rendezvous::Tasking::Coming_Reach();
  const auto announce = [&](std::int32_t I) {
    if (reach > 0 && I - 1 + reach < PARALELNI_SOUCIN.size())
      rendezvous::Tasking::Coming(PARALELNI_SOUCIN[I - 1 + reach]);
  };
  for (std::int32_t I = 1; I <= RAD; ++I) {
    const RADKOVA_MATICE row = X.Row(I);
    VYSLANA_HODNOTA_Params hand_over{&row, &U};
    announce(I);
    rendezvous::Tasking::Call<PARCIALNI_SOUCIN::VYSLANA_HODNOTA>(PARALELNI_SOUCIN[I - 1],
                                                                 hand_over);
  }
  for (std::int32_t I = 1; I <= RAD; ++I) {
    PRIJATA_HODNOTA_Params result;
    announce(I);
    rendezvous::Tasking::Call<PARCIALNI_SOUCIN::PRIJATA_HODNOTA>(PARALELNI_SOUCIN[I - 1], result);
    P[I] = result.P;
    rendezvous::textio::Put(static_cast<double>(P[I]), 2, 5, 3);
    rendezvous::textio::New_Line();
  }
}

}  // namespace

void KVOREN() {
  rendezvous::textio::Put_Line("zadej rad integer");
  std::int32_t RAD;
  rendezvous::textio::Get(RAD);
  {
    Check_Block_Size(RAD);
    // The workers' copies, a row and the vector for each, from storage of the block's own. It is
    // declared before the master so that it ends after it: the master's end waits for every
    // worker, and the workers' copies live as long as the workers.
    const std::int64_t order = std::max<std::int32_t>(RAD, 0);
    Copy_Arena copies(Copy_Arena::Bytes_For(2 * order, order));
    rendezvous::Tasking::Master_Scope master;
    MATICE X(RAD);  // its elements are set by the reading
    const auto u_elements = Reserve_Reals(X.Order());
    const auto p_elements = Reserve_Reals(X.Order());
    const RADKOVA_MATICE U(1, X.Order(), u_elements.get());
    const RADKOVA_MATICE P(1, X.Order(), p_elements.get());
    // Created in index order, each taking its copies from `copies`, and activated together;
    // returns once all have reported.
    rendezvous::Tasking::Task_Array<PARCIALNI_SOUCIN> PARALELNI_SOUCIN(
        master, RAD, PARCIALNI_SOUCIN::kImage_Name, copies);
    try {
      Multiply(X, U, P, PARALELNI_SOUCIN);
    } catch (const rendezvous::errors::Data_Error&) {
      rendezvous::textio::Put_Line("VADNY TYP");
      // No worker has been called: each waits at VYSLANA_HODNOTA for a call that will not come.
      master.Stop_Waiting_Dependents();
    }
  }  // waits until every worker has terminated
}

}  // namespace kvoren
