// The largest accepted order, end to end: 23170 passes the size test, the block is reserved
// (2 GiB of matrix, untouched), 23,170 workers are created and activated, the matrix prompt is
// written, and the input that ends right after the order ends the run with the END_ERROR report.
// Run alone (RESOURCE_LOCK many_threads): the machine allows 32,768 threads in all.
#include <gtest/gtest.h>

#include <string>

#include "rendezvous/errors/errors.h"
#include "testing/child_process.h"

namespace kvoren {
namespace {

TEST(Kvoren_Scale, Largest_Order_Activates_Every_Worker) {
#ifdef KVOREN_SANITIZED
  // A sanitizer runtime adds mappings of its own to every thread, and 23,170 threads then pass
  // the kernel's limit on mappings: thread creation fails for reasons of the test build alone.
  GTEST_SKIP() << "23,170 threads do not fit beside a sanitizer runtime's per-thread mappings";
#endif
  for (auto kind : {test_support::Input_Kind::Regular_File, test_support::Input_Kind::Pipe}) {
    SCOPED_TRACE(kind == test_support::Input_Kind::Pipe ? "pipe" : "file");
    const test_support::Child_Result r = test_support::Run({KVOREN_PROGRAM}, "23170\n", kind);
    // The matrix prompt comes only after every worker has reported its activation.
    EXPECT_EQ(r.out, "zadej rad integer\r\nzadej realove prvky matice\r\n");
    EXPECT_TRUE(r.err.starts_with(
        "Program terminated by an exception propagated out of the main subprogram.\r\n"))
        << r.err;
    EXPECT_NE(r.err.find(std::string("Exception raised : ") +
                         rendezvous::errors::Full_Name(rendezvous::errors::Error_Kind::End_Error) +
                         "\r\n"),
              std::string::npos)
        << r.err;
    EXPECT_TRUE(r.exited);
    EXPECT_EQ(r.status, 0);
    RecordProperty(
        kind == test_support::Input_Kind::Pipe ? "peak_rss_kib_pipe" : "peak_rss_kib_file",
        std::to_string(r.max_rss_kib));
  }
}

}  // namespace
}  // namespace kvoren
