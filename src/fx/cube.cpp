// 3D colour lookup tables in the ".cube" text format: a bounded reader and
// trilinear application.
#include <charconv>

#include "fx/kinds.h"
#include "fx/treat.h"

namespace fx {
namespace {

constexpr const char* kNotACube = "not a 3D .cube look (LUT_3D_SIZE with size³ rows)";

bool IsSpace(char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n' || c == '\v' || c == '\f'; }

std::string_view Trim(std::string_view s) {
  while (!s.empty() && IsSpace(s.front())) s.remove_prefix(1);
  while (!s.empty() && IsSpace(s.back())) s.remove_suffix(1);
  return s;
}

// The first four fields of a line split at runs of white space, and how
// many there are (counting stops at five).
int Fields(std::string_view line, std::string_view out[4]) {
  int n = 0;
  size_t i = 0;
  while (i < line.size() && n < 5) {
    while (i < line.size() && IsSpace(line[i])) i++;
    if (i == line.size()) break;
    const size_t start = i;
    while (i < line.size() && !IsSpace(line[i])) i++;
    if (n < 4) out[n] = line.substr(start, i - start);
    n++;
  }
  return n;
}

// A whole field read as a number, or nothing. A leading "+" is allowed.
template <typename T>
bool Number(std::string_view s, T* v) {
  if (s.size() > 1 && s[0] == '+' && s[1] != '-') s.remove_prefix(1);
  const auto [end, ec] = std::from_chars(s.data(), s.data() + s.size(), *v);
  return ec == std::errc() && end == s.data() + s.size();
}

}  // namespace

base::Result<lut3> parseCube(std::string_view text) {
  // More rows than the largest table can hold fail at once, so a huge file
  // costs no more memory than a valid one.
  constexpr size_t kMaxRows = size_t(kMaxCubeSize) * kMaxCubeSize * kMaxCubeSize;
  lut3 t;
  int64_t n = 0;
  while (!text.empty()) {
    const size_t nl = text.find('\n');
    std::string_view line = text.substr(0, nl);
    text.remove_prefix(nl == std::string_view::npos ? text.size() : nl + 1);
    if (line.size() > kMaxCubeLine) return base::Fail(kNotACube);
    line = Trim(line);
    if (line.empty() || line[0] == '#') continue;
    std::string_view f[4];
    const int count = Fields(line, f);
    if (count == 2 && f[0] == "LUT_3D_SIZE") {
      if (!Number(f[1], &n)) n = 0;
      continue;
    }
    const char c = line[0];
    if (count != 3 || !(c == '-' || c == '.' || (c >= '0' && c <= '9'))) continue;
    if (t.data.size() == kMaxRows) return base::Fail(kNotACube);
    std::array<double, 3> row;
    for (size_t i = 0; i < 3; i++)
      if (!Number(f[i], &row[i])) row[i] = 0;
    t.data.push_back(row);
  }
  if (n < 2 || n > kMaxCubeSize || t.data.size() != size_t(n * n * n)) return base::Fail(kNotACube);
  t.n = int(n);
  return t;
}

base::Result<lut3> loadCube(const FileReader& files, std::string_view name) {
  if (!files) return base::Fail("this step reads a project file, which is not available here");
  auto bytes = files(name);
  if (!bytes) return base::Fail(base::Error::Wrap(fmt::format("{}: {}", name, bytes.error().Text()), bytes.error()));
  return parseCube(*bytes);
}

image::Image& applyLUT(image::Image& img, const lut3& t, double amount) {
  const int n = t.n, q = n - 1;
  // Grid index, next index and fraction of every byte value.
  struct Axis {
    int i0[256], i1[256];
    double f[256];
  } ax;
  for (int v = 0; v < 256; v++) {
    const double x = q * (v / 255.0);
    const int i = int(x);
    ax.i0[v] = i, ax.i1[v] = std::min(i + 1, q), ax.f[v] = x - i;
  }
  const auto* d = t.data.data();
  const size_t sn = size_t(n);
  const int w = img.Width();
  rows(img.Height(), [&](int y) {
    uint8_t* p = img.Row(y);
    for (int x = 0; x < w; x++, p += 4) {
      const size_t r0 = size_t(ax.i0[p[0]]), r1 = size_t(ax.i1[p[0]]);
      const size_t g0 = size_t(ax.i0[p[1]]), g1 = size_t(ax.i1[p[1]]);
      const size_t b0 = size_t(ax.i0[p[2]]), b1 = size_t(ax.i1[p[2]]);
      const double fr = ax.f[p[0]], fg = ax.f[p[1]], fb = ax.f[p[2]];
      const auto& c000 = d[r0 + sn * (g0 + sn * b0)];
      const auto& c100 = d[r1 + sn * (g0 + sn * b0)];
      const auto& c010 = d[r0 + sn * (g1 + sn * b0)];
      const auto& c110 = d[r1 + sn * (g1 + sn * b0)];
      const auto& c001 = d[r0 + sn * (g0 + sn * b1)];
      const auto& c101 = d[r1 + sn * (g0 + sn * b1)];
      const auto& c011 = d[r0 + sn * (g1 + sn * b1)];
      const auto& c111 = d[r1 + sn * (g1 + sn * b1)];
      double out[3];
      for (size_t c = 0; c < 3; c++) {
        // Along red for the four green-blue corners, then green, then blue.
        const double c00 = c000[c] + (c100[c] - c000[c]) * fr, c10 = c010[c] + (c110[c] - c010[c]) * fr;
        const double c01 = c001[c] + (c101[c] - c001[c]) * fr, c11 = c011[c] + (c111[c] - c011[c]) * fr;
        const double c0 = c00 + (c10 - c00) * fg, c1 = c01 + (c11 - c01) * fg;
        const double v = p[c] / 255.0;
        out[c] = v + ((c0 + (c1 - c0) * fb) - v) * amount;
      }
      p[0] = u8(out[0] * 255), p[1] = u8(out[1] * 255), p[2] = u8(out[2] * 255);
    }
  });
  return img;
}

}  // namespace fx
