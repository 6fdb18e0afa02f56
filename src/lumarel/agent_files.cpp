/*
 * Renders the brief a coding agent reads from an embedded template and a manifest, and writes the
 * design cards beside it. WriteAgentFiles drives the rest: it makes the brief folder, renders the
 * text with ProjectBrief, writes each card, then hands the brief to the writers. ProjectBrief
 * passes the manifest's strings through oneLine before fill sets them in the template. This code
 * puts only the cards on disk itself; the brief's text leaves through the writers.
 */
#include "lumarel/agent_files.h"

#include "base/embed.h"
#include "base/files.h"
#include "base/gofmt.h"

LUMAREL_EMBEDDED_DECLARE(lumarel_brief);

namespace lumarel {

namespace {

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
      // Skips the two trailing bytes; the loop's own step passes the lead byte, so the three-byte
      // separator leaves one space.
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
    // For "# {{name}}" open is 2 and close is 8, so the key is the 4 characters from 4, and the
    // scan goes on at 10.
    size_t open = tmpl.find("{{", i);
    if (open == std::string_view::npos) break;
    size_t close = tmpl.find("}}", open + 2);
    // A place that is never closed ends the scan; the append after the loop copies it as it
    // stands.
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
      // An unknown key stays in the text with its braces, so a misspelt place can be seen.
      out.append(tmpl.substr(open, close + 2 - open));
    }
    i = close + 2;
  }
  out.append(tmpl.substr(i));
  return out;
}

}  // namespace

AgentFiles::AgentFiles(AgentFilesOptions opt)
    : writers_(std::move(opt.brief_writers)), agent_only_{".lumarel"}, refs_(std::move(opt.refs)) {
  // The set drops repeats, so naming ".lumarel" again changes nothing.
  for (auto& n : opt.agent_files) agent_only_.insert(std::move(n));
}

bool AgentFiles::IsAgentOnly(std::string_view name) const { return agent_only_.count(name) != 0; }

std::vector<std::string> AgentFiles::AgentOnlyNames() const { return {agent_only_.begin(), agent_only_.end()}; }

std::string_view DesignCard(std::string_view name) { return briefFiles().Find(name).value_or(""); }

std::string AgentFiles::RefsList() const {
  // An empty std::function throws when called, so it is tested first.
  std::string refs = refs_ ? refs_() : std::string();
  return refs.empty() ? std::string("  (none in this build)\n") : refs;
}

Brief AgentFiles::ProjectBrief(const ProjectFolder& project, const Manifest& m) const {
  std::string designs;
  for (const auto& ref : m.designs) {
    std::string note;
    // A design that cannot be read keeps its line, without a size.
    if (auto d = project.ReadDesign(ref.id, ref.name)) {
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
                       {"references", RefsList()}});
  b.memory = "brief.md";
  return b;
}

base::Result<void> AgentFiles::WriteAgentFiles(const ProjectFolder& project, const Manifest& m) const {
  // Through the project's descriptor: a link the agent planted in its own
  // folder is refused, and a card is replaced, never written through.
  if (auto r = project.Root().MkdirAll(".lumarel/brief"); !r) return r;
  Brief brief = ProjectBrief(project, m);
  for (std::string_view card : kCardNames) {
    const std::string rel = ".lumarel/brief/" + std::string(card);
    if (auto r = project.Root().WriteFileAtomic(rel, DesignCard(card)); !r) return r;
    // Listed only once written, so the writers get paths of finished cards.
    brief.cards.push_back(rel);
  }
  for (const auto& w : writers_) {
    if (auto r = w(project, brief); !r) return r;
  }
  return {};
}

}  // namespace lumarel
