#pragma once
// The library: one sealed file "<Name>.lumarel" per project in the user's
// library folder, kept in step with the working copies in the work root in
// both directions. Sealed files come from outside (copied in, synced from
// other machines) and are read as hostile input.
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

class Library {
 public:
  // Nanoseconds since the Unix epoch.
  using Clock = std::function<int64_t()>;

  // Creates the library folder (0755, with parents) and reads the index
  // "<Root>/.library.json". An empty clock means the system clock.
  static base::Result<std::unique_ptr<Library>> OpenLibrary(const std::string& dir, Store& store,
                                                            Clock clock = {});

  Library(const Library&) = delete;
  Library& operator=(const Library&) = delete;

  const std::string& Dir() const { return dir_; }

  // Reconciles the library folder with the work root. value: whether the
  // project list changed; error: the first failure (the pass goes on past
  // a failed migration).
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

  std::map<std::string, SealedRecord> Index() const;
  // The index in its file form, ids in sorted order.
  static base::OrderedJson IndexJSON(const std::map<std::string, SealedRecord>& index);

 private:
  Library(std::string dir, Store& store, Clock clock, bool fresh);

  using Seen = std::map<std::string, std::string>;
  base::Result<void> adopt(const std::string& name, Seen& seen);
  base::Result<void> migrate(const std::string& name, Seen& seen);
  base::Result<void> seal(const std::string& id);
  std::string freeFile(const std::string& wanted, const SealedRecord* entry) const;
  bool fileIsCurrent(const std::string& wanted, const SealedRecord& entry) const;
  void moveOldExtras();
  void retryForgotten();
  void saveIndex();
  // Keeps a copy of a library file in ".trash-files" before it is replaced.
  base::Result<void> setAside(const std::string& id, const std::string& file);
  bool unreadableProjectFolder() const;
  std::string trashFiles() const;
  int64_t nowNano() const;

  std::string dir_;
  Store& store_;
  Clock clock_;
  // The library folder did not exist at open: the index describes files
  // that are somewhere else, so missing files must not trash projects.
  bool fresh_;
  mutable std::mutex mu_;
  std::map<std::string, SealedRecord> index_;
};

// Newest modification time (ns) of the folder and everything below it,
// agent-only top-level entries left out; 0 when nothing can be read.
int64_t newest(const std::string& folder);
// Entries a walk of the folder visits, the folder itself included.
int64_t count(const std::string& folder);
// count() summed over the agent-only names at the top of the folder.
int64_t countAgent(const std::string& folder);

}  // namespace lumarel
