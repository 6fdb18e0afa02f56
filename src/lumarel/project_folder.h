#pragma once
// One project folder, opened once: every file and folder below it is
// reached from its descriptor through base::Root, never through a symbolic
// link (the agent writes in the folder freely, and projects arrive from
// other people). A linked "designs", "designs/<id>", "components", "brand",
// ".trash" or ".lumarel" is refused as any link is, and a refusal quotes
// nothing of the file behind it.
//
// The handle carries the operations on what lives inside one project: its
// scenes and the edit language, its components and its board. Changes of
// the design list and of the project itself are the Store's. Several
// writers of one file (the page's edits, component syncs, another process
// such as the developer tool) wait for each other through locks kept in the
// project's ".lumarel/locks/": read-change-write of a scene or of the board
// never loses a change. The agent's own writes are not coordinated.
//
// Safe for concurrent use. A handle stays on its folder when the folder is
// renamed or moved; Path() is the path it was opened with.
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "base/error.h"
#include "base/json.h"
#include "base/root.h"
#include "lumarel/edit.h"
#include "lumarel/manifest.h"
#include "lumarel/scene.h"

namespace lumarel {

// The start of every refusal of a component.
inline const base::ErrorId ErrBadComponent{"that component cannot be saved"};

// The store's memory of recently edited scenes (edit_internal.h).
class SceneCache;

class ProjectFolder {
 public:
  // Opens the project folder at path. The path itself may go through links
  // (a user's own folders may); nothing below it is reached through one.
  // Edits through a handle with a cache reuse the previous edit's document
  // while the file still holds exactly what that edit wrote.
  static base::Result<ProjectFolder> Open(const std::string& path, std::shared_ptr<SceneCache> cache = nullptr);
  // The folder at rel below parent; a link on the way is refused.
  static base::Result<ProjectFolder> OpenIn(const base::Root& parent, std::string_view rel,
                                            std::shared_ptr<SceneCache> cache = nullptr);

  const std::string& Path() const { return root_.Path(); }
  const base::Root& Root() const { return root_; }

  // --- scenes ---

  // Reads and decodes designs/<id>/scene.json. A file holding JSON null
  // reads as an empty object; any other non-object is a decode error. An id
  // that is not one plain path element: `design "<id>": not found`.
  base::Result<base::Json> ReadScene(std::string_view design_id) const;
  // The scene with the project's brand document when that is an object (a
  // missing, broken or refused brand is left out).
  base::Result<SceneDoc> Scene(std::string_view design_id) const;
  // One design's summary; name is the manifest's name for it, or empty.
  base::Result<Design> ReadDesign(std::string_view design_id, std::string_view name) const;
  // The project's designs: manifest order first, then unlisted folders in
  // name order. Fails only when the manifest cannot be read.
  base::Result<std::vector<Design>> Designs() const;

  // Applies ops in order to the design's scene and writes it once in the
  // store's layout; on any refusal nothing is written. The result would
  // have to read back: a scene nested deeper than the reader takes is
  // refused too.
  base::Result<EditResult> EditScene(std::string_view design_id, const std::vector<Op>& ops) const;
  // One "patch" of the layer with exactly the fields the LayerPatch carries.
  base::Result<void> SetLayer(std::string_view design_id, std::string_view layer_id,
                              const LayerPatch& patch) const;
  // Writes a whole scene text back unchanged (for undo of an edit). The
  // scene file must exist (ErrNotFound itself otherwise) and the text must
  // be one JSON object with a "layers" list ("not a valid scene").
  base::Result<void> RestoreScene(std::string_view design_id, std::string_view text) const;
  // The sentence that tells the agent which parts of the named designs the
  // user changed by hand: "" when none carries a hand edit, else a sentence
  // that begins with a space. Unreadable designs are passed over.
  std::string HandEdits(const std::vector<std::string>& design_ids) const;

  // --- components: groups of layers in components/<id>.json ---

  // Checks the id (1 to 48 lower-case letters, digits and dashes, not
  // starting with a dash), the layers and the name, then writes the
  // document whole in the store's layout, replacing one of the same id.
  base::Result<void> SaveComponent(const base::Json& component) const;
  // Every readable component file with a text id, ordered by lower-cased
  // name.
  base::Result<std::vector<base::Json>> Components() const;
  // Rebuilds every instance of the component (group layers whose
  // props.component names it) on every design, keeping each child's own
  // text, picture and hidden flag; the ids of the designs rewritten, in
  // folder-name order, come back also with an error.
  Partial<std::vector<std::string>> SyncComponent(std::string_view id) const;

  // --- board ---

  // Records the hand-placed position of one design in board.json as whole
  // board pixels (halves away from zero), keeping every other key of the
  // board. A board.json that is not a JSON object is refused and left as
  // it is.
  base::Result<void> SetBoardAt(std::string_view design_id, double x, double y) const;

 private:
  ProjectFolder(base::Root root, std::string key, std::shared_ptr<SceneCache> cache)
      : root_(std::move(root)), key_(std::move(key)), cache_(std::move(cache)) {}
  static base::Result<ProjectFolder> make(base::Root root, std::shared_ptr<SceneCache> cache);

  base::Root root_;
  std::string key_;  // the folder's device and inode: its name in the scene cache
  std::shared_ptr<SceneCache> cache_;
};

}  // namespace lumarel
