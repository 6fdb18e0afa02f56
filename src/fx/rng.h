#pragma once
// The seeded generator of the grain: a permuted congruential generator with
// 128-bit state and the DXSM output, and standard normal deviates by the
// ziggurat method. Written out here so the grain of a seed never changes
// with the standard library.
#include <cstdint>

namespace fx {

class Pcg {
 public:
  Pcg(uint64_t hi, uint64_t lo) : hi_(hi), lo_(lo) {}
  uint64_t Uint64();
  // Uniform in [0, 1), 53 bits.
  double Float64() { return double(Uint64() << 11 >> 11) / double(uint64_t(1) << 53); }
  // A standard normal deviate.
  double Norm();

 private:
  uint64_t hi_, lo_;
};

}  // namespace fx
