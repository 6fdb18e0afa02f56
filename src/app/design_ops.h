#pragma once
// The page's operations on the designs of a project, on a design's scene,
// on components and on the board, the address of a design's live page, and
// a pasted image taken in as an asset. Nearly all hand their arguments to
// the project store; the shell's own parts are the marks of its own scene
// writes (own_writes.h), the live address and the paste rules.
//
// Safe for concurrent use; every operation runs on a page call's thread.
#include <string>
#include <utility>

#include "app/services.h"
#include "base/error.h"
#include "base/json.h"

namespace app {

class OwnWrites;
class Registry;

// A pasted image may hold at most this many bytes.
inline constexpr size_t kMaxPaste = 26214400;

// The extension for the content a paste starts with, by the image
// signatures of content sniffing: ".png", ".jpg", ".webp" or ".gif"; ""
// for anything else.
std::string PastedImageExtension(std::string_view data);

class DesignOps {
 public:
  // own_writes marks the scene writes of EditScene as the shell's own.
  DesignOps(StoreSource store, OwnWrites& own_writes, PreviewSource preview)
      : store_(std::move(store)), own_(own_writes), preview_(std::move(preview)) {}
  void Register(Registry& reg);

 private:
  base::Result<base::OrderedJson> editScene(const std::string& id, const std::string& design, const base::Json& ops);
  base::Result<std::string> liveURL(const std::string& id, const std::string& design);
  base::Result<base::OrderedJson> pasteImage(const std::string& id, const std::string& data);

  const StoreSource store_;
  OwnWrites& own_;
  const PreviewSource preview_;
};

}  // namespace app
