#include "textio/scan.h"

#include "textio/integer_value.h"
#include "textio/real_value.h"

namespace textio {
namespace {

template <typename T>
Scan_Result Scan(Item_Kind kind, const char* first, const char* last, T& value) {
  const char* p = first;
  while (p != last && Is_Skipped(static_cast<unsigned char>(*p))) ++p;
  if (p == last) return {p, Scan_Error::End_Of_Input};
  const Cut_Table& table = Table_Of(kind);
  std::uint16_t seen = 0;
  const Cut_Result cut = Cut_Item(table, Item_Max(kind), p, last, kStart, 0, seen);
  if (cut.stop == Cut_Stop::Too_Long) return {cut.ptr, Scan_Error::Too_Long};
  if (!table.complete[cut.state]) return {cut.ptr, Scan_Error::Incomplete};
  const Item_Text item{p, cut.ptr, kind, seen};
  T v;
  Scan_Error error;
  if constexpr (sizeof(T) == sizeof(double))
    error = Real_Value(item, v);
  else
    error = Integer_Value(item, v);
  if (error == Scan_Error::None) value = v;
  return {cut.ptr, error};
}

}  // namespace

const char* Scan_Error_Name(Scan_Error error) {
  switch (error) {
    case Scan_Error::None:
      return "none";
    case Scan_Error::End_Of_Input:
      return "END_ERROR";
    case Scan_Error::Incomplete:
      return "DATA_ERROR (incomplete)";
    case Scan_Error::Too_Long:
      return "DATA_ERROR (too long)";
    case Scan_Error::Bad_Base:
      return "DATA_ERROR (bad base)";
    case Scan_Error::Bad_Digit:
      return "DATA_ERROR (bad digit)";
    case Scan_Error::Negative_Exponent:
      return "DATA_ERROR (negative exponent)";
    case Scan_Error::Overflow:
      return "DATA_ERROR (overflow)";
  }
  return "?";
}

Scan_Result Scan_Integer(const char* first, const char* last, std::int32_t& value) {
  return Scan(Item_Kind::Integer, first, last, value);
}

Scan_Result Scan_Real(const char* first, const char* last, double& value) {
  return Scan(Item_Kind::Real, first, last, value);
}

}  // namespace textio
