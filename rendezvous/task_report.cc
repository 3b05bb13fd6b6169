// The task report: a snapshot of each control block, taken under its locks one at a time, then
// written out with no lock held.
//
// Locking: a task's monitor lock, released, then the monitor lock of the task it calls (to see
// whether its call is still queued), released, then Master_Lock (status and names); never two
// at once. Names are read under Master_Lock, under which their creator wrote them. In a copy of
// the process (Write_Task_Report_Of_Copy) no thread is left to hold or release a lock: each
// lock is only tried, and a task whose monitor lock was held at the copy is said to be so.
#include "rendezvous/task_report.h"

#include <sys/mman.h>
#include <unistd.h>

#include <chrono>
#include <cstring>
#include <mutex>
#include <ostream>

#include "rendezvous/internal/fd_write.h"
#include "rendezvous/internal/locks.h"
#include "rendezvous/internal/master_pkg.h"
#include "rendezvous/internal/tasking_types_pkg.h"
#include "rendezvous/internal/tcb_pool.h"

namespace rendezvous::Tasking {

namespace {

using namespace Tasking_Types_Pkg;

constexpr int kShown_Callers = 8;
// A queue walked in a copy of the process may have been in the middle of a change: the walk
// stops after this many calls.
constexpr int kMax_Walk = 1 << 20;

// The readers below take their locks through Report_Lock and are left out of the analysis
// (TS_NO_ANALYSIS) for that reason alone: what they read, they read under the lock it took.
//
// Takes a lock, or in a copy of the process only tries it (a lock held there is held by a
// thread the copy does not have, for ever). The thread-safety analysis cannot follow a lock that
// is held or not by a run-time choice; Held() says which, and the reads under it need no lock in
// the copy, whose one thread is the only one left.
template <class Lock>
class Report_Lock {
 public:
  Report_Lock(Lock& lock, bool in_copy) noexcept TS_NO_ANALYSIS : lock_(lock) {
    if (in_copy) {
      held_ = lock_.try_lock();
    } else {
      lock_.lock();
      held_ = true;
    }
  }
  ~Report_Lock() TS_NO_ANALYSIS {
    if (held_) lock_.unlock();
  }
  Report_Lock(const Report_Lock&) = delete;
  Report_Lock& operator=(const Report_Lock&) = delete;
  bool Held() const noexcept { return held_; }

