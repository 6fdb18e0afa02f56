// Our JSON writer against Node's JSON.stringify over a generated corpus:
// after sorting keys and applying the store's extra escapes, the bytes must
// be the same.
#include <random>

#include <gtest/gtest.h>

#include "base/files.h"
#include "base/json.h"
#include "base/process.h"

namespace base {
namespace {

// With -e no script name enters argv, so process.argv[1] is the corpus path. byBytes compares
// UTF-8 bytes because JavaScript's default sort goes by UTF-16 units, while the writer keeps keys
// in byte order. The expected texts go out as one JSON array of strings, so the line feeds inside
// them cannot blur where a document ends.
const char* kNodeScript = R"JS(
const fs = require('fs');
const docs = JSON.parse(fs.readFileSync(process.argv[1], 'utf8'));
// Layout by hand (a JS object would put integer-like keys first); every
// string and number still comes from JSON.stringify.
const pad = (n) => '  '.repeat(n);
const byBytes = (a, b) => Buffer.compare(Buffer.from(a), Buffer.from(b));
const ser = (v, n) => {
  if (Array.isArray(v)) {
    if (!v.length) return '[]';
    return '[\n' + v.map(x => pad(n + 1) + ser(x, n + 1)).join(',\n') + '\n' + pad(n) + ']';
  }
  if (v && typeof v === 'object') {
    const keys = Object.keys(v).sort(byBytes);
    if (!keys.length) return '{}';
    return '{\n' + keys.map(k => pad(n + 1) + JSON.stringify(k) + ': ' + ser(v[k], n + 1)).join(',\n') +
      '\n' + pad(n) + '}';
  }
  return JSON.stringify(v);
};
const esc = (s) => s.replace(/</g, '\\u003c').replace(/>/g, '\\u003e').replace(/&/g, '\\u0026')
  .replace(/\u2028/g, '\\u2028').replace(/\u2029/g, '\\u2029');
process.stdout.write(JSON.stringify(docs.map(d => esc(ser(d, 0)) + '\n')));
)JS";

// Past depth 4 only the four scalar kinds can be drawn, which ends the recursion: containers occur
// at depths 0 to 4, and depth 5 holds scalars.
Json RandomValue(std::mt19937& rng, int depth) {
  static const std::vector<std::string> kStrings = {
      "", "plain", "a<b>&c", "quote\" back\\slash", "tab\tnl\ncr\r", std::string("\x01\x1f", 2), "caf\xc3\xa9",
      "\xe2\x80\xa8 \xe2\x80\xa9", "emoji \xf0\x9f\x98\x80", "</script>", "\x7f"};
  // Several of these sit where the number layout changes: 1e20 is written out in digits but 1e21
  // with an exponent, and likewise 1e-6 and 1e-7. 9007199254740993 is 2^53 + 1, which no double
  // holds, so it is stored as 9007199254740992.
  static const std::vector<double> kNumbers = {0,       1,          -1,      1080,    0.5,         1e21,   1e20,
                                               1e-6,    1e-7,       123.456, -2.5e-8, 1.7976931348623157e308,
                                               5e-324,  0.1 + 0.2,  1e100,   4294967296.5, 9007199254740993.0};
  int kind = static_cast<int>(rng() % (depth > 4 ? 4 : 6));
  switch (kind) {
    case 0: return kNumbers[rng() % kNumbers.size()];
    case 1: return kStrings[rng() % kStrings.size()];
    case 2: return (rng() % 2) == 0;
    case 3: return nullptr;
    case 4: {
      Json a = Json::array();
      for (unsigned i = rng() % 4; i > 0; i--) a.push_back(RandomValue(rng, depth + 1));
      return a;
    }
    default: {
      Json o = Json::object();
      // The 11 strings and 3 suffixes make 33 possible names; a name drawn twice overwrites its
      // value, so an object may end up smaller than the count drawn.
      for (unsigned i = rng() % 5; i > 0; i--) o[kStrings[rng() % kStrings.size()] + std::to_string(rng() % 3)] = RandomValue(rng, depth + 1);
      return o;
    }
  }
}

TEST(JsonPeer, MatchesNodeStringify) {
  std::mt19937 rng(20261216);
  Json docs = Json::array();
  for (int i = 0; i < 300; i++) docs.push_back(RandomValue(rng, 0));
  std::string path = ::testing::TempDir() + "lumarel-json-corpus.json";
  // Node reads what Compact wrote, while the comparison below uses Pretty, so both forms have to
  // carry the same values.
  ASSERT_TRUE(WriteFile(path, Compact(docs).value()));
  SpawnOptions o;
  o.argv = {"node", "-e", kNodeScript, path};
  auto r = base::Run(base::Context::WithTimeout({}, std::chrono::seconds(30)), o);
  ASSERT_TRUE(r) << r.error().Text();
  ASSERT_TRUE(r->exit.Success()) << r->err;
  auto want = ParseJSON(r->out).value();
  ASSERT_EQ(want.size(), docs.size());
  for (size_t i = 0; i < docs.size(); i++) {
    EXPECT_EQ(Pretty(docs[i]).value(), want[i].get<std::string>()) << i;
  }
  RemoveAll(path);
}

}  // namespace
}  // namespace base
