// Validation of one step, and the colour syntax.
#include <fmt/ranges.h>

#include "base/crypto.h"
#include "base/gofmt.h"
#include "base/strings.h"
#include "fx/kinds.h"

namespace fx {

// Checks a step's settings against the rules of its kind and parses colour text. Step::check tries
// checkCraft first and handles basic and unknown kinds itself; either way the kind's own check
// fills a local Faults, whose Result turns the gathered messages into one error. ParseColor reads
// the colour syntax, and mustColor and colorOr wrap it to return a plain colour.
void Faults::Range(std::string_view key, double v, double lo, double hi) {
  if (v >= lo && v <= hi) return;
  Add(fmt::format("{} must be between {} and {}", key, base::FormatG(lo), base::FormatG(hi)));
}

void Faults::Colors(std::initializer_list<std::pair<std::string_view, std::string_view>> fields) {
  for (const auto& [name, value] : fields) {
    if (value.empty()) continue;
    // An empty field counts as unset; the first bad colour ends the call, so later fields go
    // unreported.
    if (auto c = ParseColor(value); !c) {
      Add(fmt::format("{}: {}", name, c.error().Text()));
      return;
    }
  }
}

base::Result<void> Faults::Result() const {
  if (lines_.empty()) return {};
  return base::Fail(base::Join(lines_, "\n"));
}

namespace {

bool ValidRegion(std::string_view region) {
  static constexpr std::string_view kRegions[] = {"", "subject", "background", "top", "bottom", "left", "right", "center"};
  for (std::string_view r : kRegions)
    if (region == r) return true;
  // Only the prefix is tested; whether the mask exists is not checked here.
  return base::HasPrefix(region, "mask:");
}

std::string UnknownKind() {
  return fmt::format("unknown treatment; use one of {}, {}", fmt::join(BasicKinds(), ", "), fmt::join(CraftKinds(), ", "));
}

}  // namespace

base::Result<void> Step::checkCraft(bool* craft) const {
  // An unknown type leaves craft false and returns success, so the caller must read craft before
  // trusting the result.
  const KindSpec* k = FindKind(type);
  *craft = k && k->cls != Class::kBasic;
  if (!*craft) return {};
  Faults f;
  k->check(*this, f);
  if (k->cls == Class::kCraft) {
    if (!ValidRegion(region)) {
      f.Add("region is subject, background, top, bottom, left, right, center or \"mask:<file>\"");
    } else {
      // Feather is ranged only once the region is valid, and only for Class::kCraft.
      f.Range("feather", feather, 0, 400);
    }
  }
  return f.Result();
}

base::Result<void> Step::check() const {
  bool craft = false;
  auto crafted = checkCraft(&craft);
  if (craft) return crafted;
  if (!region.empty() || feather != 0)
    return base::Fail("region works on craft steps; wrap this one with curves or levels instead");
  const KindSpec* k = FindKind(type);
  if (!k) return base::Fail(UnknownKind());
  Faults f;
  k->check(*this, f);
  return f.Result();
}

base::Result<image::Color> ParseColor(std::string_view text) {
  if (text.size() >= 6 && base::HasPrefix(text, "brand."))
    return base::Fail(fmt::format(
        "{} was not resolved to a colour; use a brand role that exists in brand.json, or a hex", text));
  auto bad = [&] { return base::Fail(fmt::format("{} is not a #rrggbb colour", base::Quote(text))); };
  if (!base::HasPrefix(text, "#")) return bad();
  std::string_view hex = text.substr(1);
  std::string digits;
  if (hex.size() == 3) {
    // Each digit is doubled: "#f80" becomes "ff8800".
    for (char c : hex) digits += {c, c};
  } else if (hex.size() == 6 || hex.size() == 8) {
    digits = hex;  // the seventh and eighth digits are a brand colour's alpha, ignored
  } else {
    return bad();
  }
  // The digits number six or eight by now, so a successful decode holds at least the three bytes
  // read below.
  auto bytes = base::Unhex(digits);
  if (!bytes) return bad();
  return image::Color{uint8_t((*bytes)[0]), uint8_t((*bytes)[1]), uint8_t((*bytes)[2]), 255};
}

base::Result<void> blendMode(std::string_view mode) {
  if (mode.empty()) return {};
  std::vector<std::string> names;
  for (std::string_view m : BlendModes()) {
    if (m == mode) return {};
    names.emplace_back(m);
  }
  return base::Fail(fmt::format("mode is one of {}", base::Join(names, ", ")));
}

// Drops the parse error: malformed text becomes transparent black.
image::Color mustColor(std::string_view text) {
  auto c = ParseColor(text);
  return c ? *c : image::Color{0, 0, 0, 0};
}

// The default covers empty text only; malformed text still gives mustColor's transparent black.
image::Color colorOr(std::string_view text, image::Color def) { return text.empty() ? def : mustColor(text); }

}  // namespace fx
