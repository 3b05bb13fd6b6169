#include "rendezvous/textio/scan.h"

#include "rendezvous/textio/integer_value.h"
#include "rendezvous/textio/real_value.h"

namespace rendezvous::textio {
namespace {

// The type of `value` selects the conversion, so Scan_Item needs no branch on the kind.
Scan_Error Value_Of(const Item_Text& item, std::int32_t& value) {
  return Integer_Value(item, value);
}
Scan_Error Value_Of(const Item_Text& item, double& value) {
  return Real_Value(item, value);
}

template <Item_Kind K, typename T>
Scan_Result Scan_Item(const char* first, const char* from, const char* last, Range_End end,
                      Cut_Progress& progress, T& value) {
  const Cut_Table& table = Table_Of(K);
  std::uint16_t seen = progress.seen;
  // Characters taken by earlier calls count towards the maximum: with 250 of 256 taken, six more
  // fit. More than the maximum in [first, from) would wrap the unsigned subtraction in Cut_Item.
  const Cut_Result cut = Cut_Item(table, Item_Max(K), from, last, progress.state,
                                  static_cast<std::size_t>(from - first), seen);
  progress = {cut.state, seen};
  const char* look = cut.ptr;
  switch (cut.stop) {
    case Cut_Stop::Too_Long:
      return {cut.ptr, Scan_Error::Too_Long};
    case Cut_Stop::Ran_Out:
      // At the end of the input the item is judged as it stands: "12" is complete, "12_" is not.
      if (end == Range_End::Window) return {cut.ptr, Scan_Error::Undecided};
      break;
    case Cut_Stop::Ended:
      // Over a window a CR run is dropped: the byte after it ends the item only if it cannot
      // continue it, and only a byte within the window can tell.
      if (end == Range_End::Window && *cut.ptr == '\r') {
        // "12\r\n" yields 12 with `look` at the LF; "12\r3" is Undecided with ptr at the CR, since
        // the 3 could continue the numeral.
        look = Past_Crs(cut.ptr, last);
        if (look == last ||
            table.next[cut.state][static_cast<int>(Class_Of(static_cast<unsigned char>(*look)))] !=
                kStop)
          return {cut.ptr, Scan_Error::Undecided};
      }
      break;
  }
  // Also catches an item with nothing taken, as for "abc", because kStart is not complete.
  if (!table.complete[cut.state]) return {look, Scan_Error::Incomplete};
  // The item text ends at cut.ptr, before any CRs, while the caller gets the look-ahead behind
  // them.
  return {look, Value_Of(Item_Text{first, cut.ptr, K, seen}, value)};
}

template <Item_Kind K, typename T>
Scan_Result Scan(const char* first, const char* last, T& value) {
  // CR is not among the skipped bytes, so "\r12" is Incomplete at the CR.
  const char* p = first;
  while (p != last && Is_Skipped(static_cast<unsigned char>(*p))) ++p;
  if (p == last) return {p, Scan_Error::End_Of_Input};
  Cut_Progress progress;
  return Scan_Item<K>(p, p, last, Range_End::Input, progress, value);
}

}  // namespace

Scan_Result Scan_Integer_Item(const char* first, const char* from, const char* last, Range_End end,
                              Cut_Progress& progress, std::int32_t& value) noexcept {
  return Scan_Item<Item_Kind::Integer>(first, from, last, end, progress, value);
}

Scan_Result Scan_Real_Item(const char* first, const char* from, const char* last, Range_End end,
                           Cut_Progress& progress, double& value) noexcept {
  return Scan_Item<Item_Kind::Real>(first, from, last, end, progress, value);
}

Scan_Result Scan_Integer(const char* first, const char* last, std::int32_t& value) noexcept {
  return Scan<Item_Kind::Integer>(first, last, value);
}

Scan_Result Scan_Real(const char* first, const char* last, double& value) noexcept {
  return Scan<Item_Kind::Real>(first, last, value);
}

}  // namespace rendezvous::textio
