#pragma once
// The undo point of an agent turn: a copy in memory of a project's design
// files, taken when a prompt is sent, from which the page's Undo writes one
// design back. There is one snapshot for the whole application, of one
// project; each accepted prompt replaces it.
//
// Only regular files are captured, reached beneath the project folder and
// never through a link. Every name seen at taking time is remembered, also
// the ones whose contents were not kept (too large, unreadable, a link, or
// past the total cap), and a restore never deletes those. Files are written
// back through a temporary file and a rename, so a link the agent planted
// is replaced, never written through.
//
// Safe for concurrent use: the lock guards the installed snapshot only;
// walks and writes run outside it.
#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <string>

#include "base/error.h"

namespace app {

inline constexpr uint64_t kSnapFileMax = 4194304;          // 4 MiB per file
inline constexpr uint64_t kSnapTotalMax = 256ull << 20;    // past it, names only
inline constexpr std::string_view kNoEarlier = "there is no earlier version of this design to go back to";

class DesignSnap {
 public:
  struct Design {
    std::map<std::string, std::string> files;  // path inside the design -> bytes
    std::set<std::string> seen;                // every file name met, kept or not
  };
  struct Taken {
    std::string project;
    std::map<std::string, Design> designs;  // only designs with a captured file
  };

  // Reads the project's design files; nothing is installed yet.
  static std::shared_ptr<const Taken> Take(const std::string& project_id, const std::string& folder,
                                           uint64_t total_max = kSnapTotalMax);
  // Makes taken the snapshot, dropping the one before.
  void Install(std::shared_ptr<const Taken> taken);
  // Writes one design's files back from the snapshot.
  base::Result<void> Restore(const std::string& project_id, const std::string& folder,
                             const std::string& design_id) const;

  // One design's files, under the same rules; nullopt when it has none.
  static std::optional<Design> TakeDesign(const std::string& folder, const std::string& design_id);
  // Writes d back as design_id's files: what d never saw goes.
  static base::Result<void> WriteBack(const std::string& folder, const std::string& design_id, const Design& d);

 private:
  mutable std::mutex mu_;
  std::shared_ptr<const Taken> snap_;  // guarded by mu_
};

// The undo points of writes that reach a design while no turn runs (an
// agent that went on after Stop or after its turn ended). For the project
// last prompted, the version of each design last known to be the person's
// is kept: every design as a turn ends, then a design again after each of
// the shell's own writes to it. A write from outside, while no turn runs,
// makes that version the design's late point, so undoing the write keeps
// the person's edits made since the turn.
//
// Safe for concurrent use: files are read outside the lock.
class LatePoints {
 public:
  // A prompt for the project was accepted: its turn runs; late points of
  // earlier writes, and versions of another project, are dropped.
  void Started(const std::string& project_id, const std::string& folder);
  // The running turn ended: every design as it is now is the person's.
  void Ended();
  // The watch saw a design change; own when the shell wrote it.
  void Written(const std::string& project_id, const std::string& folder, const std::string& design_id, bool own);
  // What undoing the writes after the turn puts back: the design as it was
  // before the first of them, else as last known to be the person's, since
  // the watch may report a write after the page has. Null while a turn runs
  // and for a design or project with no such version.
  std::shared_ptr<const DesignSnap::Design> Point(const std::string& project_id, const std::string& design_id) const;

 private:
  mutable std::mutex mu_;
  // guarded by mu_:
  bool running_ = false;
  uint64_t turn_ = 0;  // counts Started, so a slow read never lands in a later turn
  std::string project_, folder_;
  std::map<std::string, std::shared_ptr<const DesignSnap::Design>> person_, late_;
};

}  // namespace app
