// The worker task: its two rendezvous, the sum on its own thread, and how it ends on each error.
// The test's main thread is the environment task.
#include "kvoren/parcialni_soucin.h"

#include <gtest/gtest.h>

#include <bit>
#include <cstdint>
#include <optional>
#include <random>
#include <span>
#include <vector>

#include "kvoren/copy_arena.h"
#include "kvoren/partial_sum.h"
#include "rendezvous/errors/errors.h"
#include "rendezvous/tasking.h"
#include "rendezvous/tasking_interface.h"

namespace kvoren {
namespace {

class Environment_Task : public ::testing::Environment {
 public:
  void SetUp() override { rendezvous::Tasking_Interface::Init_Environment_TCB(); }
  void TearDown() override { rendezvous::Tasking_Interface::Finalize_Default_Master(); }
};
const auto* const kEnvironment = ::testing::AddGlobalTestEnvironment(new Environment_Task);

using SEND = PARCIALNI_SOUCIN::VYSLANA_HODNOTA;
using RECEIVE = PARCIALNI_SOUCIN::PRIJATA_HODNOTA;

RADKOVA_MATICE View(std::int32_t first, std::vector<float>& elements) {
  return RADKOVA_MATICE(first, static_cast<std::int32_t>(first + std::ssize(elements) - 1),
                        elements.data());
}

// One worker through both rendezvous in its own scope: the result, or the error kind that the
// calls raised (the first call's, else the second's).
struct Outcome {
  std::optional<float> p;
  std::optional<rendezvous::errors::Error_Kind> send_error, receive_error;
};

Outcome Run_Worker(const RADKOVA_MATICE& v_1, const RADKOVA_MATICE& v_2) {
  Outcome outcome;
  Copy_Arena copies(Copy_Arena::Bytes_For(1, v_1.Length()) +
                    Copy_Arena::Bytes_For(1, v_2.Length()));
  rendezvous::Tasking::Master_Scope master;
  rendezvous::Tasking::Task<PARCIALNI_SOUCIN> worker(master, PARCIALNI_SOUCIN::kImage_Name, copies);
  try {
    VYSLANA_HODNOTA_Params in{&v_1, &v_2};
    rendezvous::Tasking::Call<SEND>(worker, in);
  } catch (const rendezvous::errors::Error& e) {
    outcome.send_error = e.Kind();
  }
  try {
    PRIJATA_HODNOTA_Params out;
    rendezvous::Tasking::Call<RECEIVE>(worker, out);
    outcome.p = out.P;
  } catch (const rendezvous::errors::Error& e) {
    outcome.receive_error = e.Kind();
  }
  return outcome;
}

struct Worker_Case {
  const char* name;
  std::int32_t first_1;
  std::vector<float> v_1;
  std::int32_t first_2;
  std::vector<float> v_2;
  std::optional<float> want;  // nullopt: the worker ends, PRIJATA_HODNOTA raises TASKING_ERROR
};

const Worker_Case kWorker_Cases[] = {
    {"both 1 .. 2", 1, {1.0f, 2.0f}, 1, {3.0f, 4.0f}, 11.0f},
    {"empty v_1", 1, {}, 1, {3.0f, 4.0f}, 0.0f},
    {"v_2 longer", 1, {1.0f, 2.0f}, 1, {3.0f, 4.0f, 5.0f}, 11.0f},
    {"rounded every step", 1, {1.0e8f, 1.0f, -1.0e8f}, 1, {1.0f, 1.0f, 1.0f}, 0.0f},
    {"exact product", 1, {-1.0f, 0x1.000002p0f}, 1, {1.0f, 0x1.000004p0f}, 0x1.800002p-22f},
    {"v_1 1 .. 3, v_2 1 .. 2", 1, {1.0f, 2.0f, 3.0f}, 1, {3.0f, 4.0f}, std::nullopt},
    {"v_1 1 .. 2, v_2 2 .. 3", 1, {1.0f, 2.0f}, 2, {3.0f, 4.0f}, std::nullopt},
    {"overflow", 1, {1.0e20f}, 1, {1.0e20f}, std::nullopt},
};

TEST(PARCIALNI_SOUCIN, Delivers_The_Dot_Product_Or_Ends_Without_Delivering) {
  for (Worker_Case c : kWorker_Cases) {
    SCOPED_TRACE(c.name);
    const Outcome outcome = Run_Worker(View(c.first_1, c.v_1), View(c.first_2, c.v_2));
    EXPECT_FALSE(outcome.send_error.has_value());
    if (c.want) {
      ASSERT_TRUE(outcome.p.has_value());
      EXPECT_EQ(std::bit_cast<std::uint32_t>(*outcome.p), std::bit_cast<std::uint32_t>(*c.want));
    } else {
      EXPECT_FALSE(outcome.p.has_value());
      EXPECT_EQ(outcome.receive_error, rendezvous::errors::Error_Kind::Tasking_Error);
    }
  }
}

// The worker keeps copies: the caller's vectors may change as soon as the first call returns.
TEST(PARCIALNI_SOUCIN, Works_On_Its_Own_Copies) {
  std::vector<float> v_1 = {1.0f, 2.0f}, v_2 = {3.0f, 4.0f};
  Copy_Arena copies(4096);
  rendezvous::Tasking::Master_Scope master;
  rendezvous::Tasking::Task<PARCIALNI_SOUCIN> worker(master, PARCIALNI_SOUCIN::kImage_Name, copies);
  const RADKOVA_MATICE a = View(1, v_1), b = View(1, v_2);
  VYSLANA_HODNOTA_Params in{&a, &b};
  rendezvous::Tasking::Call<SEND>(worker, in);
  v_1.assign({100.0f, 100.0f});
  v_2.assign({-7.0f, 9.0f});
  PRIJATA_HODNOTA_Params out;
  rendezvous::Tasking::Call<RECEIVE>(worker, out);
  EXPECT_EQ(out.P, 11.0f);
}

// Each entry is accepted once: any further call finds the worker ended.
TEST(PARCIALNI_SOUCIN, Serves_One_Pair_Only) {
  std::vector<float> v = {2.0f};
  const RADKOVA_MATICE a = View(1, v);
  Copy_Arena copies(4096);
  rendezvous::Tasking::Master_Scope master;
  rendezvous::Tasking::Task<PARCIALNI_SOUCIN> worker(master, PARCIALNI_SOUCIN::kImage_Name, copies);
  VYSLANA_HODNOTA_Params in{&a, &a};
  rendezvous::Tasking::Call<SEND>(worker, in);
  PRIJATA_HODNOTA_Params out;
  rendezvous::Tasking::Call<RECEIVE>(worker, out);
  EXPECT_EQ(out.P, 4.0f);
  EXPECT_THROW(rendezvous::Tasking::Call<SEND>(worker, in), rendezvous::errors::Tasking_Error);
  EXPECT_THROW(rendezvous::Tasking::Call<RECEIVE>(worker, out), rendezvous::errors::Tasking_Error);
}

// No storage for a copy: STORAGE_ERROR in the caller of VYSLANA_HODNOTA, and the worker, which
// raised it too, has ended without accepting PRIJATA_HODNOTA. The arena of one page holds the
// small vector (2 reals) but not the large one (4096 reals); an arena whose mapping the system
// refuses, and a worker made without an arena, hold neither.
TEST(PARCIALNI_SOUCIN, Storage_Error_In_A_Copy_Reaches_Both_Sides) {
  std::vector<float> small = {1.0f, 2.0f}, large(4096, 1.0f);
  const RADKOVA_MATICE v_small = View(1, small), v_large = View(1, large);
  struct Case {
    const char* name;
    std::size_t arena_bytes;
    const RADKOVA_MATICE* v_1;
    const RADKOVA_MATICE* v_2;
  };
  const Case cases[] = {
      {"copy of V_1 fails", 4096, &v_large, &v_small},
      {"copy of V_2 fails", 4096, &v_small, &v_large},
      {"refused mapping", std::size_t{1} << 62, &v_small, &v_small},
      {"empty arena", 0, &v_small, &v_small},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Copy_Arena copies(c.arena_bytes);
    rendezvous::Tasking::Master_Scope master;
    rendezvous::Tasking::Task<PARCIALNI_SOUCIN> worker(master, PARCIALNI_SOUCIN::kImage_Name,
                                                       copies);
    VYSLANA_HODNOTA_Params in{c.v_1, c.v_2};
    EXPECT_THROW(rendezvous::Tasking::Call<SEND>(worker, in), rendezvous::errors::Storage_Error);
    PRIJATA_HODNOTA_Params out;
    EXPECT_THROW(rendezvous::Tasking::Call<RECEIVE>(worker, out),
                 rendezvous::errors::Tasking_Error);
  }
}

// Stopped at its first accept, a worker ends without touching anything: the scope can be left.
TEST(PARCIALNI_SOUCIN, Stopped_Workers_End_At_Their_First_Accept) {
  std::vector<rendezvous::Tasking::Task_Obj_Header>
      objects;  // copies stay valid after the master completes
  {
    Copy_Arena copies(0);
    rendezvous::Tasking::Master_Scope master;
    rendezvous::Tasking::Task_Array<PARCIALNI_SOUCIN> workers(
        master, 16, PARCIALNI_SOUCIN::kImage_Name, copies);
    ASSERT_EQ(workers.size(), 16);
    for (int i = 0; i < workers.size(); ++i) objects.push_back(workers[i]);
    master.Stop_Waiting_Dependents();
    std::vector<float> v = {1.0f};
    const RADKOVA_MATICE a = View(1, v);
    VYSLANA_HODNOTA_Params in{&a, &a};
    EXPECT_THROW(rendezvous::Tasking::Call<SEND>(workers[3], in),
                 rendezvous::errors::Tasking_Error);
  }  // returns: every worker has ended
  for (const rendezvous::Tasking::Task_Obj_Header& object : objects) {
    EXPECT_TRUE(rendezvous::Tasking_Interface::Is_Terminated(&object));
  }
}

// A matrix worth of workers, as the program uses them: rows handed out in order while earlier
// workers already sum, results collected in row order.
TEST(PARCIALNI_SOUCIN, Many_Workers_Sum_Their_Rows_In_Parallel) {
  constexpr int kRad = 64;
  std::mt19937 rng(99);
  std::uniform_real_distribution<float> element(-10.0f, 10.0f);
  std::vector<float> x(kRad * kRad), u(kRad);
  for (float& e : x) e = element(rng);
  for (float& e : u) e = element(rng);
  const RADKOVA_MATICE vector = View(1, u);

  Copy_Arena copies(Copy_Arena::Bytes_For(2 * kRad + 1, kRad));
  rendezvous::Tasking::Master_Scope master;
  rendezvous::Tasking::Task_Array<PARCIALNI_SOUCIN> workers(master, kRad,
                                                            PARCIALNI_SOUCIN::kImage_Name, copies);
  for (int i = 0; i < kRad; ++i) {
    const RADKOVA_MATICE row(1, kRad, &x[i * kRad]);
    VYSLANA_HODNOTA_Params in{&row, &vector};
    rendezvous::Tasking::Call<SEND>(workers[i], in);
  }
  for (int i = 0; i < kRad; ++i) {
    SCOPED_TRACE(i);
    PRIJATA_HODNOTA_Params out;
    rendezvous::Tasking::Call<RECEIVE>(workers[i], out);
    EXPECT_EQ(out.P, Dot_Product(RADKOVA_MATICE(1, kRad, &x[i * kRad]), vector));
  }
  // The workers took their copies, two each, from the arena given to the array: what is left
  // starts right after them.
  const std::span<float> next = copies.Take(kRad);
  EXPECT_EQ(reinterpret_cast<const unsigned char*>(next.data()) - copies.Data(),
            static_cast<std::ptrdiff_t>(Copy_Arena::Bytes_For(2 * kRad, kRad)));
}

// Each array's workers take from the arena given to that array, and from no other. Each
// worker's arena is seen by what its one copy took.
TEST(PARCIALNI_SOUCIN, Workers_Of_An_Array_Take_From_The_Arena_It_Was_Given) {
  std::vector<float> v = {2.0f, 3.0f};
  const RADKOVA_MATICE a = View(1, v);
  Copy_Arena first(4096), second(4096);
  rendezvous::Tasking::Master_Scope master;
  rendezvous::Tasking::Task_Array<PARCIALNI_SOUCIN> of_first(master, 1,
                                                             PARCIALNI_SOUCIN::kImage_Name, first);
  rendezvous::Tasking::Task_Array<PARCIALNI_SOUCIN> of_second(
      master, 1, PARCIALNI_SOUCIN::kImage_Name, second);
  VYSLANA_HODNOTA_Params in{&a, &a};
  rendezvous::Tasking::Call<SEND>(of_first[0], in);
  EXPECT_EQ(reinterpret_cast<const unsigned char*>(first.Take(1).data()) - first.Data(),
            static_cast<std::ptrdiff_t>(Copy_Arena::Bytes_For(2, 2)));
  EXPECT_EQ(second.Take(1).data(), reinterpret_cast<const float*>(second.Data()));  // untouched
  rendezvous::Tasking::Call<SEND>(of_second[0], in);
  EXPECT_EQ(reinterpret_cast<const unsigned char*>(second.Take(1).data()) - second.Data(),
            static_cast<std::ptrdiff_t>(Copy_Arena::Bytes_For(1, 1) + Copy_Arena::Bytes_For(2, 2)));
  for (rendezvous::Tasking::Task_Ref<PARCIALNI_SOUCIN> w : {of_first[0], of_second[0]}) {
    PRIJATA_HODNOTA_Params out;
    rendezvous::Tasking::Call<RECEIVE>(w, out);
    EXPECT_EQ(out.P, 13.0f);
  }
}

}  // namespace
}  // namespace kvoren