 private:
  Lock& lock_;
  bool held_ = false;
};

struct Shown_Name {
  const char* Name = nullptr;
  int Index = -1;
  bool Environment = false;
};

// One entry with calls queued on it.
struct Queued_Entry {
  int Entry = 0;
  int Count = 0;
  int Shown = 0;
  TCB_Type* Callers[kShown_Callers] = {};
  Shown_Name Names[kShown_Callers];
};

struct Snapshot {
  // Under the task's monitor lock.
  bool Monitor_Busy = false;  // in a copy: the lock was held, what follows may be half changed
  bool At_Accept = false;
  bool Simple = false;
  bool Has_Terminate = false;
  int Num_Alts = 0;
  int Alt_Entry[kMax_Select_Alternatives] = {};
  int Alt_Queued[kMax_Select_Alternatives] = {};
  int Num_Queued_Entries = 0;
  Queued_Entry Queued[kMax_Select_Alternatives];  // the first entries with calls
  int More_Queued_Entries = 0;
  // The own task's report fields, then under the callee's monitor lock.
  TCB_Type* Calling = nullptr;
  int Calling_Entry = 0;
  bool Calling_Queued = false;
  bool Activating = false;
  bool Delaying = false;
  std::chrono::steady_clock::time_point Deadline{};  // of a timed call or a delay
  bool Call_Timed = false;                           // the call has a limit (Deadline)
  // Under Master_Lock.
  Task_Status Status = Task_Status::Unactivated;
  Shown_Name Self;
  Shown_Name Callee;
};

int Queue_Length(const Entry_Queue& q) noexcept {
  int n = 0;
  for (const ECD_Rec* c = q.Head; c != nullptr && n < kMax_Walk; c = c->Next_In_Queue) ++n;
  return n;
}

void Take_Monitor_Part(TCB_Type* T, Snapshot& s, bool in_copy) noexcept TS_NO_ANALYSIS {
  Report_Lock<Monitor_Lock> lock(T->Monitor.Lock, in_copy);
  s.Monitor_Busy = !lock.Held();
  const Pr_TCB& M = T->Monitor;
  if (const Select_Record* R = M.Current_Select_Info) {
    s.At_Accept = true;
    s.Simple = R == &T->Simple_Select;
    s.Has_Terminate = R->Has_Terminate;
    for (int k = 0; k <= R->Last_Alt && k < kMax_Select_Alternatives; ++k) {
      const int entry = R->Entry_List[k];
      if (entry < 1 || entry > static_cast<int>(M.Queues.size())) continue;
      s.Alt_Entry[s.Num_Alts] = entry;
      s.Alt_Queued[s.Num_Alts] = Queue_Length(M.Queues[static_cast<std::size_t>(entry - 1)]);
      ++s.Num_Alts;
    }
  }
  for (std::size_t e = 0; e < M.Queues.size(); ++e) {
    const Entry_Queue& q = M.Queues[e];
    if (q.Head == nullptr) continue;
    if (s.Num_Queued_Entries == kMax_Select_Alternatives) {
      ++s.More_Queued_Entries;
      continue;
    }
    Queued_Entry& out = s.Queued[s.Num_Queued_Entries++];
    out.Entry = static_cast<int>(e + 1);
    for (const ECD_Rec* c = q.Head; c != nullptr && out.Count < kMax_Walk; c = c->Next_In_Queue) {
      if (out.Shown < kShown_Callers) out.Callers[out.Shown++] = c->Caller;
      ++out.Count;
    }
  }
}

// Whether `caller`'s call is in one of T's queues.
bool Is_Queued_On(TCB_Type* T, const TCB_Type* caller, bool in_copy) noexcept TS_NO_ANALYSIS {
  Report_Lock<Monitor_Lock> lock(T->Monitor.Lock, in_copy);
  for (const Entry_Queue& q : T->Monitor.Queues) {
    int n = 0;
    for (const ECD_Rec* c = q.Head; c != nullptr && n < kMax_Walk; c = c->Next_In_Queue, ++n) {
      if (c->Caller == caller) return true;
    }
  }
  return false;
}

Shown_Name Name_Of(const TCB_Type* T) noexcept {
  return Shown_Name{T->Name, T->Name_Index, T->Is_Environment};
}

void Take_Snapshot(TCB_Type* T, Snapshot& s, bool in_copy) noexcept TS_NO_ANALYSIS {
  Take_Monitor_Part(T, s, in_copy);
  // relaxed: the report is a snapshot; these fields order nothing.
  const std::uint64_t calling = T->Calling.load(std::memory_order_relaxed);
  s.Calling = Calling_Word::Callee(calling);
  s.Calling_Entry = Calling_Word::Entry(calling);
  if (s.Calling_Entry == 0) s.Calling_Entry = T->Calling_Entry.load(std::memory_order_relaxed);
  s.Activating = T->Activating.load(std::memory_order_relaxed);
  s.Delaying = T->Delaying.load(std::memory_order_relaxed);
  s.Deadline = T->Wait_Deadline.load(std::memory_order_relaxed);
  s.Call_Timed = Calling_Word::Timed(calling);
  if (s.Calling != nullptr) s.Calling_Queued = Is_Queued_On(s.Calling, T, in_copy);
  Report_Lock<Lock_Pkg::Ranked_Mutex> lock(Master_Pkg::Master_Lock(), in_copy);
  s.Status = T->Status;
  s.Self = Name_Of(T);
  if (s.Calling != nullptr) s.Callee = Name_Of(s.Calling);
  for (int i = 0; i < s.Num_Queued_Entries; ++i) {
    for (int k = 0; k < s.Queued[i].Shown; ++k)
      s.Queued[i].Names[k] = Name_Of(s.Queued[i].Callers[k]);
  }
}

// Collects text in a fixed buffer and hands it to a writer when full and at the end.
class Sink {
 public:
  using Writer = bool (*)(void* context, const char* data, std::size_t size) noexcept;
  Sink(Writer writer, void* context) noexcept : writer_(writer), context_(context) {}

