// KVOREN, the main procedure of the matrix-vector product program.
//
// It prompts for and reads the order RAD; enters a block that tests the size limits, maps the
// arena of the workers' copies (copy_arena.h; it outlives every worker), reserves the matrix X,
// the vector U and the results P, and creates and activates one PARCIALNI_SOUCIN worker per row;
// prompts for and reads the matrix row by row and the vector (each real read as a 64-bit value and
// narrowed to 32 bits); hands row I and U to worker I by reference; collects the results in row
// order and writes each as a real with Fore 2, Aft 5, Exp 3 and a line end; leaves the block once
// every worker has terminated.
//
// Its one handler takes DATA_ERROR from the activation of the workers to the last result (in
// practice a malformed or out-of-range matrix or vector element): it writes "VADNY TYP", stops the
// workers still waiting at their first accept, and the block ends normally. Every other error
// (a malformed or missing order, END_ERROR, the size test's CONSTRAINT_ERROR, STORAGE_ERROR,
// TASKING_ERROR from a worker ended by an overflow) leaves KVOREN unhandled, which the program's
// start-up turns into the report without waiting for any worker.
//
// Runs on the environment task, inside rendezvous::textio::Run_Main_Procedure; the only user of the
// console.
#ifndef KVOREN_KVOREN_H_
#define KVOREN_KVOREN_H_

namespace kvoren {

void KVOREN();

}  // namespace kvoren

#endif  // KVOREN_KVOREN_H_
