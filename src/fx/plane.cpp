// The Gaussian blur of a plane.
//
// Small radii run the taps exactly (taps in the outer loop, so the inner
// loop vectorises and every output keeps the taps' summation order). Larger
// radii run a fourth-order recursive Gaussian (Deriche's constants) whose
// edges start from the steady state of a constant extension, which is what
// repeating the edge sample means; the mass the exact taps cut off beyond
// their radius is taken out again with a one-exponential model of each tail.
// Both filters are linear and shift-invariant on the edge-extended line, so
// the largest difference between them on 0..1 values is half the L1 distance
// of their impulse responses per pass; the tests hold that sum under 1/255
// for every radius that takes this path.
#include <algorithm>
#include <cmath>
#include <complex>

#include "fx/pixels.h"

namespace fx {
namespace {

std::vector<double> Taps(double sigma, int r) {
  std::vector<double> t(size_t(2 * r + 1));
  double sum = 0;
  for (int i = 0; i <= 2 * r; i++) {
    double d = i - r;
    t[size_t(i)] = std::exp(-d * d / (2 * sigma * sigma));
    sum += t[size_t(i)];
  }
  for (double& v : t) v /= sum;
  return t;
}

// Outputs per block of the tap loops: the accumulators stay in the first
// level cache while every tap streams over them.
constexpr int kBlock = 512;

// out[k] = sum over j of taps[j] * src[j][k] for k in [0, len), summed in
// tap order. Built for AVX2 as well, chosen at run time; without fused
// multiply-add either way, so every machine gets the same bits.
__attribute__((target_clones("avx2", "default"))) void TapSum(const double* taps, const double* const* src,
                                                              int ntaps, int len, double* out) {
  double acc[kBlock];
  for (int k = 0; k < len; k++) acc[k] = 0;
  int j = 0;
  // Four taps per trip through the block; the adds stay in tap order.
  for (; j + 4 <= ntaps; j += 4) {
    const double t0 = taps[j], t1 = taps[j + 1], t2 = taps[j + 2], t3 = taps[j + 3];
    const double *s0 = src[j], *s1 = src[j + 1], *s2 = src[j + 2], *s3 = src[j + 3];
    for (int k = 0; k < len; k++) {
      double a = acc[k];
      a += t0 * s0[k];
      a += t1 * s1[k];
      a += t2 * s2[k];
      a += t3 * s3[k];
      acc[k] = a;
    }
  }
  for (; j < ntaps; j++) {
    const double t = taps[j];
    const double* s = src[j];
    for (int k = 0; k < len; k++) acc[k] += t * s[k];
  }
  for (int k = 0; k < len; k++) out[k] = acc[k];
}

// Runs TapSum over a whole line in blocks; row_of(j) is the line of tap j.
template <typename RowOf>
void Accumulate(const std::vector<double>& taps, int n, RowOf row_of, double* out) {
  thread_local std::vector<const double*> src;
  src.resize(taps.size());
  for (int x0 = 0; x0 < n; x0 += kBlock) {
    for (size_t j = 0; j < taps.size(); j++) src[j] = row_of(j) + x0;
    TapSum(taps.data(), src.data(), int(taps.size()), std::min(kBlock, n - x0), out + x0);
  }
}

}  // namespace

plane gaussExact(const plane& in, double sigma) {
  if (!(sigma > 0) || in.v.empty()) return in;
  const int w = in.w, h = in.h;
  const int r = int(std::ceil(3 * sigma));
  const std::vector<double> taps = Taps(sigma, r);

  plane mid(w, h);
  rows(h, [&](int y) {
    // The row with its edge samples repeated r times on either side.
    thread_local std::vector<double> ext;
    ext.resize(size_t(w) + 2 * size_t(r));
    const double* src = in.Row(y);
    std::fill(ext.begin(), ext.begin() + r, src[0]);
    std::copy(src, src + w, ext.begin() + r);
    std::fill(ext.begin() + r + w, ext.end(), src[w - 1]);
    const double* e = ext.data();
    Accumulate(taps, w, [&](size_t j) { return e + j; }, mid.Row(y));
  });

  plane out(w, h);
  rows(h, [&](int y) {
    Accumulate(taps, w, [&](size_t j) { return mid.Row(std::clamp(y + int(j) - r, 0, h - 1)); }, out.Row(y));
  });
  return out;
}

namespace {

// A recursive Gaussian for one sigma: a causal and an anticausal fourth-order
// filter whose sum approximates the taps out to infinity, and a geometric
// model of each tail beyond the radius, scaled so the result approximates
// the taps cut at the radius and normalised.
struct Recursive {
  double n[4];  // causal: x[i] .. x[i-3]
  double m[5];  // anticausal: x[i+1] .. x[i+4] in m[1..4]
  double d[5];  // both: y[i-1] .. y[i-4] (or y[i+1] ..) in d[1..4]
  double gain_causal, gain_anticausal;  // responses to a constant 1
  int r;
  double tail, rho;  // tail(k) = tail * rho^(k-1) for k = 1, 2, ...