  void Put(const char* text) noexcept {
    while (*text != '\0') Put_Char(*text++);
  }
  void Put_Int(long long v) noexcept {
    char digits[24];
    int n = 0;
    unsigned long long u =
        v < 0 ? 0ULL - static_cast<unsigned long long>(v) : static_cast<unsigned long long>(v);
    do {
      digits[n++] = static_cast<char>('0' + u % 10);
      u /= 10;
    } while (u != 0);
    if (v < 0) Put_Char('-');
    while (n > 0) Put_Char(digits[--n]);
  }
  void Put_Name(const Shown_Name& name) noexcept {
    if (name.Environment) {
      Put("environment task");
      return;
    }
    Put(name.Name != nullptr && name.Name[0] != '\0' ? name.Name : "(no name)");
    if (name.Index >= 0) {
      Put_Char('(');
      Put_Int(name.Index);
      Put_Char(')');
    }
  }
  // Writes what is left; false when any write failed.
  bool Finish() noexcept {
    Flush();
    return ok_;
  }

 private:
  void Put_Char(char c) noexcept {
    if (used_ == sizeof buffer_) Flush();
    buffer_[used_++] = c;
  }
  void Flush() noexcept {
    if (used_ > 0 && ok_) ok_ = writer_(context_, buffer_, used_);
    used_ = 0;
  }
  Writer writer_;
  void* context_;
  char buffer_[512];
  std::size_t used_ = 0;
  bool ok_ = true;
};

// " until N ms from now" (or "N ms ago"), rounded towards the deadline's side: steady_clock has
// no meaning for a reader, the distance to now has.
void Put_Until(Sink& out, std::chrono::steady_clock::time_point deadline) noexcept {
  const auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(
                      deadline - std::chrono::steady_clock::now())
                      .count();
  out.Put(" until ");
  out.Put_Int(ms >= 0 ? ms : -ms);
  out.Put(ms >= 0 ? " ms from now" : " ms ago");
}

void Write_State(Sink& out, const Snapshot& s) noexcept {
  switch (s.Status) {
    case Task_Status::Unactivated:
      out.Put("not yet activated");
      return;
    case Task_Status::Terminated:
      out.Put("terminated");
      return;
    case Task_Status::Task_Wait:
      out.Put("waiting for the dependents of its master");
      return;
    case Task_Status::Runnable:
    case Task_Status::Acceptor_Terminable:
      break;
  }
  if (s.At_Accept) {
    out.Put(s.Simple ? "at an accept of " : "at a selective accept of ");
    for (int k = 0; k < s.Num_Alts; ++k) {
      if (k > 0) out.Put(", ");
      out.Put("entry ");
      out.Put_Int(s.Alt_Entry[k]);
      out.Put(" (");
      out.Put_Int(s.Alt_Queued[k]);
      out.Put(" queued)");
    }
    if (s.Has_Terminate) out.Put(s.Num_Alts > 0 ? ", or terminate" : "terminate");
  } else if (s.Calling != nullptr) {
    out.Put("calling entry ");
    out.Put_Int(s.Calling_Entry);
    out.Put(" of ");
    out.Put_Name(s.Callee);
    out.Put(s.Calling_Queued ? ", queued" : ", in rendezvous");
    if (s.Call_Timed) {
      out.Put(",");
      Put_Until(out, s.Deadline);
    }
  } else if (s.Delaying) {
    out.Put("delayed");
    Put_Until(out, s.Deadline);
  } else if (s.Activating) {
    out.Put("waiting for the activation of its tasks");
  } else {
    out.Put("running");
  }
}

void Write_Task(Sink& out, const Snapshot& s) noexcept {
  out.Put("  ");
  out.Put_Name(s.Self);
  out.Put(": ");
  Write_State(out, s);
  if (s.Monitor_Busy) out.Put(" (its monitor was locked)");
  out.Put("\n");
  for (int i = 0; i < s.Num_Queued_Entries; ++i) {
    const Queued_Entry& q = s.Queued[i];
    out.Put("    queued on entry ");
    out.Put_Int(q.Entry);
    out.Put(": ");
    for (int k = 0; k < q.Shown; ++k) {
      if (k > 0) out.Put(", ");
      out.Put_Name(q.Names[k]);
    }
    if (q.Count > q.Shown) {
      out.Put(" and ");
      out.Put_Int(q.Count - q.Shown);
      out.Put(" more");
    }
    out.Put("\n");
  }
  if (s.More_Queued_Entries > 0) {
    out.Put("    and calls queued on ");
    out.Put_Int(s.More_Queued_Entries);
    out.Put(" more entries\n");
  }
}

bool Write_Report(Sink& out, bool in_copy) noexcept {
  out.Put("tasks of the process:\n");
  for (TCB_Type* T = TCB_Pool::First_Block(); T != nullptr; T = T->Next_Block) {
    Snapshot s;
    Take_Snapshot(T, s, in_copy);
    Write_Task(out, s);
  }
  return out.Finish();
}

// The waits between tasks: each task that has not terminated is a node; a call leads to the
// called task, a master's wait to each dependent still listed. The nodes are mapped for the one
// writing (no allocation) and given back after it.
constexpr int kMax_Dependents_Shown = 8;

struct Wait_Node {
  TCB_Type* Task;
  Task_Status Status;
  Shown_Name Self;
  TCB_Type* Calling;
  Shown_Name Callee;
  int Calling_Entry;
  bool Calling_Queued;
  bool At_Accept;
  int Num_Alts;
  int Alt_Entry[kMax_Select_Alternatives];
  int Callee_Node;  // -1: not among the nodes
  int Num_Dependents;
  int More_Dependents;
  TCB_Type* Dependents[kMax_Dependents_Shown];
  Shown_Name Dependent_Names[kMax_Dependents_Shown];
  int Dependent_Nodes[kMax_Dependents_Shown];
  int Colour;  // the search for cycles: 0 unseen, 1 on the path, 2 done
  int Path;    // the search's path, by depth (a column of its own, not this node's)
  int Next_Edge;
};

// The listed dependents of the master T waits for, under Master_Lock.
void Take_Dependents(TCB_Type* T, Wait_Node& node) noexcept TS_NO_ANALYSIS {
  Lock_Pkg::Lock_Guard lock(Master_Pkg::Master_Lock());
  const Master_Record* M = T->Innermost_Submaster;
  if (M == nullptr) return;
  int walked = 0;
  for (TCB_Type* D = M->Dependents; D != nullptr && walked < kMax_Walk; D = D->Dep_Next, ++walked) {
    if (D->Status == Task_Status::Terminated) continue;
    if (node.Num_Dependents == kMax_Dependents_Shown) {
      ++node.More_Dependents;
      continue;
    }
    node.Dependent_Names[node.Num_Dependents] = Name_Of(D);
    node.Dependents[node.Num_Dependents++] = D;
  }
}

int Node_Of(const Wait_Node* nodes, int n, const TCB_Type* T) noexcept {
  for (int i = 0; i < n; ++i) {
    if (nodes[i].Task == T) return i;
  }
  return -1;
}

void Put_Edges(Sink& out, const Wait_Node& node) noexcept {
  out.Put("  ");
  out.Put_Name(node.Self);
  if (node.Status == Task_Status::Task_Wait) {
    out.Put(" -> ");
    for (int k = 0; k < node.Num_Dependents; ++k) {
      if (k > 0) out.Put(", ");
      out.Put_Name(node.Dependent_Names[k]);
    }
    if (node.More_Dependents > 0) {
      out.Put(" and ");
      out.Put_Int(node.More_Dependents);
      out.Put(" more");
    }
    out.Put(" (its master's dependents)\n");
  } else if (node.Calling != nullptr) {
    out.Put(" -> ");
    out.Put_Name(node.Callee);
    out.Put(" (calling entry ");
    out.Put_Int(node.Calling_Entry);
    out.Put(node.Calling_Queued ? ", queued)\n" : ", in rendezvous)\n");
  } else if (node.At_Accept) {
    out.Put(" -> a call of ");
    for (int k = 0; k < node.Num_Alts; ++k) {
      if (k > 0) out.Put(k + 1 == node.Num_Alts ? " or " : ", ");
      out.Put("entry ");
      out.Put_Int(node.Alt_Entry[k]);
    }
    if (node.Num_Alts == 0) out.Put("no entry");
    out.Put(", which no task makes\n");
  } else {
    out.Put(": not waiting for a task\n");
  }
}

// The node the k-th wait of `node` leads to; -1 for one outside the nodes, -2 past the last.
int Next_Of(const Wait_Node& node, int k) noexcept {
  if (node.Status == Task_Status::Task_Wait) {
    return k < node.Num_Dependents ? node.Dependent_Nodes[k] : -2;
  }
  if (node.Calling == nullptr) return -2;
  return k == 0 ? node.Callee_Node : -2;
}

// Depth first from every node; each wait that leads back to a node on the path closes a cycle,
// written as the path from that node round to it again.
void Put_Cycles(Sink& out, Wait_Node* nodes, int n) noexcept {
  for (int root = 0; root < n; ++root) {
    if (nodes[root].Colour != 0) continue;
    int depth = 0;
    nodes[0].Path = root;
    nodes[0].Next_Edge = 0;
    nodes[root].Colour = 1;
    while (depth >= 0) {
      Wait_Node& node = nodes[nodes[depth].Path];
      const int next = Next_Of(node, nodes[depth].Next_Edge++);
      if (next == -2) {
        node.Colour = 2;
        --depth;
        continue;
      }
      if (next < 0) continue;
      if (nodes[next].Colour == 1) {
        int from = depth;
        while (nodes[from].Path != next) --from;
        out.Put("  a cycle: ");
        for (int i = from; i <= depth; ++i) {
          out.Put_Name(nodes[nodes[i].Path].Self);
          out.Put(" -> ");
        }
        out.Put_Name(nodes[next].Self);
        out.Put("\n");
      } else if (nodes[next].Colour == 0) {  // depth + 1 < n: each node is on the path once
        nodes[next].Colour = 1;
        ++depth;
        nodes[depth].Path = next;
        nodes[depth].Next_Edge = 0;
      }
    }
  }
}

bool Write_Waits(Sink& out) noexcept {
  out.Put("the waits that hold them:\n");
  int blocks = 0;
  for (TCB_Type* T = TCB_Pool::First_Block(); T != nullptr; T = T->Next_Block) ++blocks;
  const std::size_t bytes = static_cast<std::size_t>(blocks) * sizeof(Wait_Node);
  void* map = ::mmap(nullptr, bytes, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
  if (map == MAP_FAILED) {
    out.Put("  (no memory to list them)\n");
    return out.Finish();
  }
  Wait_Node* const nodes = static_cast<Wait_Node*>(map);  // zero-filled
  int n = 0;
  for (TCB_Type* T = TCB_Pool::First_Block(); T != nullptr && n < blocks; T = T->Next_Block) {
    Snapshot s;
    Take_Snapshot(T, s, /*in_copy=*/false);
    if (s.Status == Task_Status::Terminated || s.Status == Task_Status::Unactivated) continue;
    Wait_Node& node = nodes[n++];
    node.Task = T;
    node.Status = s.Status;
    node.Self = s.Self;
    node.Calling = s.Calling;
    node.Callee = s.Callee;
    node.Calling_Entry = s.Calling_Entry;
    node.Calling_Queued = s.Calling_Queued;
    node.At_Accept = s.At_Accept;
    node.Num_Alts = s.Num_Alts;
    for (int k = 0; k < s.Num_Alts; ++k) node.Alt_Entry[k] = s.Alt_Entry[k];
    if (s.Status == Task_Status::Task_Wait) Take_Dependents(T, node);
  }
  for (int i = 0; i < n; ++i) {
    Wait_Node& node = nodes[i];
    node.Callee_Node = node.Calling != nullptr ? Node_Of(nodes, n, node.Calling) : -1;
    for (int k = 0; k < node.Num_Dependents; ++k)
      node.Dependent_Nodes[k] = Node_Of(nodes, n, node.Dependents[k]);
  }
  for (int i = 0; i < n; ++i) Put_Edges(out, nodes[i]);
  Put_Cycles(out, nodes, n);
  ::munmap(map, bytes);
  return out.Finish();
}

bool Write_To_Stream(void* context, const char* data, std::size_t size) noexcept {
  std::ostream& out = *static_cast<std::ostream*>(context);
  try {
    out.write(data, static_cast<std::streamsize>(size));
  } catch (...) {
    return false;
  }
  return static_cast<bool>(out);
}

bool Write_To_Fd(void* context, const char* data, std::size_t size) noexcept {
  return Fd_Write::Write_All(*static_cast<const int*>(context), data, size);
}

}  // namespace

void Write_Task_Report(std::ostream& out) {
  Sink sink(&Write_To_Stream, &out);
  Write_Report(sink, /*in_copy=*/false);
}

bool Write_Task_Report_To_Fd(int fd) noexcept {
  Sink sink(&Write_To_Fd, &fd);
  return Write_Report(sink, /*in_copy=*/false);
}

bool Write_Waits_To_Fd(int fd) noexcept {
  Sink sink(&Write_To_Fd, &fd);
  return Write_Waits(sink);
}

bool Write_Task_Report_Of_Copy(int fd) noexcept {
  Sink sink(&Write_To_Fd, &fd);
  return Write_Report(sink, /*in_copy=*/true);
}

}  // namespace rendezvous::Tasking
