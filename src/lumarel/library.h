#pragma once
// The library: one sealed file "<Name>.lumarel" per project in the user's
// library folder, kept in step with the working copies in the work root in
// both directions. Sealed files come from outside (copied in, synced from
// other machines) and are read as hostile input.
// It never trashes a project because its file is unreadable or the library
// folder vanished, keeps a copy of any file that changed outside before
// replacing it, and takes ids read from files only as canonical UUIDs.
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <string>

#include "base/error.h"
#include "lumarel/store.h"
#include "vault/vault.h"

namespace lumarel {

// What the library knows about one project's sealed file.
struct SealedRecord {
  std::string file;   // name in the library folder
  int64_t size = 0;   // bytes, when last sealed or adopted
  int64_t mod = 0;    // modification time then, ns since the Unix epoch
  int64_t saved = 0;  // newest change of the working copy then (0: kept newer than the file)
  // The project was deleted but its file could not be set aside yet; the
  // file is never adopted again and setting it aside is retried.
  bool forgotten = false;
};

struct LibraryOptions {
  // The library folder (DefaultRoot()).
  std::string dir;
  // Empty: the system clock.
  WallClock now;
  // The sealed files' key; files sealed under other parts cannot be opened.
  vault::KeyParts key_parts = vault::DefaultKeyParts();
};

// Safe for concurrent use: one lock orders the passes and the index. The
// brief writers of adopted projects run after a pass, outside that lock.
class Library {
 public:
  // Creates the library folder (0755, with parents) and reads the index
  // "<Root>/.library.json" of the store's work root. Refuses key parts of
  // the wrong lengths.
  static base::Result<std::unique_ptr<Library>> OpenLibrary(LibraryOptions opt, Store& store);

  Library(const Library&) = delete;
  Library& operator=(const Library&) = delete;

  const std::string& Dir() const { return dir_; }

  // Reconciles the library folder with the work root. value: whether the
  // project list changed; error: the first failure (the pass goes on past
  // a failed migration). Projects taken in from sealed files get their
  // agent files after the pass.
  Partial<bool> Sync();
  // Seals every project whose working copy or name changed; returns the
  // first sealing failure (the other projects are still sealed).
  base::Result<void> SaveChanges();
  // Sets the project's sealed file aside in "<Root>/.trash-files".
  void Forget(const std::string& id);
  // Deletes the set-aside files of the project.
  void Drop(const std::string& id);
  // Deletes every set-aside file.
  base::Result<void> DropAll();

  // Why the project's working copy is not reaching the library, as a
  // sentence for the person; empty when nothing keeps it out.
  std::string Problem(const std::string& id) const;

  std::map<std::string, SealedRecord> Index() const;
  // The index in its file form, ids in sorted order.
  static base::OrderedJson IndexJSON(const std::map<std::string, SealedRecord>& index);

 private:
  Library(LibraryOptions opt, Store& store, bool fresh);

  using Seen = std::map<std::string, std::string>;
  // Unpacked folders that want their agent files once the pass is done.
  using Unpacked = std::vector<std::string>;
  // One pass of Sync under the lock.
  Partial<bool> pass(Unpacked& unpacked);
  base::Result<void> adopt(const std::string& name, Seen& seen, Unpacked& unpacked);
  base::Result<void> migrate(const std::string& name, Seen& seen);
  base::Result<void> seal(const std::string& id);
  // The first file name for the project name that is free (or the entry's
  // own).
  std::string freeFile(const std::string& name, const SealedRecord* entry) const;
  bool fileIsCurrent(const std::string& name, const SealedRecord& entry) const;
  void moveOldExtras();
  void retryForgotten();
  void saveIndex();
  // Keeps a copy of a library file in ".trash-files" before it is replaced.
  base::Result<void> setAside(const std::string& id, const std::string& file);
  bool unreadableProjectFolder() const;
  std::string trashFiles() const;
  // The name a library file gets in ".trash-files".
  std::string asideName(const std::string& id, const std::string& file) const;
  int64_t nowNano() const;
  vault::Names agentSet() const;
  // newest() of a working copy, its agent-only entries left out.
  int64_t newestWork(const std::string& folder) const;

  std::string dir_;
  Store& store_;
  WallClock now_;
  vault::KeyParts key_;
  // The library folder did not exist at open: the index describes files
  // that are somewhere else, so missing files must not trash projects.
  bool fresh_;  // guarded by mu_
  mutable std::mutex mu_;
  std::map<std::string, SealedRecord> index_;  // guarded by mu_
  // Projects the last sealing refused as too large.
  std::map<std::string, std::string> problems_;  // guarded by mu_
};

}  // namespace lumarel
