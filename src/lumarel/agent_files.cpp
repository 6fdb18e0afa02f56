#include "lumarel/agent_files.h"

#include <mutex>
#include <set>

#include "base/embed.h"
#include "base/files.h"
#include "base/gofmt.h"
#include "lumarel/refs.h"
#include "lumarel/scene.h"

LUMAREL_EMBEDDED_DECLARE(lumarel_brief);

namespace lumarel {

namespace {

struct Settings {
  std::mutex mu;
  std::vector<BriefWriter> writers;
  std::set<std::string, std::less<>> agent_only{".lumarel"};
  RefsSource refs;
};

Settings& settings() {
  static Settings s;
  return s;
}

const base::EmbeddedFS& briefFiles() { return LUMAREL_EMBEDDED(lumarel_brief); }

// Names from a manifest the agent may have written: one line each, so a
// name can never start a heading or a bullet of its own.
std::string oneLine(std::string_view s) {
  std::string out;
  out.reserve(s.size());
  for (size_t i = 0; i < s.size(); ++i) {
    auto c = static_cast<unsigned char>(s[i]);
    if (c < 0x20 || c == 0x7f) {
      out += ' ';
    } else if (c == 0xe2 && i + 2 < s.size() && static_cast<unsigned char>(s[i + 1]) == 0x80 &&
               (static_cast<unsigned char>(s[i + 2]) == 0xa8 || static_cast<unsigned char>(s[i + 2]) == 0xa9)) {
      out += ' ';  // U+2028, U+2029
      i += 2;
    } else if (c == 0xc2 && i + 1 < s.size() && static_cast<unsigned char>(s[i + 1]) == 0x85) {
      out += ' ';  // U+0085
      i += 1;
    } else {
      out += static_cast<char>(c);
    }
  }
  return out;
}

// Fills {{key}} places in one pass, so text put in is never read again.
std::string fill(std::string_view tmpl, const std::vector<std::pair<std::string_view, std::string>>& values) {
  std::string out;
  out.reserve(tmpl.size() + 1024);
  size_t i = 0;
  while (i < tmpl.size()) {
    size_t open = tmpl.find("{{", i);
    if (open == std::string_view::npos) break;
    size_t close = tmpl.find("}}", open + 2);
    if (close == std::string_view::npos) break;
    std::string_view key = tmpl.substr(open + 2, close - open - 2);
    const std::string* value = nullptr;
    for (const auto& [k, v] : values) {
      if (k == key) value = &v;
    }
    out.append(tmpl.substr(i, open - i));
    if (value) {
      out += *value;
    } else {
      out.append(tmpl.substr(open, close + 2 - open));
    }
    i = close + 2;
  }
  out.append(tmpl.substr(i));
  return out;
}

}  // namespace

void SetRefsSource(RefsSource source) {
  std::lock_guard lock(settings().mu);
  settings().refs = std::move(source);
}

std::string References() {
  RefsSource fn;
  {
    std::lock_guard lock(settings().mu);
    fn = settings().refs;
  }
  return fn ? fn() : std::string();
}

void SetBriefWriters(std::vector<BriefWriter> writers) {
  std::lock_guard lock(settings().mu);
  settings().writers = std::move(writers);
}

void SetAgentFiles(const std::vector<std::string>& names) {
  std::lock_guard lock(settings().mu);
  for (const auto& n : names) settings().agent_only.insert(n);
}

bool isAgentOnly(std::string_view name) {
  std::lock_guard lock(settings().mu);
  return settings().agent_only.count(name) != 0;
}

std::vector<std::string> agentOnlyNames() {
  std::lock_guard lock(settings().mu);
  return {settings().agent_only.begin(), settings().agent_only.end()};
}

std::string_view designCard(std::string_view name) { return briefFiles().Find(name).value_or(""); }

std::string refsList() {
  std::string refs = References();
  return refs.empty() ? std::string("  (none in this build)\n") : refs;
}

Brief ProjectBrief(const std::string& folder, const Manifest& m) {
  std::string designs;
  for (const auto& ref : m.designs) {
    std::string note;
    if (auto d = readDesign(folder, ref.id, ref.name)) {
      note = ", " + base::Itoa(d->width) + " x " + base::Itoa(d->height) + " px";
      if (d->frames >= 2) note += ", " + base::Itoa(d->frames) + " slides";
    }
    designs += "- `designs/" + oneLine(ref.id) + "/` " + oneLine(ref.name) + note + "\n";
  }
  std::string tmpl(briefFiles().Find("brief.md").value_or(""));
  Brief b;
  b.text = fill(tmpl, {{"name", oneLine(m.name)},
                       {"format", oneLine(m.format)},
                       {"width", base::Itoa(m.width)},
                       {"height", base::Itoa(m.height)},
                       {"designs", designs},
                       {"references", refsList()}});
  b.memory = "brief.md";
  return b;
}

base::Result<void> WriteAgentFiles(const std::string& folder, const Manifest& m) {
  std::string agent = base::JoinPath(folder, ".lumarel");
  std::string dir = base::JoinPath(agent, "brief");
  // The agent can plant links in its own folder; writing the cards through
  // one would overwrite a file outside the project.
  for (const auto& d : {agent, dir}) {
    if (base::IsSymlink(d)) return base::Fail(base::Errorf("{}: is a symbolic link", d));
  }
  if (auto r = base::MkdirAll(dir, base::kDirMode); !r) return r;
  Brief brief = ProjectBrief(folder, m);
  for (std::string_view card : kCardNames) {
    // Replaced, never written through: a link planted here is replaced too.
    if (auto r = base::WriteFileAtomic(base::JoinPath(dir, card), designCard(card), base::kFileMode); !r) return r;
    brief.cards.push_back(".lumarel/brief/" + std::string(card));
  }
  std::vector<BriefWriter> writers;
  {
    std::lock_guard lock(settings().mu);
    writers = settings().writers;
  }
  for (const auto& w : writers) {
    if (auto r = w(folder, brief); !r) return r;
  }
  return {};
}

}  // namespace lumarel
