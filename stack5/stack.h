// STACK: a bounded last-in, first-out stack whose storage belongs to a server task.
//
// An instance `STACK<Element, SIZE>` declares exactly one server, ZASOBNIK, created as a
// dependent of the master given to the constructor and activated before the constructor returns
// (the instantiating task waits for the activation). Its image name is the instance's dotted name
// followed by ".ZASOBNIK", e.g. "MAIN.STACKI.ZASOBNIK". The server has two entries, in this order:
//   VLOZ  push: the item is copied from the caller when the call is made;
//   UBER  pop:  the top item is copied into the caller's variable when the call completes.
// The server accepts a push only while the stack is not full and a pop only while it is not empty,
// so neither ever fails: the caller waits instead. When nothing can call it any more (its master
// has reached its end and every other dependent has gone or waits likewise), the server ends by
// itself through its terminate alternative, dropping any items still stored.
//
// Usage:
//   rendezvous::Tasking::Master_Scope master;
//   stack5::STACK<char, 100> STACKC(master, "MAIN.STACKC");
//   STACKC.VLOZ('B');
//   char c;
//   STACKC.UBER(c);       // c == 'B'
//   // leaving the scope stops the server at its terminate alternative
//
// Blocking: VLOZ and UBER are entry calls; each returns when its rendezvous has ended and may
// wait for as long as the guard keeps its entry closed. Any task may call them.
// Memory ordering: the rendezvous orders the caller's item before the server's store, and the
// server's load before the caller's return; S and SP are touched only by the server.
#ifndef STACK5_STACK_H_
#define STACK5_STACK_H_

#include <cstdint>
#include <new>
#include <string>
#include <string_view>

#include "rendezvous/tasking.h"
#include "stack5/checked.h"

namespace stack5 {

template <class Element, std::int32_t SIZE>
class STACK {
  static_assert(SIZE >= 1, "a stack holds at least one item");

 public:
  STACK(rendezvous::Tasking::Master_Scope& master, std::string_view instance_name)
      : image_name_(Owned_Name(master, instance_name)), server_(master, image_name_) {}
  STACK(const STACK&) = delete;
  STACK& operator=(const STACK&) = delete;

  // Push: held until the server has stored X.
  void VLOZ(const Element& X) {
    Item_Params p{X};
    rendezvous::Tasking::Call<typename ZASOBNIK::VLOZ_Entry>(server_, p);
  }
  // Pop: held until the server has handed over its top item, which then is in X.
  void UBER(Element& X) {
    Item_Params p{};
    rendezvous::Tasking::Call<typename ZASOBNIK::UBER_Entry>(server_, p);
    X = p.X;
  }

  // The server's task object, for callers that use the entries directly.
  rendezvous::Tasking::Task_Obj_Header& Server() { return server_; }
  const char* Image_Name() const { return image_name_; }

 private:
  // The parameter block of both entries: one slot, X.
  struct Item_Params {
    Element X;
  };

  // The server task type.
  struct ZASOBNIK {
    static constexpr int Num_Entries = 2;
    using VLOZ_Entry = rendezvous::Tasking::Entry<1, Item_Params, ZASOBNIK>;
    using UBER_Entry = rendezvous::Tasking::Entry<2, Item_Params, ZASOBNIK>;

    Indexed<Element, 1, SIZE> S;  // S(1) is the bottom item, S(SP) the top one
    Constrained<0, SIZE> SP;      // number of items stored, the index of the top one

    void Body() {
      SP = 0;
      for (;;) {
        // Guards are evaluated once per pass, in statement order, before the choice; SP changes
        // only inside the bodies, so a guard's value holds until the chosen body has run.
        rendezvous::Tasking::Selective_Accept select(3);
        if (SP < SIZE) select.Open<VLOZ_Entry>(0);
        if (SP > 0) select.Open<UBER_Entry>(1);
        select.Or_Terminate();  // alternative 2; taking it never returns here
        switch (select.Wait()) {
          case 0:
            select.Body<VLOZ_Entry>([this](Item_Params& p) {
              SP = SP + 1;
              S(SP) = p.X;
            });
            break;
          case 1:
            select.Body<UBER_Entry>([this](Item_Params& p) {
              p.X = S(SP);
              SP = SP - 1;
            });
            break;
        }
      }
    }
  };

  // The server's image name, "<instance>.ZASOBNIK". The tasking layer keeps the pointer for the
  // task's whole life, which may outlast this object (the master completes after the scope's
  // objects are gone), so the text is owned by the master like the task's own storage.
  static const char* Owned_Name(rendezvous::Tasking::Master_Scope& master,
                                std::string_view instance_name) {
    struct Name_Block {
      rendezvous::Tasking_Types_Pkg::Finalization_Rec Rec;
      std::string Text;
    };
    auto* block = new (std::nothrow) Name_Block{};
    if (block == nullptr) throw rendezvous::errors::Storage_Error();
    block->Text.append(instance_name).append(".ZASOBNIK");
    block->Rec.Finalize = [](void* b) { delete static_cast<Name_Block*>(b); };
    block->Rec.Object = block;
    master.Own(&block->Rec);
    return block->Text.c_str();
  }

  const char* image_name_;  // owned by the master; declared before server_, which uses it
  rendezvous::Tasking::Task<ZASOBNIK> server_;
};

}  // namespace stack5

#endif  // STACK5_STACK_H_
