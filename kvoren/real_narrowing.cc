#include "kvoren/real_narrowing.h"

#include "errors/errors.h"

namespace kvoren {

float Narrow_Real(double value) {
  // The comparison also rejects NaN and both infinities; below the threshold the conversion is in
  // range and rounds to nearest, ties to even.
  if (!(value < kReal_Overflow_Threshold && value > -kReal_Overflow_Threshold)) {
    throw errors::Data_Error();
  }
  return static_cast<float>(value);
}

}  // namespace kvoren
