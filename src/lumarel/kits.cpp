// Saved brand kits in the kits folder: saving, applying, listing, renaming
// and deleting them.
#include "lumarel/kits.h"

#include <sys/stat.h>

#include <algorithm>
#include <ctime>
#include <optional>

#include "base/decode.h"
#include "base/file_lock.h"
#include "base/files.h"
#include "base/gofmt.h"
#include "base/root.h"
#include "base/strings.h"
#include "base/time.h"
#include "base/userdirs.h"
#include "lumarel/brand.h"
#include "lumarel/store_internal.h"

namespace lumarel {
namespace {

constexpr std::string_view kKitFile = "kit.json";
// A code can't hold a dot, so "<code>.new" is never itself the folder of another kit.
constexpr std::string_view kNewSuffix = ".new";
// Lock files of the codes, one per code, in a hidden folder no kit has.
constexpr std::string_view kLocks = ".locks";
// Limits in bytes that readKit hands to ReadFile: 1 MiB for kit.json, 16 MiB for brand.json.
constexpr uint64_t kMaxKitFile = 1 << 20;
constexpr uint64_t kMaxKitBrand = 16 << 20;

// Neither "/" nor "." passes, so a valid code is a single path element and can't name the lock
// folder or a ".new" copy. A dash may not come first; one at the end passes here, but BrandCode
// has trimmed it by then.
bool validCode(std::string_view code) {
  if (code.size() < 2 || code.size() > 40) return false;
  for (size_t i = 0; i < code.size(); ++i) {
    const char c = code[i];
    const bool ok = (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || (i > 0 && c == '-');
    if (!ok) return false;
  }
  return true;
}

// RFC 3339 in the local time zone, at whole seconds ("Z" at offset 0).
std::string localStamp(int64_t ns) {
  // Rounds down, also before 1970: for ns = -1 the division gives 0 and the remainder -1, so s
  // becomes -1 and not 0.
  std::time_t s = static_cast<std::time_t>(ns / 1000000000 - (ns % 1000000000 < 0 ? 1 : 0));
  struct tm tm{};
  ::localtime_r(&s, &tm);
  char buf[40];
  std::strftime(buf, sizeof buf, "%Y-%m-%dT%H:%M:%S", &tm);
  std::string out = buf;
  long off = tm.tm_gmtoff;
  if (off == 0) return out + "Z";
  // The sign is taken before the hours are split off, since an offset under an hour has 0 hours
  // and would lose it. With -12600 the rest is 12600: 3 hours, 210 % 60 = 30 minutes, so "-03:30".
  const char sign = off < 0 ? '-' : '+';
  off = off < 0 ? -off : off;
  return out + fmt::format("{}{:02}:{:02}", sign, off / 3600, (off / 60) % 60);
}

// One code's lock; a save, an apply, a rename and a delete of that code
// wait for each other, in this process and in others.
base::Result<base::FileLock> lockCode(const base::Root& kits, std::string_view code) {
  // The lock file lies outside the kit's own folder, so swapping, moving or deleting that folder
  // leaves the lock in place. Callers keep the returned lock in a local until they return.
  if (auto r = kits.MkdirAll(kLocks); !r) return base::Fail(r.error());
  const std::string rel = std::string(kLocks) + "/" + std::string(code) + ".lock";
  auto parent = kits.OpenParent(rel);
  if (!parent) return base::Fail(parent.error());
  return base::FileLock::AcquireAt(parent->dir.Get(), parent->name, base::JoinPath(kits.Path(), rel));
}

// folder and code are separate because a save writes into "<code>.new" while the file must already
// name the final code.
base::Result<void> writeKitFile(const base::Root& kits, const std::string& folder, std::string_view code,
                                std::string_view name, const std::string& updated) {
  base::OrderedJson o = base::OrderedJson::object();
  o["code"] = code;
  o["name"] = base::TrimSpace(name);
  o["updated"] = updated;
  auto text = base::Pretty(o);
  if (!text) return base::Fail(text.error());
  // Written whole, without a final line feed.
  if (text->ends_with('\n')) text->pop_back();
  return kits.WriteFileAtomic(folder + "/" + std::string(kKitFile), *text);
}

// A member of the kit's brand document that must be a map of texts; false
// when it is there and is not.
bool textMap(const base::Json& doc, std::string_view key, std::map<std::string, std::string>& out) {
  // A missing or null member counts as an empty map. When this returns false, out may hold the
  // entries read before the bad one, so the caller must not use it then.
  auto it = doc.find(key);
  if (it == doc.end() || it->is_null()) return true;
  if (!it->is_object()) return false;
  for (const auto& [k, v] : it->items()) {
    if (v.is_null()) {
      out[k] = "";
    } else if (v.is_string()) {
      out[k] = v.get<std::string>();
    } else {
      return false;
    }
  }
  return true;
}

// Only kit.json decides whether a folder is a kit: trouble with it is an error, while trouble with
// brand.json or refs/ just leaves those fields empty. Takes no lock itself.
base::Result<BrandKit> readKit(const base::Root& kits, const std::string& code) {
  auto text = kits.ReadFile(code + "/" + std::string(kKitFile), kMaxKitFile);
  if (!text) return base::Fail(text.error());
  auto doc = base::ParseJSON(*text);
  if (!doc) return base::Fail(doc.error());
  base::Decoder d;
  base::Fields f = d.Root(*doc, "kit");
  BrandKit k;
  k.code = f.Str("code");
  k.name = f.Str("name");
  k.updated = f.Str("updated");
  // One check covers the three reads above; a code that is a number, for example, fails the kit
  // here.
  if (auto e = d.Err(); !e) return base::Fail(e.error());
  // The order matters: the code falls back to the folder's name first, so that an empty name can
  // then fall back to a code that is filled in.
  if (k.code.empty()) k.code = code;
  if (k.name.empty()) k.name = k.code;

  // Colours by role name and the light logo, when the kit's document reads
  // as maps of texts; anything else gives neither.
  if (auto brand = kits.ReadFile(code + "/brand.json", kMaxKitBrand)) {
    auto bd = base::ParseJSON(*brand);
    std::map<std::string, std::string> colors, logo;
    // Both maps must read, or neither is used: a number among the colours drops the logo too. A
    // document that is just null counts as empty.
    if (bd && (bd->is_object() || bd->is_null()) &&
        (bd->is_null() || (textMap(*bd, "colors", colors) && textMap(*bd, "logo", logo)))) {
      // std::map walks its keys in order, so {"b": "#2", "a": "#1"} gives "#1", "#2".
      for (const auto& [role, hex] : colors) k.colors.push_back(hex);
      const std::string primary = logo["primary"];
      // The logo path comes from the document, so it must stay inside the kit: ".." is refused
      // anywhere in it, the cleaned path must still begin with the kit's folder, and the file must
      // exist. Otherwise the logo stays empty.
      if (!primary.empty() && primary.find("..") == std::string::npos) {
        const std::string rel = base::CleanPath(code + "/" + primary);
        if (base::HasPrefix(rel, code + "/") && kits.Stat(rel)) k.logo = base::JoinPath(kits.Path(), rel);
      }
    }
  }
  // Without a refs/ folder the count stays 0.
  if (auto refs = kits.List(code + "/refs")) k.refs = static_cast<int64_t>(refs->size());
  return k;
}

// Copies the kit's files into the project's brand/ (the kit's own kit.json
// aside): folders and regular files only, each replacing a file of its
// name, never written through a link.
base::Result<void> copyIntoBrand(const base::Root& kit, const ProjectFolder& project) {
  // Files are replaced one at a time with no way back: if one fails, those copied before it stay
  // in the project.
  const base::Root& dst = project.Root();
  if (auto r = dst.MkdirAll("brand"); !r) return base::Fail(r.error());
  return base::WalkDirAt(kit.Fd(), kit.Path(), [&](const base::WalkEntry& e) -> base::Result<base::WalkNext> {
    // Only the kit.json at the top is the kit's own; one deeper down is copied like other files.
    if (e.depth == 0 && e.name == kKitFile) return base::WalkNext::kSkip;
    const std::string to = "brand/" + e.rel;
    if (S_ISDIR(e.st.st_mode)) {
      // The folder is made before the walk goes into it, so the files below find their parent.
      if (auto r = dst.MkdirAll(to); !r) return base::Fail(r.error());
      return base::WalkNext::kDescend;
    }
    if (!S_ISREG(e.st.st_mode)) return base::WalkNext::kSkip;
    auto data = kit.ReadFile(e.rel);
    if (!data) return base::Fail(data.error());
    if (auto r = dst.WriteFileAtomic(to, *data); !r) return base::Fail(r.error());
    return base::WalkNext::kSkip;
  });
}

}  // namespace

base::OrderedJson ToJson(const BrandKit& k) { return base::WriteRecord(k); }

std::string BrandCode(std::string_view text) {
  if (text.starts_with('@')) text.remove_prefix(1);
  const std::string lower = base::ToLowerASCII(base::TrimSpace(text));
  std::string out;
  for (char c : lower) {
    // Other bytes become one dash per run, and a multi-byte letter is such a run: "Ünïcode" gives
    // "-n-code", then "n-code" once trimmed.
    if ((c >= 'a' && c <= 'z') || (c >= '0' && c <= '9')) {
      out.push_back(c);
    } else if (!out.ends_with('-')) {
      out.push_back('-');
    }
  }
  const size_t b = out.find_first_not_of('-');
  // Nothing usable was typed; KitDir refuses the empty code.
  if (b == std::string::npos) return "";
  // For "-my-brand-" the first kept index is 1 and the last 8, so 8 characters are taken.
  return out.substr(b, out.find_last_not_of('-') - b + 1);
}

base::Result<std::string> BrandsDir() {
  auto config = base::UserConfigDir();
  if (!config) return base::Fail(config.error());
  return *config + "/LumarelByOndrel/brands";
}

Kits::Kits(std::string dir, Now now) : dir_(std::move(dir)), now_(std::move(now)) {}

int64_t Kits::now() const { return now_ ? now_() : base::NowUnixNano(); }

base::Result<std::string> Kits::KitDir(std::string_view code) const {
  // Saving, applying, renaming and deleting call this on BrandCode's result before they touch the
  // disk. It doesn't look whether the folder exists.
  if (!validCode(code)) {
    return base::Fail(base::Errorf("a brand code is 2 to 40 lowercase letters, digits and dashes, got {}",
                                   base::Quote(code)));
  }
  return base::JoinPath(dir_, code);
}

base::Result<BrandKit> Kits::SaveBrand(const ProjectFolder& project, std::string_view code_text,
                                       std::string_view name, IfTaken if_taken) const {
  const std::string code = BrandCode(code_text);
  if (auto d = KitDir(code); !d) return base::Fail(d.error());
  // Checked before the kits folder is made, so a refused project leaves nothing behind.
  auto doc = project.Root().Stat(kBrandFile);
  if (!doc || !S_ISREG(doc->st_mode)) return base::Fail(std::string("the project has no brand/brand.json to save"));

  // The parent is made in a step of its own because it is the one that gets the private mode.
  if (auto r = base::MkdirAll(base::Dir(dir_), base::kPrivateDirMode); !r) return base::Fail(r.error());
  if (auto r = base::MkdirAll(dir_); !r) return base::Fail(r.error());
  auto kits = base::Root::Open(dir_);
  if (!kits) return base::Fail(kits.error());
  auto lock = lockCode(*kits, code);
  if (!lock) return base::Fail(lock.error());
  auto taken = [&] { return base::Fail(base::Errorf("@{} is already taken", code)); };
  if (if_taken == IfTaken::kRefuse) {
    // An early answer that spares the copy; the move below has the final say. A Stat that fails
    // for another reason also counts as taken, as the name isn't known to be free.
    if (auto st = kits->Stat(code); st || !base::IsNotExist(st.error())) return taken();
  }

  // The new copy is made beside the kit, then swapped in whole.
  const std::string fresh = code + std::string(kNewSuffix);
  (void)kits->RemoveAll(fresh);
  if (auto r = kits->Mkdir(fresh); !r) return base::Fail(r.error());
  {
    // Held just for the copy, so the project's brand/ can't change halfway through under others
    // who take this lock. It is taken after the code's lock, as in ApplyBrand; turning the order
    // round in one of them could deadlock the two.
    auto brand_lock = lockBrand(project);
    if (!brand_lock) return base::Fail(brand_lock.error());
    auto src = project.Root().OpenRoot("brand");
    if (!src) return base::Fail(src.error());
    auto dst = kits->OpenRoot(fresh);
    if (!dst) return base::Fail(dst.error());
    if (auto r = base::CopyDirAt(src->Fd(), src->Path(), dst->Fd(), dst->Path()); !r) return base::Fail(r.error());
  }
  // Must follow the copy, so that it replaces a kit.json lying in the project's brand/, and
  // precede the swap, so that the kit never appears without its own.
  if (auto r = writeKitFile(*kits, fresh, code, name, localStamp(now())); !r) return base::Fail(r.error());

  if (if_taken == IfTaken::kRefuse) {
    // The move itself refuses a taken name.
    if (auto r = kits->RenameNoReplace(fresh, code); !r) {
      (void)kits->RemoveAll(fresh);
      const int e = r.error().Errno();
      // A rename onto a folder in use may report either of these.
      if (e == EEXIST || e == ENOTEMPTY) return taken();
      return base::Fail(r.error());
    }
  } else if (auto swapped = kits->Exchange(fresh, code); swapped) {
    // The old copy now lies at the new copy's name; a leftover is removed
    // by the next save.
    (void)kits->RemoveAll(fresh);
  } else if (base::IsNotExist(swapped.error())) {
    // An exchange needs both names; none there yet means a first save, so a plain move does.
    if (auto r = kits->RenameNoReplace(fresh, code); !r) return base::Fail(r.error());
  } else {
    return base::Fail(swapped.error());
  }
  return readKit(*kits, code);
}

base::Result<BrandKit> Kits::ApplyBrand(const ProjectFolder& project, std::string_view code_text) const {
  const std::string code = BrandCode(code_text);
  if (auto d = KitDir(code); !d) return base::Fail(d.error());
  // The code as the caller wrote it, with one at sign: "@kelvaro".
  std::string_view shown = code_text;
  if (shown.starts_with('@')) shown.remove_prefix(1);
  auto none = [&] { return base::Fail(base::Errorf("there is no brand @{}", shown)); };

  auto kits = base::Root::Open(dir_);
  // A kit that can't be opened or read is reported as no such brand, whatever the cause.
  if (!kits) return none();
  auto lock = lockCode(*kits, code);
  if (!lock) return base::Fail(lock.error());
  // Read before a file is copied, so a broken kit leaves the project untouched. The record
  // returned at the end is this one, with its logo path in the kits folder, not in the project.
  auto kit = readKit(*kits, code);
  if (!kit) return none();
  auto folder = kits->OpenRoot(code);
  if (!folder) return none();
  auto brand_lock = lockBrand(project);
  if (!brand_lock) return base::Fail(brand_lock.error());
  if (auto r = copyIntoBrand(*folder, project); !r) return base::Fail(r.error());
  return kit;
}

base::Result<std::string> Kits::UseBrandContext(const ProjectFolder& project, std::string_view code) const {
  auto kit = ApplyBrand(project, code);
  if (!kit) return base::Fail(kit.error());
  return fmt::format(
      " The user picked their saved brand @{} ({}); it is now in brand/ (brand.json, guide.md, parts.tsx, logo, "
      "fonts and the reference posters in brand/refs). Read brand/guide.md first and design in that brand: its "
      "colours, type, layout grammar and voice, with a fresh composition, never a copy of a reference.",
      kit->code, kit->name);
}

base::Result<std::vector<BrandKit>> Kits::Brands() const {
  std::vector<BrandKit> out;
  auto kits = base::Root::Open(dir_);
  if (!kits) {
    // No kits folder yet just means nothing has been saved.
    if (base::IsNotExist(kits.error())) return out;
    return base::Fail(kits.error());
  }
  auto entries = kits->List();
  if (!entries) return base::Fail(entries.error());
  for (const auto& e : *entries) {
    // The lock folder gets past this test but has no kit.json, so readKit drops it, as it does
    // other unreadable folders. No lock is taken here: saves swap whole folders.
    if (!e.is_dir || base::HasSuffix(e.name, kNewSuffix)) continue;
    if (auto k = readKit(*kits, e.name)) out.push_back(std::move(*k));
  }
  // Newest first by the instant each stamp names (stamps carry their zone's
  // offset, so their texts do not sort); stamps that do not read come last,
  // by their text.
  std::stable_sort(out.begin(), out.end(), [](const BrandKit& a, const BrandKit& b) {
    auto ta = base::ParseRFC3339(a.updated), tb = base::ParseRFC3339(b.updated);
    if (ta && tb) return *ta > *tb;
    // Just one of the two stamps reads here, and that one goes first.
    if (ta || tb) return ta.has_value();
    return a.updated > b.updated;
  });
  return out;
}

base::Result<BrandKit> Kits::RenameBrand(std::string_view old_text, std::string_view new_text,
                                         std::string_view name) const {
  const std::string from = BrandCode(old_text), to = BrandCode(new_text);
  if (auto d = KitDir(from); !d) return base::Fail(d.error());
  if (auto d = KitDir(to); !d) return base::Fail(d.error());
  auto kits = base::Root::Open(dir_);
  if (!kits) return base::Fail(kits.error());
  // Both codes' locks, always in one order.
  auto first = lockCode(*kits, std::min(from, to));
  if (!first) return base::Fail(first.error());
  std::optional<base::FileLock> second;
  if (from != to) {
    // With the smaller code first, "uno" to "two" and "two" to "uno" at once both start with
    // "two", so neither holds what the other waits for. For equal codes the first lock is enough.
    auto l = lockCode(*kits, std::max(from, to));
    if (!l) return base::Fail(l.error());
    second.emplace(std::move(*l));
    // Never over another kit: the move itself refuses a taken name.
    if (auto r = kits->RenameNoReplace(from, to); !r) {
      const int e = r.error().Errno();
      if (e == EEXIST || e == ENOTEMPTY) return base::Fail(base::Errorf("@{} is already taken", to));
      return base::Fail(r.error());
    }
  }
  // After a move, kit.json still holds the old code, so only its name is used and the file is
  // written anew below. A failure from here on leaves the kit under its new code.
  auto kit = readKit(*kits, to);
  if (!kit) return base::Fail(kit.error());
  const std::string_view given = base::TrimSpace(name);
  if (auto r = writeKitFile(*kits, to, to, given.empty() ? std::string_view(kit->name) : given, localStamp(now())); !r) {
    return base::Fail(r.error());
  }
  return readKit(*kits, to);
}

base::Result<void> Kits::DeleteBrand(std::string_view code_text) const {
  const std::string code = BrandCode(code_text);
  if (auto d = KitDir(code); !d) return base::Fail(d.error());
  auto kits = base::Root::Open(dir_);
  if (!kits) {
    if (base::IsNotExist(kits.error())) return {};
    return base::Fail(kits.error());
  }
  auto lock = lockCode(*kits, code);
  if (!lock) return base::Fail(lock.error());
  // Takes the kit's folder only; the code's lock file stays.
  return kits->RemoveAll(code);
}

}  // namespace lumarel
