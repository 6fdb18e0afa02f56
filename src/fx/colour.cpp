// Colour and tone corrections that move no pixel: curves, levels, shadows
// and highlights, HDR toning, auto correction, hue/saturation/lightness,
// vibrance, selective colour, the channel mixer, gradient maps, photo
// filters, colour matching and the named looks. Alpha is never touched
// (except by a look mixed back at an amount below 1).
//
// Maps where each channel depends on itself alone run as three 256-entry
// byte tables.
#include <algorithm>
#include <cmath>

#include "base/gofmt.h"
#include "fx/kinds.h"
#include "fx/treat.h"

namespace fx {
namespace {

inline double S(double t) { return t * t * (3 - 2 * t); }

// A curve table looked up at x: the entry nearest clamp01(x) * 255.
inline double Lookup(const std::array<double, 256>& t, double x) { return t[size_t(std::round(clamp01(x) * 255))]; }

}  // namespace

// ---------------------------------------------------------------- HSL

HSL rgbToHSL(double r, double g, double b) {
  const double mx = std::max({r, g, b}), mn = std::min({r, g, b});
  const double l = (mx + mn) / 2;
  if (mx == mn) return {0, 0, l};
  const double d = mx - mn;
  double h;
  if (r == mx) {
    h = std::fmod((g - b) / d, 6);  // keeps the dividend's sign
  } else if (g == mx) {
    h = 2 + (b - r) / d;
  } else {
    h = 4 + (r - g) / d;
  }
  h *= 60;
  if (h < 0) h += 360;
  return {h, d / (1 - std::abs(2 * l - 1)), l};
}

RGB hslToRGB(double h, double s, double l) {
  double hp = std::fmod(h, 360) / 60;
  if (hp < 0) hp += 6;
  const double c = (1 - std::abs(2 * l - 1)) * s;
  const double x = c * (1 - std::abs(std::fmod(hp, 2) - 1));
  RGB o;
  switch (toInt(hp)) {
    case 0:
      o = {c, x, 0};
      break;
    case 1:
      o = {x, c, 0};
      break;
    case 2:
      o = {0, c, x};
      break;
    case 3:
      o = {0, x, c};
      break;
    case 4:
      o = {x, 0, c};
      break;
    default:
      o = {c, 0, x};
      break;
  }
  const double m = l - c / 2;
  return {o.r + m, o.g + m, o.b + m};
}

double rangeWeight(std::string_view range, double hue) {
  if (range.empty()) return 1;
  const double* centre = FindHueRange(range);
  const double c = centre ? *centre : 0;
  const double t = clamp01((std::abs(std::fmod(hue - c + 540, 360) - 180) - 15) / 30);
  return 1 - S(t);
}

// ---------------------------------------------------------------- tone maps

image::Image& curves(image::Image& img, const Step& s) {
  const auto all = curveLUT(s.rgb), r = curveLUT(s.r), g = curveLUT(s.g), b = curveLUT(s.b);
  // The channel's own curve first, then the master curve.
  return mapChannels(img, channelMaps([&](double rv, double gv, double bv) {
                       return RGB{Lookup(all, Lookup(r, rv)), Lookup(all, Lookup(g, gv)), Lookup(all, Lookup(b, bv))};
                     }));
}

image::Image& levels(image::Image& img, const Step& s) {
  const double black = s.black, gamma = orF(s.gamma, 1), out_black = s.outBlack, out_white = orF(s.outWhite, 1);
  double white = orF(s.white, 1);
  if (white <= black) white = black + 1 / 255.0;
  auto f = [&](double v) {
    return std::pow(clamp01((v - black) / (white - black)), 1 / gamma) * (out_white - out_black) + out_black;
  };
  return mapChannels(img, channelMaps([&](double r, double g, double b) { return RGB{f(r), f(g), f(b)}; }));
}

image::Image& shadowsHighlights(image::Image& img, double shadows, double highlights, double radius) {
  const plane bl = lumaPlane(img).gauss(radius / 2.5);
  const int w = img.Width();
  rows(img.Height(), [&](int y) {
    uint8_t* p = img.Row(y);
    const double* br = bl.Row(y);
    for (int x = 0; x < w; x++, p += 4) {
      const double b = br[x];
      const double ws = 1 - S(clamp01(2 * b)), wh = S(clamp01(2 * (b - 0.5)));
      const double f = 1 + ws * shadows * 0.9 - wh * highlights * 0.45;
      p[0] = u8(f * p[0]), p[1] = u8(f * p[1]), p[2] = u8(f * p[2]);
    }
  });
  return img;
}

image::Image& hdr(image::Image& img, double strength, double detail, double radius) {
  const plane l = lumaPlane(img);
  const plane bl = l.gauss(radius / 2.5);
  const int w = img.Width();
  rows(img.Height(), [&](int y) {
    uint8_t* p = img.Row(y);
    const double *lr = l.Row(y), *br = bl.Row(y);
    for (int x = 0; x < w; x++, p += 4) {
      const double lp = lr[x], bp = br[x];
      double f = 1;
      if (lp > 0.002) {
        // The local mean pulled toward mid grey, the detail around it raised.
        const double t = clamp01((1 - 0.7 * strength) * (bp - 0.5) + 0.5 + (1.5 * detail + 1) * (lp - bp));
        f = t / lp;
      }
      p[0] = u8(p[0] * f), p[1] = u8(p[1] * f), p[2] = u8(p[2] * f);
    }
  });
  return img;
}

image::Image& autoCorrect(image::Image& img, std::string_view mode) {
  // Histograms of R, G, B and luminance, counted per band of rows and then
  // added, so the counts are exact whatever the workers.
  using Hist = std::array<std::array<int64_t, 256>, 4>;
  constexpr int kBand = 64;
  const int w = img.Width(), h = img.Height();
  const int bands = (h + kBand - 1) / kBand;
  std::vector<Hist> partial(size_t(bands), Hist{});
  rows(bands, [&](int band) {
    Hist& hs = partial[size_t(band)];
    for (int y = band * kBand; y < std::min(h, (band + 1) * kBand); y++) {
      const uint8_t* p = img.Row(y);
      for (int x = 0; x < w; x++, p += 4) {
        hs[0][p[0]]++, hs[1][p[1]]++, hs[2][p[2]]++;
        hs[3][u8(0.2126 * p[0] + 0.7152 * p[1] + 0.0722 * p[2])]++;
      }
    }
  });
  Hist hist{};
  for (const Hist& hs : partial)
    for (size_t c = 0; c < 4; c++)
      for (size_t i = 0; i < 256; i++) hist[c][i] += hs[c][i];
  // Bounds that clip half a per cent of the pixels at each end.
  const int64_t clip = int64_t(w) * h / 200;
  auto bounds = [&](const std::array<int64_t, 256>& hs, double* lo, double* hi) {
    int d = 0;
    for (int64_t sum = 0; d < 255; d++)
      if ((sum += hs[size_t(d)]) > clip) break;
    int e = 255;
    for (int64_t sum = 0; e > d; e--)
      if ((sum += hs[size_t(e)]) > clip) break;
    *lo = d / 255.0;
    *hi = std::max(e, d + 1) / 255.0;
  };
  double lo[3], hi[3];
  if (mode == "contrast") {
    bounds(hist[3], &lo[0], &hi[0]);
    lo[1] = lo[2] = lo[0], hi[1] = hi[2] = hi[0];
  } else {
    for (int c = 0; c < 3; c++) bounds(hist[size_t(c)], &lo[c], &hi[c]);
  }
  if (mode == "color") {
    // Every channel centred on the mean of the six bounds.
    const double m = (lo[0] + hi[0] + lo[1] + hi[1] + lo[2] + hi[2]) / 6;
    for (int c = 0; c < 3; c++) {
      const double shift = m - (lo[c] + hi[c]) / 2;
      lo[c] -= shift, hi[c] -= shift;
    }
  }
  return mapChannels(
      img, channelMaps([&](double r, double g, double b) {
        return RGB{(r - lo[0]) / (hi[0] - lo[0]), (g - lo[1]) / (hi[1] - lo[1]), (b - lo[2]) / (hi[2] - lo[2])};
      }));
}

// ---------------------------------------------------------------- per pixel

image::Image& hsl(image::Image& img, const Step& s) {
  return each(img, [&](double r, double g, double b) {
    const HSL c = rgbToHSL(r, g, b);
    // Nearly grey pixels have no hue to belong to a range.
    const double m = s.range.empty() ? 1 : rangeWeight(s.range, c.h) * smooth(0, 0.08, c.s);
    const double h = c.h + s.hue * m;
    // A grey has no hue: saturating it would paint it the red of hue 0.
    const double sat =
        c.s == 0 ? 0 : clamp01(s.saturation >= 0 ? c.s + (1 - c.s) * s.saturation * m : c.s * (1 + s.saturation * m));
    const double l = clamp01(s.lightness >= 0 ? c.l + (1 - c.l) * s.lightness * m : c.l * (1 + s.lightness * m));
    return hslToRGB(h, sat, l);
  });
}

image::Image& vibrance(image::Image& img, const Step& s) {
  return each(img, [&](double r, double g, double b) {
    const HSL c = rgbToHSL(r, g, b);
    // A grey has no hue to boost (it would turn the red of hue 0).
    if (c.s == 0) return RGB{r, g, b};
    // Skin-like hues gain less as they get lighter.
    const double protect = 1 - 0.5 * rangeWeight("reds", c.h) * smooth(0.2, 0.5, c.l);
    const double sat = clamp01((c.s + s.vibrance * (1 - c.s) * (1 - c.s) * protect) * (1 + s.saturation));
    return hslToRGB(c.h, sat, c.l);
  });
}

image::Image& selective(image::Image& img, const Step& s) {
  return each(img, [&](double r, double g, double b) {
    const HSL c = rgbToHSL(r, g, b);
    const double w = rangeWeight(s.range, c.h) * smooth(0, 0.1, c.s);
    if (w == 0) return RGB{r, g, b};
    const double k = s.black;
    auto ink = [&](double v, double a) { return v - 0.5 * (a * w) * (1 - k * w) - 0.5 * v * (k * w); };
    return RGB{ink(r, s.cyan), ink(g, s.magenta), ink(b, s.yellow)};
  });
}

image::Image& mixer(image::Image& img, const std::vector<double>& matrix, bool mono) {
  static constexpr double kIdentity[9] = {1, 0, 0, 0, 1, 0, 0, 0, 1};
  const double* m = matrix.size() == 9 ? matrix.data() : kIdentity;
  return each(img, [&](double r, double g, double b) {
    const double rr = m[0] * r + m[1] * g + m[2] * b;
    if (mono) return RGB{rr, rr, rr};
    return RGB{rr, m[3] * r + m[4] * g + m[5] * b, m[6] * r + m[7] * g + m[8] * b};
  });
}

image::Image& gradientMap(image::Image& img, const std::vector<Stop>& stops) {
  struct Cs {
    double p;
    image::Color c;
  };
  std::vector<Cs> cs;
  for (const Stop& s : stops) cs.push_back({s.Pos, mustColor(s.Color)});
  // Equal positions keep their order.
  std::stable_sort(cs.begin(), cs.end(), [](const Cs& a, const Cs& b) { return a.p < b.p; });
  if (cs.empty()) return img;  // validation asks for two stops
  // The colour of every luminance byte, as the bytes written.
  std::array<std::array<uint8_t, 3>, 256> table;
  for (int i = 0; i < 256; i++) {
    const double t = i / 255.0;
    size_t a = 0, e = cs.size() - 1;
    for (size_t j = 0; j + 1 < cs.size(); j++)
      if (cs[j].p <= t && t <= cs[j + 1].p) {
        a = j, e = j + 1;
        break;
      }
    const double pa = cs[a].p, pe = cs[e].p;
    const double u = pa < pe ? clamp01((t - pa) / (pe - pa)) : 0;
    const image::Color ca = cs[a].c, ce = cs[e].c;
    table[size_t(i)] = {u8((ca.r + (ce.r - ca.r) * u) / 255 * 255), u8((ca.g + (ce.g - ca.g) * u) / 255 * 255),
                        u8((ca.b + (ce.b - ca.b) * u) / 255 * 255)};
  }
  const int w = img.Width();
  rows(img.Height(), [&](int y) {
    uint8_t* p = img.Row(y);
    for (int x = 0; x < w; x++, p += 4) {
      const auto& c = table[u8(luma(p[0] / 255.0, p[1] / 255.0, p[2] / 255.0) * 255)];
      p[0] = c[0], p[1] = c[1], p[2] = c[2];
    }
  });
  return img;
}

image::Image& photoFilter(image::Image& img, image::Color color, double density) {
  const RGB c = unit(color);
  return each(img, [&](double r, double g, double b) {
    // A doubled multiply mixed in by the density, then the luminance put back.
    const RGB t{r + (2 * c.r * r - r) * density, g + (2 * c.g * g - g) * density, b + (2 * c.b * b - b) * density};
    const double l0 = luma(r, g, b), l1 = luma(t.r, t.g, t.b);
    if (l1 > 0) return RGB{t.r * (l0 / l1), t.g * (l0 / l1), t.b * (l0 / l1)};
    return t;
  });
}

namespace {

// Mean and deviation of each colour channel (values byte / 255) over every
// pixel, from exact integer sums.
struct Stats {
  double mean[3], dev[3];
};

Stats StatsOf(const image::Image& img) {
  constexpr int kBand = 64;
  const int w = img.Width(), h = img.Height();
  const int bands = (h + kBand - 1) / kBand;
  std::vector<std::array<int64_t, 6>> partial(size_t(bands), std::array<int64_t, 6>{});
  rows(bands, [&](int band) {
    auto& s = partial[size_t(band)];
    for (int y = band * kBand; y < std::min(h, (band + 1) * kBand); y++) {
      const uint8_t* p = img.Row(y);
      for (int x = 0; x < w; x++, p += 4)
        for (int c = 0; c < 3; c++) s[size_t(c)] += p[c], s[size_t(c + 3)] += p[c] * p[c];
    }
  });
  std::array<int64_t, 6> sum{};
  for (const auto& s : partial)
    for (size_t i = 0; i < 6; i++) sum[i] += s[i];
  const double n = double(w) * h;
  Stats st;
  for (int c = 0; c < 3; c++) {
    st.mean[c] = double(sum[size_t(c)]) / n / 255;
    const double sq = double(sum[size_t(c + 3)]) / n / (255.0 * 255.0);
    st.dev[c] = std::sqrt(std::max(0.000001, sq - st.mean[c] * st.mean[c]));
  }
  return st;
}

}  // namespace

image::Image& matchColor(image::Image& img, const image::Image& reference, double amount) {
  const Stats p = StatsOf(img), r = StatsOf(reference);
  auto f = [&](double v, int c) { return v + amount * (((v - p.mean[c]) * r.dev[c] / p.dev[c] + r.mean[c]) - v); };
  return mapChannels(img, channelMaps([&](double rv, double gv, double bv) {
                       return RGB{f(rv, 0), f(gv, 1), f(bv, 2)};
                     }));
}

base::Result<image::Image> look(image::Image&& img, std::string_view name, double amount, double scale) {
  const std::vector<Step>* steps = FindLook(name);
  if (!steps) return base::Fail(fmt::format("no look {}", base::Quote(name)));
  const image::Image untouched = img;
  // No mask and no project files; the preset's pixel sizes shrink with the
  // render like a recipe's own.
  const FileReader none;
  const Ctx ctx{nullptr, none, scale};
  for (const Step& s : *steps) {
    auto next = apply(scale < 1 ? s.scaled(scale) : s, std::move(img), ctx);
    if (!next) return next;
    img = std::move(*next);
  }
  if (amount >= 1) return std::move(img);
  plane m(img.Width(), img.Height());
  std::fill(m.v.begin(), m.v.end(), amount);
  return mixPlane(untouched, img, m);
}

}  // namespace fx
