#pragma once
// The render engine: one long-lived headless browser, one tab per render.
// A Job names a page (an address or inline HTML), hands it the design
// through four page globals set before the page's own script runs, waits
// for window.__lumarelReady, reads the page's error and findings and
// captures PNG/JPEG frames or a one-page PDF.
#include <chrono>
#include <functional>
#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "base/context.h"
#include "base/error.h"
#include "render/devtools.h"

namespace render {

class BrowserProcess;

// Fixed error of NewEngine/FindBrowser when no browser is installed;
// compared by identity.
inline const base::ErrorId ErrNoBrowser{"render: no system Edge or Chrome found"};

// Limits on what one render may ask of the browser: a frame's sides in CSS
// pixels and in captured pixels, and the number of frames.
inline constexpr int64_t kMaxSide = 16384;
inline constexpr int64_t kMaxFrames = 64;

// One render request. Zero values take the defaults filled in by
// normalise: format "png", scale 1, one frame, quality 92, ready time-out
// 20 seconds.
struct Job {
  std::string PageURL;                       // render page address; or HTML
  std::string HTML;                          // a whole page, loaded as a data: address
  std::string Scene;                         // raw JSON; may be empty
  std::map<std::string, std::string> Layers;  // "poster.tsx" / "layers/<file>" -> built module
  std::string Brand;                         // raw JSON; may be empty
  std::string Files;                         // base address of the project's files, ends in "/"
  bool NoCapture = false;                    // findings only: no frames, no checks, no files
  bool PixelChecks = false;                  // add the contrast check
  int64_t Width = 0;                         // whole design, CSS pixels (frames side by side)
  int64_t Height = 0;
  double Scale = 0;                          // device scale factor, 0.25..4
  std::string Format;                        // "png", "jpg" or "pdf"; "" is "png"
  int Frames = 0;                            // equal frames, cut left to right
  int Quality = 0;                           // JPEG quality 1..100
  std::string Out;                           // where to write; "" writes nothing
  std::chrono::nanoseconds ReadyTimeout{0};  // how long the page may take

  // Checks the job and fills in the defaults.
  base::Result<void> normalise();
  // "window.__lumarelScene=...;window.__lumarelLayers=...;window.__lumarelBrand=...;window.__lumarelFiles=...;"
  // Scene and brand go in as they stand when they are JSON, else as null,
  // so a damaged document cannot turn the script into a syntax error.
  base::Result<std::string> injectScript() const;
};

struct Result {
  std::vector<std::string> Frames;  // encoded PNG/JPEG frames, or one PDF
  std::vector<std::string> Files;   // paths written, in frame order
  std::string Checks;               // JSON array of Issue; empty when none
};

// One finding about a rendered design; JSON keys "layer", "kind", "message".
struct Issue {
  std::string Layer;
  std::string Kind;
  std::string Message;
};

// Finds an installed Chromium-family browser: $LUMAREL_BROWSER when set,
// then Google Chrome, Microsoft Edge and Chromium at their usual places,
// then launchers on the search path; ErrNoBrowser when there is none.
base::Result<std::string> FindBrowser();

// Ends the browsers of dead earlier runs recorded in dir as
// "preview-browser-*.pid".
void CleanStale(const std::string& dir);

class Engine {
 public:
  // Starts the browser (path empty: FindBrowser). With a record path, stale
  // browsers recorded in its folder are ended first and "<our pid> <browser
  // pid>" is written there.
  static base::Result<std::shared_ptr<Engine>> New(const base::Context& ctx, std::string path, bool software_gl,
                                                   std::string pid_file);
  ~Engine();
  Engine(const Engine&) = delete;
  Engine& operator=(const Engine&) = delete;

  // Renders one job in a new tab; safe to call from many threads at once.
  // When ctx ends, the tab is closed and the render fails with ctx's error.
  base::Result<Result> Render(const base::Context& ctx, Job job) const;

  // Ends the browser and removes the record. Once only; always succeeds.
  void Close();

  // The browser as chosen (the argument or FindBrowser's answer).
  const std::string& BrowserPath() const { return path_; }
  // The browser's process id (for tests and the record).
  int BrowserPid() const;

 private:
  Engine() = default;

  std::string pid_file_;
  std::string path_;
  std::unique_ptr<BrowserProcess> proc_;    // the browser process, its profile, its log
  std::shared_ptr<devtools::Conn> conn_;    // the pipe connection
  std::once_flag close_once_;
};

inline base::Result<std::shared_ptr<Engine>> NewEngine(const base::Context& ctx, std::string path, bool software_gl,
                                                       std::string pid_file) {
  return Engine::New(ctx, std::move(path), software_gl, std::move(pid_file));
}

// True when a render failed because the browser went away (the text, lower
// cased, names a lost connection, tab or context).
bool BrowserGone(const base::Error& err);

// Renders on engine; when that fails because the browser went away (and ctx
// has not ended), closes it, asks restart for a new engine once and renders
// once more. A browser that keeps dying costs one restart per render, never
// a loop. restart is where the caller keeps the new engine.
base::Result<Result> RenderWithRestart(const base::Context& ctx, const Job& job, const std::shared_ptr<Engine>& engine,
                                       const std::function<base::Result<std::shared_ptr<Engine>>()>& restart);

// Appends issues to a findings JSON array (empty or unreadable counts as
// an empty array); with no issues returns checks unchanged.
std::string AddIssues(std::string_view checks, const std::vector<Issue>& issues);

// Writes frames to out (several: "<stem>-<n><ext>"); returns the paths.
base::Result<std::vector<std::string>> writeFrames(const std::string& out, const std::vector<std::string>& frames);

// Cuts one wide PNG capture into `frames` equal frames, encoded as JPEG
// ("jpg") or PNG.
base::Result<std::vector<std::string>> cutPanorama(std::string_view png, int frames, std::string_view format,
                                                   int quality);

}  // namespace render
