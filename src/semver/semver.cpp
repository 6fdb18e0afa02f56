#include "semver/semver.h"

#include <optional>
#include <string>
#include <vector>

#include "base/strings.h"

namespace semver {

namespace {

struct Version {
  std::string_view major, minor, patch;  // digits only, leading zeros kept
  std::vector<std::string_view> pre;     // empty: a release
};

bool allDigits(std::string_view s) {
  if (s.empty()) return false;
  for (char c : s) {
    if (c < '0' || c > '9') return false;
  }
  return true;
}

// Numbers of any length, as numbers: leading zeros do not count.
int compareNumbers(std::string_view a, std::string_view b) {
  while (a.size() > 1 && a.front() == '0') a.remove_prefix(1);
  while (b.size() > 1 && b.front() == '0') b.remove_prefix(1);
  if (a.size() != b.size()) return a.size() < b.size() ? -1 : 1;
  int c = a.compare(b);
  return c < 0 ? -1 : (c > 0 ? 1 : 0);
}

std::vector<std::string_view> split(std::string_view s, char sep) {
  std::vector<std::string_view> out;
  for (;;) {
    size_t at = s.find(sep);
    out.push_back(s.substr(0, at));
    if (at == std::string_view::npos) return out;
    s.remove_prefix(at + 1);
  }
}

std::optional<Version> parse(std::string_view text) {
  std::string_view s = base::TrimSpace(text);
  if (s.starts_with('v')) s.remove_prefix(1);
  s = s.substr(0, s.find('+'));
  std::string_view core = s, pre;
  bool has_pre = false;
  if (size_t dash = s.find('-'); dash != std::string_view::npos) {
    core = s.substr(0, dash);
    pre = s.substr(dash + 1);
    has_pre = true;
    if (pre.empty()) return std::nullopt;
  }
  auto parts = split(core, '.');
  if (parts.size() != 3) return std::nullopt;
  for (auto p : parts) {
    if (!allDigits(p)) return std::nullopt;
  }
  Version v{parts[0], parts[1], parts[2], {}};
  if (has_pre) v.pre = split(pre, '.');
  return v;
}

int compareIdentifiers(std::string_view a, std::string_view b) {
  const bool an = allDigits(a), bn = allDigits(b);
  if (an && bn) return compareNumbers(a, b);
  if (an != bn) return an ? -1 : 1;
  int c = a.compare(b);
  return c < 0 ? -1 : (c > 0 ? 1 : 0);
}

}  // namespace

int Compare(std::string_view a, std::string_view b) {
  auto va = parse(a), vb = parse(b);
  if (!va || !vb) return va ? 1 : (vb ? -1 : 0);
  for (auto [x, y] : {std::pair{va->major, vb->major}, {va->minor, vb->minor}, {va->patch, vb->patch}}) {
    if (int c = compareNumbers(x, y); c != 0) return c;
  }
  if (va->pre.empty() || vb->pre.empty()) {
    if (va->pre.empty() && vb->pre.empty()) return 0;
    return va->pre.empty() ? 1 : -1;
  }
  for (size_t i = 0; i < va->pre.size() && i < vb->pre.size(); ++i) {
    if (int c = compareIdentifiers(va->pre[i], vb->pre[i]); c != 0) return c;
  }
  if (va->pre.size() == vb->pre.size()) return 0;
  return va->pre.size() < vb->pre.size() ? -1 : 1;
}

bool Valid(std::string_view v) { return parse(v).has_value(); }

}  // namespace semver
