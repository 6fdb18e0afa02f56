// Check: the version feed and what it says about this platform.
#include <map>
#include <optional>

#include "base/gofmt.h"
#include "semver/semver.h"
#include "update/checker.h"

namespace update {

namespace {

// What the feed says; keys the program does not know are ignored.
struct Feed {
  // Members the reply leaves out stay empty, and an empty `latest` or `installers` makes Check
  // report no update.
  std::string latest;
  std::string min_version;
  std::string notes;
  std::map<std::string, Installer> installers;
};

base::Error decodeError(std::string_view what) { return base::Errorf("update check: the reply's {}", what); }

// A missing or null member is its zero value; a member of another type
// fails the reply.
base::Result<void> readString(const base::Json& obj, const char* key, std::string& out) {
  auto it = obj.find(key);
  if (it == obj.end() || it->is_null()) return {};
  if (!it->is_string()) return base::Fail(decodeError(fmt::format("{} is not a string", base::Quote(key))));
  out = it->get<std::string>();
  return {};
}

base::Result<void> readInt(const base::Json& obj, const char* key, int64_t& out) {
  auto it = obj.find(key);
  if (it == obj.end() || it->is_null()) return {};
  // An unsigned value above INT64_MAX would turn negative in the int64_t, so 9223372036854775808
  // is refused. So is 1.0, which is not an integer to the parser.
  if (it->is_number_integer() && !(it->is_number_unsigned() && it->get<uint64_t>() > INT64_MAX)) {
    out = it->get<int64_t>();
    return {};
  }
  return base::Fail(decodeError(fmt::format("{} is not a whole number", base::Quote(key))));
}

// The object at key, or nullptr when missing or null.
base::Result<const base::Json*> readObject(const base::Json& obj, const char* key) {
  auto it = obj.find(key);
  if (it == obj.end() || it->is_null()) return nullptr;
  if (!it->is_object()) return base::Fail(decodeError(fmt::format("{} is not an object", base::Quote(key))));
  return &*it;
}

// Fails on the first member of a wrong type, so a half-read feed never reaches Check. Missing or
// null "data" gives an empty feed instead of an error.
base::Result<Feed> decodeFeed(std::string_view body) {
  base::ParseOptions po;
  // readInt takes integers only, so "size" must not arrive as a double.
  po.numbers_as_double = false;
  auto doc = base::ParseJSON(body, po);
  if (!doc) return base::Fail(base::Wrapf(doc.error(), "update check"));
  if (!doc->is_object()) return base::Fail(decodeError("envelope is not an object"));
  Feed f;
  auto data = readObject(*doc, "data");
  if (!data) return base::Fail(data.error());
  if (*data == nullptr) return f;
  const base::Json& d = **data;
  for (auto [key, out] : {std::pair{"latest", &f.latest}, {"min_version", &f.min_version}, {"notes", &f.notes}}) {
    if (auto r = readString(d, key, *out); !r) return base::Fail(r.error());
  }
  auto installers = readObject(d, "installers");
  if (!installers) return base::Fail(installers.error());
  if (*installers == nullptr) return f;
  for (const auto& [platform, value] : (*installers)->items()) {
    Installer in;
    if (!value.is_null()) {
      if (!value.is_object()) return base::Fail(decodeError("installer is not an object"));
      for (auto [key, out] : {std::pair{"url", &in.url}, {"sha256", &in.sha256}, {"sig", &in.signature}}) {
        if (auto r = readString(value, key, *out); !r) return base::Fail(r.error());
      }
      if (auto r = readInt(value, "size", in.size); !r) return base::Fail(r.error());
    }
    // Entries for other platforms are decoded too, so a wrong type in one of them fails the whole
    // reply.
    f.installers[platform] = std::move(in);
  }
  return f;
}

}  // namespace

// The character test is needed besides semver's lenient reading: " 1.2.3\n" compares equal to
// 1.2.3, yet must not become a file name. Without "/" a version cannot add a path component.
bool NameableVersion(const std::string& v) {
  if (!semver::Valid(v)) return false;
  for (char c : v) {
    bool ok = (c >= '0' && c <= '9') || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || c == '.' || c == '-' ||
              c == '+';
    if (!ok) return false;
  }
  return true;
}

Checker::Checker(CheckerOptions opt) : opt_(std::move(opt)) {
  while (!opt_.base.empty() && opt_.base.back() == '/') opt_.base.pop_back();
  // Set after the caller's options are stored, so these two win over what was passed in. Check and
  // Download both start from this copy, so neither sends the token.
  opt_.http.https_only = true;
  opt_.http.bearer_token.clear();
}

// Having no update is a success with `available` not set here; errors are kept for a bad address,
// a failed request, a status other than 200 or a reply that does not decode.
base::Result<State> Checker::Check(const base::Context& ctx) const {
  State s;
  s.current = opt_.current;
  s.silent = opt_.silent;
  // Install refuses a copy outside the layout, and Download an update it
  // cannot check the signature of.
  s.installable = opt_.silent && opt_.public_key.size() == 32;
  // The feed decides what the program installs: it must come from the
  // service itself, over https.
  if (!opt_.base.starts_with("https://")) {
    return base::Fail(base::Error("update check: the update service's address is not https"));
  }
  // Limits go on a copy: the method is const and opt_ may be in use by other threads, and Download
  // sets different limits on its own copy.
  base::http::ClientOptions o = opt_.http;
  o.timeout = kCheckLimit;
  o.max_body = kMaxReply;
  auto resp = base::http::Client(o).Get(base::Context::WithTimeout(ctx, kCheckLimit),
                                        opt_.base + "/lumarel/v1/app/version");
  if (!resp) return base::Fail(resp.error());
  if (resp->status != 200) return base::Fail(base::Errorf("update check: {}", resp->Status()));
  auto feed = decodeFeed(resp->body);
  if (!feed) return base::Fail(feed.error());

  auto in = feed->installers.find(opt_.platform);
  // `latest` is validated before it is compared or copied into the state, since Download builds a
  // file name from it. An equal version is not an update; 0.1.0-beta.18 against 0.1.0 compares as
  // -1 and goes on.
  if (opt_.platform.empty() || in == feed->installers.end() || !NameableVersion(feed->latest) ||
      semver::Compare(opt_.current, feed->latest) >= 0) {
    return s;
  }
  s.available = true;
  s.version = feed->latest;
  s.notes = feed->notes;
  s.size = in->second.size;
  s.installer = in->second;
  // Worked out only once an update is available. An invalid `min_version` ranks below every valid
  // version, so it does not make the update required for a valid current one.
  s.required = !feed->min_version.empty() && semver::Compare(opt_.current, feed->min_version) < 0;
  return s;
}

}  // namespace update
