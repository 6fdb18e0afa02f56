// lumarel-dev photos: search the stock photo services, resolve and download.
// Keys come from LUMAREL_UNSPLASH_KEY and LUMAREL_PIXABAY_KEY.
#include <set>

#include "base/files.h"
#include "base/strings.h"
#include "dev.h"
#include "photos/finder.h"

namespace {

constexpr const char* kBases = "[--unsplash URL] [--pixabay URL] [--openverse URL]";

// "--name value" pairs anywhere among the words, the rest in order.
struct Words {
  std::map<std::string, std::string> options;
  std::vector<std::string> positional;
};

base::Result<Words> Split(const dev::Args& a, const std::set<std::string>& known) {
  Words w;
  w.options = a.options;
  for (size_t i = 0; i < a.rest.size(); ++i) {
    const std::string& word = a.rest[i];
    if (!word.starts_with("--")) {
      w.positional.push_back(word);
      continue;
    }
    if (i + 1 >= a.rest.size()) return base::Fail("flag needs a value: " + word);
    w.options[word.substr(2)] = a.rest[++i];
  }
  for (const auto& [name, value] : w.options) {
    if (!known.contains(name)) return base::Fail("unknown flag: --" + name);
  }
  return w;
}

photos::Finder Make(const Words& w) {
  photos::Settings s;
  if (auto it = w.options.find("unsplash"); it != w.options.end()) s.unsplash_api = it->second;
  if (auto it = w.options.find("pixabay"); it != w.options.end()) s.pixabay_api = it->second;
  if (auto it = w.options.find("openverse"); it != w.options.end()) s.openverse_api = it->second;
  return photos::Finder(photos::KeysFromEnv(), s);
}

int search(const dev::Args& a) {
  auto w = Split(a, {"unsplash", "pixabay", "openverse", "count", "orientation"});
  if (!w) return dev::Fail(w.error());
  if (w->positional.size() != 1) return dev::Usage(a);
  int count = 4;
  if (auto it = w->options.find("count"); it != w->options.end()) {
    auto n = base::ParseInt(it->second);
    if (!n) return dev::Fail("--count needs a whole number");
    count = static_cast<int>(std::clamp<long long>(*n, -1000, 1000));
  }
  std::string orientation = w->options.contains("orientation") ? w->options.at("orientation") : "";
  auto found = Make(*w).Search(base::Context(), w->positional[0], orientation, count);
  if (!found) return dev::Fail(found.error());
  base::OrderedJson out = base::OrderedJson::array();
  for (const auto& p : *found) out.push_back(photos::ToJSON(p));
  return dev::PrintJSON(out);
}

int resolve(const dev::Args& a) {
  auto w = Split(a, {"unsplash", "pixabay", "openverse"});
  if (!w) return dev::Fail(w.error());
  if (w->positional.size() != 1) return dev::Usage(a);
  auto r = Make(*w).Resolve(base::Context(), w->positional[0]);
  if (!r) return dev::Fail(r.error());
  base::OrderedJson out = base::OrderedJson::object();
  out["url"] = r->url;
  out["photo"] = photos::ToJSON(r->photo);
  return dev::PrintJSON(out);
}

int download(const dev::Args& a) {
  auto w = Split(a, {"unsplash", "pixabay", "openverse"});
  if (!w) return dev::Fail(w.error());
  if (w->positional.size() != 2) return dev::Usage(a);
  auto d = Make(*w).Download(base::Context(), w->positional[0]);
  if (!d) return dev::Fail(d.error());
  if (auto wr = base::WriteFileAtomic(w->positional[1], d->bytes); !wr) return dev::Fail(wr.error());
  base::OrderedJson out = base::OrderedJson::object();
  out["file"] = w->positional[1];
  out["bytes"] = d->bytes.size();
  out["photo"] = photos::ToJSON(d->photo);
  return dev::PrintJSON(out);
}

const std::string kSearchUsage = std::string("QUERY [--count N] [--orientation tall|wide|square] ") + kBases;
const std::string kResolveUsage = std::string("ID ") + kBases;
const std::string kDownloadUsage = std::string("ID OUT ") + kBases;

LUMAREL_DEV_COMMAND("photos", "search", kSearchUsage.c_str(), search);
LUMAREL_DEV_COMMAND("photos", "resolve", kResolveUsage.c_str(), resolve);
LUMAREL_DEV_COMMAND("photos", "download", kDownloadUsage.c_str(), download);

}  // namespace
