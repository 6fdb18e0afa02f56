// The compiled-in catalogue, read once on first use and indexed by the
// lower-cased family name.
#include <mutex>
#include <unordered_map>

#include "base/decode.h"
#include "base/embed.h"
#include "base/strings.h"
#include "fonts/fonts.h"

LUMAREL_EMBEDDED_DECLARE(fonts_catalogue);

namespace fonts {
namespace {

// The index stores positions in list, so the list must not be reordered or shortened once it is
// built.
struct Catalogue {
  std::vector<Family> list;
  std::unordered_map<std::string, size_t> index;  // lower-cased name -> position
};

// It is all or nothing: a missing file, text that is not a JSON array or an entry the decoder
// rejects gives an empty catalogue.
Catalogue load() {
  Catalogue c;
  auto text = LUMAREL_EMBEDDED(fonts_catalogue).Find("catalogue.json");
  if (!text) return c;
  auto doc = base::ParseJSON(*text);
  if (!doc || !doc->is_array()) return c;
  base::Json holder = base::Json::object();
  // The decoder reads lists by field name, so the bare array is wrapped in an object first.
  holder["list"] = std::move(*doc);
  base::Decoder d;
  for (const base::Fields& f : d.Root(holder, "catalogue").List("list")) {
    c.list.push_back({f.Str("family"), f.Str("category"), f.Ints("weights")});
  }
  if (!d.Err()) return {};
  // emplace keeps the first entry, so of two names equal in lower case the higher ranked is found.
  for (size_t i = 0; i < c.list.size(); ++i) c.index.emplace(base::ToLowerASCII(c.list[i].family), i);
  return c;
}

const Catalogue& catalogue() {
  static std::once_flag once;
  static Catalogue c;
  std::call_once(once, [] { c = load(); });
  return c;
}

}  // namespace

base::OrderedJson ToJson(const Family& f) { return base::WriteRecord(f); }

const std::vector<Family>& List() { return catalogue().list; }

std::optional<Family> Find(std::string_view name) {
  const Catalogue& c = catalogue();
  auto it = c.index.find(base::ToLowerASCII(base::TrimSpace(name)));
  if (it == c.index.end()) return std::nullopt;
  return c.list[it->second];
}

}  // namespace fonts
