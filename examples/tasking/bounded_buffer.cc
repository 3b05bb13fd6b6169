// A bounded buffer whose storage belongs to a server task.
//
// The server BUFFER holds up to kCapacity characters. Its entries PUT and GET are accepted only
// while they can succeed: PUT while there is room, GET while there is an item (the guards), and
// the server ends by itself through the terminate alternative once its master has nothing left
// to do. A PRODUCER task puts the characters of a message; the program's main task gets them and
// writes the message. The producer outruns the consumer by at most kCapacity characters: a PUT on
// a full buffer waits at its guard until a GET has made room.
#include <cstdio>
#include <string_view>

#include <rendezvous/tasking.h>

namespace {

constexpr int kCapacity = 3;
constexpr std::string_view kMessage = "rendezvous, one character at a time";

struct Char_Params {
  char C;
};

struct BUFFER {
  static constexpr int Num_Entries = 2;
  using PUT = rendezvous::Tasking::Entry<1, Char_Params, BUFFER>;
  using GET = rendezvous::Tasking::Entry<2, Char_Params, BUFFER>;

  char Ring[kCapacity] = {};
  int Head = 0;   // the next item to get
  int Count = 0;  // the items held

  void Body() {
    for (;;) {
      // The guards are read once per pass, before the choice; Count changes only in the bodies.
      rendezvous::Tasking::Selective_Accept select(3);
      if (Count < kCapacity) select.Open<PUT>(0);
      if (Count > 0) select.Open<GET>(1);
      select.Or_Terminate();  // alternative 2: taking it ends the task, Wait() does not return
      switch (select.Wait()) {
        case 0:
          select.Body<PUT>([this](Char_Params& p) {
            Ring[(Head + Count) % kCapacity] = p.C;
            ++Count;
          });
          break;
        case 1:
          select.Body<GET>([this](Char_Params& p) {
            p.C = Ring[Head];
            Head = (Head + 1) % kCapacity;
            --Count;
          });
          break;
      }
    }
  }
};

struct PRODUCER {
  static constexpr int Num_Entries = 0;
  rendezvous::Tasking::Task_Ref<BUFFER> Buffer;  // the buffer, declared before this task

  explicit PRODUCER(rendezvous::Tasking::Task_Ref<BUFFER> buffer) : Buffer(buffer) {}
  void Body() {
    for (char c : kMessage) {
      Char_Params p{c};
      rendezvous::Tasking::Call<BUFFER::PUT>(Buffer, p);
    }
  }
};

void MAIN() {
  rendezvous::Tasking::Master_Scope master;  // first in the scope: the master of both tasks
  rendezvous::Tasking::Task<BUFFER> buffer(master, "MAIN.BUFFER");
  rendezvous::Tasking::Task<PRODUCER> producer(master, "MAIN.PRODUCER",
                                               rendezvous::Tasking::Task_Ref<BUFFER>(buffer));
  for (std::size_t i = 0; i < kMessage.size(); ++i) {
    Char_Params p{};
    rendezvous::Tasking::Call<BUFFER::GET>(buffer, p);
    std::putchar(p.C);
  }
  std::putchar('\n');
  // Leaving the scope waits for the producer (it has ended) and for the buffer, which is then
  // stopped at its terminate alternative.
}

}  // namespace

int main() {
  {
    rendezvous::Tasking::Environment_Task
        environment;  // this thread is the environment task meanwhile
    MAIN();
  }
  return std::fflush(stdout) == 0 ? 0 : 1;
}
