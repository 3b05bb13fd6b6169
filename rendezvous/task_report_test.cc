// Task names on threads and the task report: the cut of a name to a thread name, the names the
// threads of tasks and array elements carry, and the report of tasks put in known states by
// rendezvous (a caller queued, a caller in rendezvous, a server at a selective accept, a master
// waiting for its dependents, a terminated task).
#include <gtest/gtest.h>
#include <pthread.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <functional>
#include <mutex>
#include <set>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "rendezvous/internal/thread_names.h"
#include "rendezvous/task_report.h"
#include "rendezvous/tasking.h"
#include "rendezvous/testing/tasking_test_support.h"

namespace {

using rendezvous::Tasking::Accept;
using rendezvous::Tasking::Call;
using rendezvous::Tasking::Master_Scope;
using rendezvous::Tasking::Task;
using rendezvous::Tasking::Task_Array;
using rendezvous::tasking_testing::Await_Master_Waiting;
using rendezvous::tasking_testing::Await_Queued;
using rendezvous::tasking_testing::E1;
using rendezvous::tasking_testing::E2;
using rendezvous::tasking_testing::E3;
using rendezvous::tasking_testing::Fn_Task;

// ---- The cut of a name ----

TEST(ThreadNameCut, KeepsTheEndOfTheNameAndTheIndexWithinFifteenBytes) {
  struct Case {
    const char* name;
    int index;
    const char* cut;
  };
  const Case cases[] = {
      {"KVOREN.PARCIALNI_SOUCIN", 812, "SOUCIN(812)"},          // leading word dropped
      {"KVOREN.PARCIALNI_SOUCIN", -1, "SOUCIN"},                // 16 bytes: one word dropped
      {"KVOREN.SERVER", -1, "SERVER"},                          // last dotted component
      {"SERVER", 3, "SERVER(3)"},                               // no dot
      {"A.B.C.WORKER_POOL", 12, "WORKER_POOL(12)"},             // 15 bytes: fits whole
      {"A.B.C.WORKER_POOL", 123, "POOL(123)"},                  // 16: the first word goes
      {"FIFTEEN_BYTES_X", -1, "FIFTEEN_BYTES_X"},               // exactly 15 bytes
      {"ABCDEFGHIJKLMNOPQRST", -1, "FGHIJKLMNOPQRST"},          // one long word: its last bytes
      {"ABCDEFGHIJKLMNOPQRST", 2147483647, "RST(2147483647)"},  // the largest index, whole
      {"X.TRAILING_", 1, "TRAILING_(1)"},                       // a trailing '_' is kept
      {"ENDS_WITH_DOT.", -1, "task"},
      {"", 5, "task(5)"},
      {nullptr, -1, "task"},
  };
  for (const Case& c : cases) {
    char out[rendezvous::Thread_Names::kMax_Thread_Name + 1];
    rendezvous::Thread_Names::Cut_Name(c.name, c.index, out);
    EXPECT_STREQ(out, c.cut) << (c.name != nullptr ? c.name : "(null)") << " " << c.index;
    EXPECT_LE(std::string(out).size(), rendezvous::Thread_Names::kMax_Thread_Name);
  }
}

// ---- Names on threads ----

std::string This_Thread_Name() {
  char name[64] = {};
  if (pthread_getname_np(pthread_self(), name, sizeof name) != 0) return "(error)";
  return name;
}

TEST(ThreadNames, ATaskAndALongDottedNameAreReadBack) {
  std::string short_name, long_name;
  {
    Master_Scope master;
    Task<Fn_Task> a(master, "NAMES.SERVER", [&short_name] { short_name = This_Thread_Name(); });
    Task<Fn_Task> b(master, "KVOREN.MATICE.PARCIALNI_SOUCIN",
                    [&long_name] { long_name = This_Thread_Name(); });
  }  // the master waits for both: their writes come before
  EXPECT_EQ(short_name, "SERVER");
  EXPECT_EQ(long_name, "SOUCIN");
}

struct Named_Element {
  static constexpr int Num_Entries = 0;
  std::string* Out;
  void Body() { *Out = This_Thread_Name(); }
};

TEST(ThreadNames, ArrayElementsCarryTheirIndex) {
  std::vector<std::string> names(12);
  {
    Master_Scope master;
    Task_Array<Named_Element> elements(master, 12, "KVOREN.PARCIALNI_SOUCIN",
                                       rendezvous::Tasking::Made_By([&names](int i) {
                                         return Named_Element{&names[static_cast<std::size_t>(i)]};
                                       }));
  }
  for (int i = 0; i < 12; ++i) {
    EXPECT_EQ(names[static_cast<std::size_t>(i)], "SOUCIN(" + std::to_string(i) + ")");
  }
}

// ---- The report ----

// Waits until T waits at an accept whose first open alternative is `entry`.
void Await_At_Accept(rendezvous::Tasking_Types_Pkg::Task_Obj_Header& task, int entry) {
  rendezvous::Tasking_Types_Pkg::TCB_Type* T = task.TCB;
  for (;;) {
    {
      rendezvous::Lock_Pkg::Lock_Guard lock(T->Monitor.Lock);
      const rendezvous::Tasking_Types_Pkg::Select_Record* R = T->Monitor.Current_Select_Info;
      if (R != nullptr && R->Entry_List[0] == entry) return;
    }
    std::this_thread::yield();
  }
}

// Waits until `caller` has made its call (it is then queued or in rendezvous).
void Await_Calling(rendezvous::Tasking_Types_Pkg::Task_Obj_Header& caller) {
  while (caller.TCB->Calling.load() == 0) std::this_thread::yield();
}

// The report cut into one text per task (its line and the lines of its queues), keeping only
// the tasks whose name starts with `prefix`.
std::vector<std::string> Tasks_Of(const std::string& report, const std::string& prefix) {
  std::vector<std::string> tasks;
  std::istringstream in(report);
  std::string line;
  bool keep = false;
  while (std::getline(in, line)) {
    if (line.rfind("    ", 0) == 0) {
      if (keep) tasks.back() += "\n" + line;
      continue;
    }
    keep = line.rfind("  " + prefix, 0) == 0;
    if (keep) tasks.push_back(line);
  }
  std::sort(tasks.begin(), tasks.end());
  return tasks;
}

std::string Report_Text() {
  std::ostringstream out;
  rendezvous::Tasking::Write_Task_Report(out);
  return out.str();
}

// The same report through a file descriptor (a pipe read by another thread).
std::string Report_Text_Through_Fd() {
  int fds[2];
  if (pipe(fds) != 0) return "(no pipe)";
  std::string text;
  std::thread reader([&text, fd = fds[0]] {
    char buf[4096];
    ssize_t n;
    while ((n = read(fd, buf, sizeof buf)) > 0) text.append(buf, static_cast<std::size_t>(n));
  });
  const bool ok = rendezvous::Tasking::Write_Task_Report_To_Fd(fds[1]);
  close(fds[1]);
  reader.join();
  close(fds[0]);
  return ok ? text : "(write failed)";
}

TEST(TaskReport, TasksInKnownStatesAreReportedWithWhoWaitsForWhom) {
  Master_Scope master;
  // A server at a selective accept of entries 1 and 2, with a call waiting on entry 3.
  Task<Fn_Task> server(master, "RPT.SERVER", [] {
    rendezvous::Tasking::Selective_Accept select(2);
    select.Open<E1>(0);
    select.Open<E2>(1);
    if (select.Wait() == 0) {
      select.Body<E1>([](int&) {});
    } else {
      select.Body<E2>([](int&) {});
    }
    Accept<E3>([](int&) {});
  });
  Task<Fn_Task> queued(master, "RPT.QUEUED", [&server] { Call<E3>(server, 0); });
  // A host in rendezvous with a caller: its body waits at a nested accept of entry 2.
  Task<Fn_Task> host(master, "RPT.HOST", [] { Accept<E1>([](int&) { Accept<E2>([](int&) {}); }); });
  Task<Fn_Task> guest(master, "RPT.GUEST", [&host] { Call<E1>(host, 0); });
  // A boss waiting for its child, which waits at an accept.
  Task<Fn_Task>* child_of_boss = nullptr;
  Task<Fn_Task> boss(master, "RPT.BOSS", [&child_of_boss] {
    Master_Scope inner;
    Task<Fn_Task> child(inner, "RPT.CHILD", [] { Accept<E1>([](int&) {}); });
    child_of_boss = &child;
  });
  // Ended by the test once every other task exists: its block, given back, is then not reused.
  Task<Fn_Task> done(master, "RPT.DONE", [] { Accept<E1>([](int&) {}); });

  Await_Queued(server, 3, 1);
  Await_Calling(queued);  // a caller notes its call for the report just after queueing it
  Await_At_Accept(server, 1);
  Await_At_Accept(host, 2);  // inside the rendezvous with the guest
  Await_Calling(guest);
  Await_Master_Waiting(static_cast<rendezvous::Tasking_Types_Pkg::Task_Obj_Header&>(boss).TCB);
  // child_of_boss was written before the boss began to wait (seen under Master_Lock above).
  Await_At_Accept(*child_of_boss, 1);
  Call<E1>(done, 0);
  while (!rendezvous::Tasking::Is_Terminated(done)) std::this_thread::yield();

  const std::vector<std::string> expected = {
      "  RPT.BOSS: waiting for the dependents of its master",
      "  RPT.CHILD: at an accept of entry 1 (0 queued)",
      "  RPT.DONE: terminated",
      "  RPT.GUEST: calling entry 1 of RPT.HOST, in rendezvous",
      "  RPT.HOST: at an accept of entry 2 (0 queued)",
      "  RPT.QUEUED: calling entry 3 of RPT.SERVER, queued",
      "  RPT.SERVER: at a selective accept of entry 1 (0 queued), entry 2 (0 queued)\n"
      "    queued on entry 3: RPT.QUEUED",
  };
  const std::string report = Report_Text();
  EXPECT_EQ(Tasks_Of(report, "RPT."), expected) << report;
  EXPECT_EQ(report.rfind("tasks of the process:\n", 0), 0u) << report;
  EXPECT_NE(report.find("  environment task: running\n"), std::string::npos) << report;
  EXPECT_EQ(Tasks_Of(Report_Text_Through_Fd(), "RPT."), expected);

  // Let everything end.
  Call<E1>(*child_of_boss, 0);
  Call<E2>(host, 0);
  Call<E2>(server, 0);
}

// A timed call shows its time limit as the distance from now; the state is otherwise the entry
// call's.
TEST(TaskReport, ATimedCallShowsItsTimeLimit) {
  Master_Scope master;
  Task<Fn_Task> server(master, "RPT4.SERVER", [] {
    Accept<E2>([](int&) {});
    Accept<E1>([](int&) {});
  });
  Task<Fn_Task> timed(master, "RPT4.TIMED", [&server] {
    int v = 0;
    rendezvous::Tasking::Call_Until<E1>(server, v,
                                        std::chrono::steady_clock::now() + std::chrono::hours(1));
  });
  Await_Queued(server, 1, 1);
  Await_Calling(timed);  // the caller notes its call once the call is queued
  const std::string report = Report_Text();
  Call<E2>(server, 0);  // the timed call is served: the checks below may stop the test
  const std::vector<std::string> tasks = Tasks_Of(report, "RPT4.TIMED");
  ASSERT_EQ(tasks.size(), 1u) << report;
  const std::string head = "  RPT4.TIMED: calling entry 1 of RPT4.SERVER, queued, until ";
  ASSERT_EQ(tasks[0].rfind(head, 0), 0u) << report;
  const std::string rest = tasks[0].substr(head.size());
  ASSERT_NE(rest.find(" ms from now"), std::string::npos) << report;
  const long ms = std::stol(rest);
  EXPECT_GT(ms, 3500 * 1000L);
  EXPECT_LE(ms, 3600 * 1000L);
}

// A task with entries beyond the few a call's report word holds itself.
struct Many_Entries_Task {
  static constexpr int Num_Entries = 300;
  std::function<void()> body;
  explicit Many_Entries_Task(std::function<void()> b) : body(std::move(b)) {}
  void Body() { body(); }
};
template <int N>
using Many_E = rendezvous::Tasking::Entry<N, int, Many_Entries_Task>;

// The report's record of a call is rewritten whole by each call: after a timed call has been
// served, the same task's untimed calls show no time limit, and every entry number is shown as
// called (below and above the entries the record holds in its one word, and the largest).
TEST(TaskReport, EachCallShowsItsOwnEntryAndLimitAfterATimedCall) {
  Master_Scope master;
  const int entries[] = {127, 128, 300};
  Task<Many_Entries_Task> server(master, "RPT5.SERVER", [] {
    Accept<Many_E<1>>([](int&) {});  // the timed call
    Accept<Many_E<2>>([](int&) {});  // the test's go for each queued call in turn
    Accept<Many_E<127>>([](int&) {});
    Accept<Many_E<2>>([](int&) {});
    Accept<Many_E<128>>([](int&) {});
    Accept<Many_E<2>>([](int&) {});
    Accept<Many_E<300>>([](int&) {});
  });
  Task<Fn_Task> caller(master, "RPT5.CALLER", [&server] {
    int v = 0;
    EXPECT_TRUE(rendezvous::Tasking::Call_Until<Many_E<1>>(
        server, v, std::chrono::steady_clock::now() + std::chrono::hours(1)));
    Call<Many_E<127>>(server, v);
    Call<Many_E<128>>(server, v);
    Call<Many_E<300>>(server, v);
  });
  for (const int entry : entries) {
    Await_Queued(server, entry, 1);
    // The caller's record of its previous call was cleared before this one was queued, and it
    // notes this one once it is queued: the record, once there, is this call's.
    Await_Calling(caller);
    const std::string report = Report_Text();
    const std::string expected =
        "  RPT5.CALLER: calling entry " + std::to_string(entry) + " of RPT5.SERVER, queued";
    EXPECT_EQ(Tasks_Of(report, "RPT5.CALLER"), std::vector<std::string>{expected}) << report;
    Call<Many_E<2>>(server, 0);  // lets the server take the queued call
  }
}

// A selective accept with a terminate alternative, queue lengths above one on a closed entry,
// and an array's callers named with their index.
struct Caller_Element {
  static constexpr int Num_Entries = 0;
  Task<Fn_Task>* Server;
  void Body() { Call<E2>(*Server, 0); }
};

TEST(TaskReport, QueuesNameTheirCallersInArrivalOrderWithTheirIndex) {
  Master_Scope master;
  Task<Fn_Task> server(master, "RPT2.SERVER", [] {
    {
      rendezvous::Tasking::Selective_Accept select(2);
      select.Open<E1>(0);
      select.Or_Terminate();
      select.Wait();
      select.Body<E1>([](int&) {});
    }
    for (int i = 0; i < 10; ++i) Accept<E2>([](int&) {});
  });
  Caller_Element element{&server};
  Task_Array<Caller_Element> callers(master, 10, "RPT2.CALLER", element);
  Await_Queued(server, 2, 10);
  for (int i = 0; i < 10; ++i) Await_Calling(callers[i]);  // each notes its call once queued
  Await_At_Accept(server, 1);
  const std::string report = Report_Text();
  const std::vector<std::string> tasks = Tasks_Of(report, "RPT2.SERVER");
  ASSERT_EQ(tasks.size(), 1u) << report;
  const std::string& s = tasks[0];
  EXPECT_EQ(s.rfind("  RPT2.SERVER: at a selective accept of entry 1 (0 queued), or terminate\n"
                    "    queued on entry 2: RPT2.CALLER(",
                    0),
            0u)
      << s;
  EXPECT_NE(s.find(" and 2 more"), std::string::npos) << s;  // 8 named, 2 more
  EXPECT_EQ(Tasks_Of(report, "RPT2.CALLER").size(), 10u) << report;
  for (const std::string& t : Tasks_Of(report, "RPT2.CALLER")) {
    EXPECT_NE(t.find(": calling entry 2 of RPT2.SERVER, queued"), std::string::npos) << t;
  }
  Call<E1>(server, 0);  // the server then serves the ten callers and ends
}

// The report of a copy of the process (what a SIGQUIT handler writes): made by _Fork while the
// test holds a task's monitor lock, it shows the tasks as they were and marks that task.
TEST(TaskReport, ACopyOfTheProcessReportsWithoutTakingLocks) {
  Master_Scope master;
  Task<Fn_Task> server(master, "RPT3.SERVER", [] { Accept<E1>([](int&) {}); });
  Task<Fn_Task> idle(master, "RPT3.IDLE", [] { Accept<E2>([](int&) {}); });
  Await_At_Accept(server, 1);
  Await_At_Accept(idle, 2);
  int fds[2];
  ASSERT_EQ(pipe(fds), 0);
  pid_t copy;
  {
    rendezvous::Lock_Pkg::Lock_Guard held(
        static_cast<rendezvous::Tasking_Types_Pkg::Task_Obj_Header&>(server).TCB->Monitor.Lock);
    copy = _Fork();
    if (copy == 0) {
      close(fds[0]);
      // exit_group, not _exit: a sanitizer's _exit would report the copy's missing threads.
      syscall(SYS_exit_group, rendezvous::Tasking::Write_Task_Report_Of_Copy(fds[1]) ? 0 : 1);
    }
  }
  ASSERT_GT(copy, 0);
  close(fds[1]);
  std::string text;
  char buf[4096];
  ssize_t n;
  while ((n = read(fds[0], buf, sizeof buf)) > 0) text.append(buf, static_cast<std::size_t>(n));
  close(fds[0]);
  int status = -1;
  ASSERT_EQ(waitpid(copy, &status, 0), copy);
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
  const std::vector<std::string> expected = {
      "  RPT3.IDLE: at an accept of entry 2 (0 queued)",
      "  RPT3.SERVER: at an accept of entry 1 (0 queued) (its monitor was locked)",
  };
  EXPECT_EQ(Tasks_Of(text, "RPT3."), expected) << text;
  Call<E1>(server, 0);
  Call<E2>(idle, 0);
}

}  // namespace