  explicit Recursive(double sigma) {
    using C = std::complex<double>;
    // Deriche: exp(-t²/2σ²) ~ sum of two damped cosine/sine pairs in t/σ.
    const double a0 = 1.680, a1 = 3.735, b0 = 1.783, w0 = 0.6318;
    const double c0 = -0.6803, c1 = -0.2598, b1 = 1.723, w1 = 1.997;
    const C pole[4] = {std::exp(C(-b0, w0) / sigma), std::exp(C(-b0, -w0) / sigma), std::exp(C(-b1, w1) / sigma),
                       std::exp(C(-b1, -w1) / sigma)};
    const C weight[4] = {C(a0, -a1) / 2.0, C(a0, a1) / 2.0, C(c0, -c1) / 2.0, C(c0, c1) / 2.0};
    C den[5] = {1, 0, 0, 0, 0};
    for (const C& z : pole)
      for (int i = 4; i >= 1; i--) den[i] -= z * den[i - 1];
    C causal[4] = {}, anti[5] = {};
    for (int k = 0; k < 4; k++) {
      C p[4] = {1, 0, 0, 0};
      int deg = 0;
      for (int j = 0; j < 4; j++) {
        if (j == k) continue;
        deg++;
        for (int i = deg; i >= 1; i--) p[i] -= pole[j] * p[i - 1];
      }
      for (int i = 0; i < 4; i++) {
        causal[i] += weight[k] * p[i];
        anti[i + 1] += weight[k] * pole[k] * p[i];
      }
    }
    double sum_n = 0, sum_m = 0, sum_d = 0;
    for (int i = 0; i < 4; i++) sum_n += n[i] = causal[i].real();
    m[0] = 0;
    for (int i = 1; i <= 4; i++) sum_m += m[i] = anti[i].real();
    for (int i = 0; i <= 4; i++) sum_d += d[i] = den[i].real();

    // The sampled Gaussian: all of it (s), what the taps keep (z), and the
    // mass and mean distance of one tail beyond the radius.
    r = int(std::ceil(3 * sigma));
    const int far = r + int(std::ceil(12 * sigma)) + 8;
    double s = 1, z = 1, t = 0, moment = 0;
    for (int k = 1; k <= far; k++) {
      double g = std::exp(-double(k) * k / (2 * sigma * sigma));
      s += 2 * g;
      if (k <= r) {
        z += 2 * g;
      } else {
        t += g;
        moment += (k - r) * g;
      }
    }
    const double mean = t > 0 ? moment / t : 1;
    rho = std::clamp(1 - 1 / mean, 0.0, 1.0 - 1e-12);
    tail = t * (1 - rho) / z;
    // The recursive pair sums to the whole Gaussian with unit gain; scale it
    // to s/z, and the two tails take out 2t/z: a constant stays constant.
    const double scale = s / ((sum_n + sum_m) / sum_d * z);
    for (double& v : n) v *= scale;
    for (double& v : m) v *= scale;
    gain_causal = sum_n * scale / sum_d;
    gain_anticausal = sum_m * scale / sum_d;
  }

