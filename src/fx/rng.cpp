// PCG-DXSM and the Marsaglia-Tsang ziggurat with 128 strips.
#include "fx/rng.h"

#include <cmath>

namespace fx {

// Steps the 128-bit state first and hashes the new state, so the seed itself is never output
// directly. The product wraps modulo 2^128, as unsigned arithmetic allows.
uint64_t Pcg::Uint64() {
  // state = state * mul + inc, on 128 bits.
  constexpr unsigned __int128 kMul = (unsigned __int128)2549297995355413924ull << 64 | 4865540595714422341ull;
  constexpr unsigned __int128 kInc = (unsigned __int128)6364136223846793005ull << 64 | 1442695040888963407ull;
  const unsigned __int128 state = ((unsigned __int128)hi_ << 64 | lo_) * kMul + kInc;
  hi_ = uint64_t(state >> 64);
  lo_ = uint64_t(state);
  // DXSM: double xorshift multiply of the high half.
  uint64_t h = hi_;
  h ^= h >> 32;
  h *= 0xda942042e4dd58b5ull;
  h ^= h >> 48;
  // Forcing the low half odd keeps this multiplication invertible modulo 2^64; with lo_ at 0 it
  // multiplies by 1 instead of wiping h out.
  h *= lo_ | 1;
  return h;
}

namespace {

constexpr double kR = 3.442619855899;  // where the tail strip begins

struct Ziggurat {
  uint32_t k[128];
  float w[128], f[128];
  Ziggurat() {
    const double m = 2147483648.0, v = 9.91256303526217e-3;
    double d = kR, t = kR;
    const double q = v / std::exp(-0.5 * d * d);
    k[0] = uint32_t(d / q * m);
    k[1] = 0;
    w[0] = float(q / m);
    w[127] = float(d / m);
    f[0] = 1;
    f[127] = float(std::exp(-0.5 * d * d));
    // Works inward from the outermost strip. Each k compares two neighbouring edges, so t must
    // still hold the previous edge when k[i + 1] is set.
    for (int i = 126; i >= 1; i--) {
      d = std::sqrt(-2 * std::log(v / d + std::exp(-0.5 * d * d)));
      k[i + 1] = uint32_t(d / t * m);
      t = d;
      f[i] = float(std::exp(-0.5 * d * d));
      w[i] = float(d / m);
    }
  }
};

const Ziggurat& Table() {
  static const Ziggurat z;
  return z;
}

}  // namespace

double Pcg::Norm() {
  const Ziggurat& z = Table();
  for (;;) {
    const uint64_t u = Uint64();
    const int32_t j = int32_t(uint32_t(u));
    // The strip comes from bits 32 to 38, apart from the low 32 bits that give j its sign and
    // size.
    const size_t i = size_t(u >> 32 & 0x7f);
    double x = double(j) * double(z.w[i]);
    // Negated as unsigned, so the smallest int32_t becomes 2^31 without signed overflow.
    const uint32_t aj = j < 0 ? 0u - uint32_t(j) : uint32_t(j);
    if (aj < z.k[i]) return x;
    if (i == 0) {
      // The tail beyond kR.
      for (;;) {
        x = -std::log(Float64()) * (1.0 / kR);
        const double y = -std::log(Float64());
        if (y + y >= x * x) break;
      }
      return j > 0 ? kR + x : -kR - x;
    }
    // Between the fast region and the strip's edge, a uniform height within the strip is kept only
    // if it falls under the bell curve; otherwise the loop draws afresh.
    if (z.f[i] + float(Float64()) * (z.f[i - 1] - z.f[i]) < float(std::exp(-0.5 * x * x))) return x;
  }
}

}  // namespace fx