  // Filters LANES lines of length len together: sample i of lane l is
  // in[i*step + l*lane] (and likewise out, which must not overlap in); the
  // lanes advance side by side so the inner loops run across them. The
  // causal half and the left tail go into out on the way right, the rest is
  // added on the way back. ring holds (r+1)*LANES doubles.
  template <int LANES>
  void Lines(const double* in, double* out, int len, size_t step, size_t lane, double* ring) const {
    constexpr size_t L = LANES;
    const size_t period = size_t(r) + 1;
    auto X = [&](int i, size_t l) { return in[size_t(i) * step + l * lane]; };
    auto O = [&](int i, size_t l) -> double& { return out[size_t(i) * step + l * lane]; };
    const double decay = 1 / (1 - rho);

    // Left to right, from the steady state of x[0]; the ring keeps the last
    // r+1 values of u[i] = x[i] + rho*u[i-1] for the tail r+1 samples back.
    double x1[L], x2[L], x3[L], x4[L], y1[L], y2[L], y3[L], y4[L], acc[L], edge_tail[L];
    for (size_t l = 0; l < L; l++) {
      const double x0 = X(0, l);
      x1[l] = x2[l] = x3[l] = x0;
      y1[l] = y2[l] = y3[l] = y4[l] = x0 * gain_causal;
      acc[l] = x0 * decay;
      edge_tail[l] = tail * acc[l];
    }
    for (int i = 0; i < len; i++) {
      double* slot = ring + (size_t(i) % period) * L;
      const bool far = i >= int(period);
      for (size_t l = 0; l < L; l++) {
        const double xi = X(i, l);
        const double yi = n[0] * xi + n[1] * x1[l] + n[2] * x2[l] + n[3] * x3[l] - d[1] * y1[l] - d[2] * y2[l] -
                          d[3] * y3[l] - d[4] * y4[l];
        const double t = far ? tail * slot[l] : edge_tail[l];
        acc[l] = xi + rho * acc[l];
        slot[l] = acc[l];
        O(i, l) = yi - t;
        x3[l] = x2[l], x2[l] = x1[l], x1[l] = xi;
        y4[l] = y3[l], y3[l] = y2[l], y2[l] = y1[l], y1[l] = yi;
      }
    }
    // Right to left, from the steady state of x[len-1].
    for (size_t l = 0; l < L; l++) {
      const double xn = X(len - 1, l);
      x1[l] = x2[l] = x3[l] = x4[l] = xn;
      y1[l] = y2[l] = y3[l] = y4[l] = xn * gain_anticausal;
      acc[l] = xn * decay;
      edge_tail[l] = tail * acc[l];
    }
    for (int i = len - 1; i >= 0; i--) {
      double* slot = ring + (size_t(i) % period) * L;
      const bool far = i + int(period) < len;
      for (size_t l = 0; l < L; l++) {
        const double xi = X(i, l);
        const double yi = m[1] * x1[l] + m[2] * x2[l] + m[3] * x3[l] + m[4] * x4[l] - d[1] * y1[l] - d[2] * y2[l] -
                          d[3] * y3[l] - d[4] * y4[l];
        const double t = far ? tail * slot[l] : edge_tail[l];
        acc[l] = xi + rho * acc[l];
        slot[l] = acc[l];
        O(i, l) += yi - t;
        x4[l] = x3[l], x3[l] = x2[l], x2[l] = x1[l], x1[l] = xi;
        y4[l] = y3[l], y3[l] = y2[l], y2[l] = y1[l], y1[l] = yi;
      }
    }
  }
};

// Lines filtered together: eight doubles, one cache line of a column group.
constexpr int kLanes = 8;

}  // namespace

// Runs f over lines [0, count) in groups of kLanes, the rest one by one;
// line k starts at base + k*lane.
template <typename F>
void InGroups(int count, F f) {
  rows((count + kLanes - 1) / kLanes, [&](int g) {
    const int first = g * kLanes;
    if (first + kLanes <= count) return f.template operator()<kLanes>(first);
    for (int k = first; k < count; k++) f.template operator()<1>(k);
  });
}

plane gaussRecursive(const plane& in, double sigma) {
  if (!(sigma > 0) || in.v.empty()) return in;
  const int w = in.w, h = in.h;
  const Recursive f(sigma);
  // Rows side by side, then columns side by side; a line gives the same
  // bits whichever group it runs in.
  plane mid(w, h);
  auto run = [&]<int N>(const double* src, double* dst, int len, size_t step, size_t lane) {
    thread_local std::vector<double> ring;
    ring.resize((size_t(f.r) + 1) * kLanes);
    f.Lines<N>(src, dst, len, step, lane, ring.data());
  };
  InGroups(h, [&]<int N>(int y) { run.template operator()<N>(in.Row(y), mid.Row(y), w, 1, size_t(w)); });
  plane out(w, h);
  InGroups(w, [&]<int N>(int x) { run.template operator()<N>(mid.v.data() + x, out.v.data() + x, h, size_t(w), 1); });
  return out;
}

plane plane::gauss(double sigma) const {
  if (!(sigma > 0)) return *this;
  // No recipe comes near this; it keeps the radius an int.
  sigma = std::min(sigma, 1e5);
  if (std::ceil(3 * sigma) <= kExactGaussRadius) return gaussExact(*this, sigma);
  return gaussRecursive(*this, sigma);
}

plane lumaPlane(const image::Image& img) {
  plane p(img.Width(), img.Height());
  const int w = img.Width();
  rows(img.Height(), [&](int y) {
    const uint8_t* s = img.Row(y);
    double* d = p.Row(y);
    for (int x = 0; x < w; x++, s += 4) d[x] = luma(s[0], s[1], s[2]) / 255;
  });
  return p;
}

}  // namespace fx
