#pragma once
// The render engine: one long-lived headless browser, one tab per render.
// A Job names a page (an address or inline HTML), hands it the design
// through four page globals, waits for window.__lumarelReady, reads the
// page's error and findings and captures PNG/JPEG frames or a one-page PDF.
//
// Design code is sandboxed: a render's tab lives in a browser context of
// its own (nothing is shared with other renders: storage, caches, service
// workers) and reaches only its page's own origin (and its files' origin)
// plus data: and blob: addresses. Requests elsewhere are failed by request
// interception; connections the interception never sees (WebSockets, WebRTC,
// service workers) go to a proxy address that refuses them.
//
// For page addresses, the engine keeps a few tabs with the page already
// loaded and prepared ahead of their design; a render takes one when it
// can and the tab is closed when the render ends, never reused. The pool
// starts preparing while the first render of a page draws and refills
// as soon as a render takes its last tab.
//
// Two renders never share a renderer process, so one page's endless loop
// cannot stall another. WebRTC passes neither interception nor the proxy,
// so the browser runs with its non-proxied UDP off. A prepared tab's
// compiled page script (V8's code cache) is seeded into every later tab,
// since a new browser context starts with an empty HTTP cache; and the
// browser runs without vsync or a frame-rate limit, so a capture costs a
// frame's work instead of a 60 Hz tick. A 3D layer costs a few hundred
// milliseconds of every render that has one: headless chromium draws
// WebGL only through SwiftShader, anew in every context, and no cache flag
// or persistent profile shortens it (bench/render/scene3d_phases.mjs).
//
// Lost browsers are told apart by identity only (BrowserGone), never by
// words in a text, so a page error that says "connection refused" stays
// the page's own failure. Findings stay typed (Issue) until they leave the
// program as JSON (IssuesJSON).
#include <chrono>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/clock.h"
#include "base/context.h"
#include "base/error.h"
#include "base/json.h"
#include "render/devtools.h"

namespace render {

class BrowserProcess;
class TabPool;
struct RefusingPort;

// Fixed error of NewEngine/FindBrowser when no browser is installed;
// compared by identity.
inline const base::ErrorId ErrNoBrowser{"render: no system Edge or Chrome found"};
// The browser was found but never answered (NewEngine, after its tries).
inline const base::ErrorId ErrBrowserStart{"render: the preview browser did not start"};
// The page never set window.__lumarelReady: it went the job's ready time-out
// without progress, or the overall cap ran out.
inline const base::ErrorId ErrPageNotReady{"render: page not ready"};

// The page handed back more than a render reads (below), or findings that
// are not a list: design code that set the page's findings or text lines
// itself.
inline const base::ErrorId ErrReadBack{"render: the page hands back more than a render reads"};

// What a render reads back from its page once it is ready: at most this
// many findings and text lines, texts (a finding's layer, kind and
// message, a line's layer and text) of at most kReadChars characters, and
// at most kReadTotal characters of both as JSON. A page that hands back
// more fails the render; the render page keeps its own within the same
// bounds.
inline constexpr int kReadFindings = 1000;
inline constexpr int kReadLines = 2000;
inline constexpr int kReadChars = 500;
inline constexpr int kReadTotal = 1 << 20;

// Limits on what one render may ask of the browser: a frame's sides in CSS
// pixels and in captured pixels, and the number of frames.
inline constexpr int64_t kMaxSide = 16384;
inline constexpr int64_t kMaxFrames = 64;

// The output kind of a render.
enum class Format { kPNG, kJPG, kPDF };
// "png", "jpg", "pdf".
std::string_view FormatName(Format f);
// The text form at the edges: "" is PNG; anything but "png", "jpg" and
// "pdf" (even "jpeg") fails with "render: unknown format %q".
base::Result<Format> ParseFormat(std::string_view text);

// One finding about a rendered design; JSON keys "layer", "kind", "message".
struct Issue {
  std::string layer;    // layer id, "?" outside every layer
  std::string kind;     // "overflow", "contrast", ...
  std::string message;  // a sentence for the agent

  bool operator==(const Issue&) const = default;
};

// The findings of a page in its JSON form (a list of objects); members
// that are not texts read as "". Nothing when json is not such a list.
std::optional<std::vector<Issue>> IssuesFromJSON(const base::Json& json);
// The findings as a compact JSON array whose objects have the keys
// "layer", "kind" and "message" in that order.
std::string IssuesJSON(const std::vector<Issue>& issues);

// One render request. Zero values take the defaults filled in by
// normalise: scale 1, one frame, quality 92, ready time-out 20 seconds.
struct Job {
  std::string page_url;                       // render page address; or html
  std::string html;                           // a whole page, loaded as a data: address
  std::string scene;                          // raw JSON; may be empty
  std::map<std::string, std::string> layers;  // "poster.tsx" / "layers/<file>" -> built module
  std::string brand;                          // raw JSON; may be empty
  std::string files;                          // base address of the project's files, ends in "/"
  bool no_capture = false;                    // findings only: no frames, no checks, no files
  bool pixel_checks = false;                  // add the contrast check
  int64_t width = 0;                          // whole design, CSS pixels (frames side by side)
  int64_t height = 0;
  double scale = 0;                           // device scale factor, 0.25..4
  Format format = Format::kPNG;
  int frames = 0;                             // equal frames, cut left to right
  int quality = 0;                            // JPEG quality 1..100
  std::string out;                            // where to write; "" writes nothing
  std::chrono::nanoseconds ready_timeout{0};  // how long the page may go without progress, navigation included
  std::string design;                         // the design's name in errors; "" for a page of no design

  // Checks the job and fills in the defaults. Scene and brand are read
  // once here: a scene that is not JSON fails, a brand that is not JSON is
  // dropped (the page then works without one).
  base::Result<void> normalise();
  // "window.__lumarelScene=...;window.__lumarelLayers=...;window.__lumarelBrand=...;window.__lumarelFiles=...;"
  // Scene and brand go in as they stand when they are JSON, else as null,
  // so a damaged document cannot turn the script into a syntax error.
  base::Result<std::string> injectScript() const;

 private:
  bool checked_ = false;  // normalise has vouched for scene and brand
};

struct Result {
  std::vector<std::string> frames;  // encoded PNG/JPEG frames, or one PDF
  std::vector<std::string> files;   // paths written, in frame order
  std::vector<Issue> checks;        // the page's findings, then the contrast findings
};

// Finds an installed Chromium-family browser: $LUMAREL_BROWSER when set,
// then Google Chrome, Microsoft Edge and Chromium at their usual places,
// then launchers on the search path; ErrNoBrowser when there is none.
base::Result<std::string> FindBrowser();

// Ends the browsers of dead earlier runs recorded in dir as
// "preview-browser-*.pid".
void CleanStale(const std::string& dir);

struct EngineOptions {
  std::string browser_path;  // empty: FindBrowser
  bool software_gl = false;
  // "<our pid> <browser pid>" is written here; stale browsers recorded in
  // its folder are ended first. Empty: no record.
  std::string pid_file;
  // Tabs kept prepared for the last page address rendered; 0 renders every
  // job in a fresh tab.
  int prepared_tabs = 2;
  // Where the wait between the two start attempts happens; RealClock() when
  // null.
  base::Clock* clock = nullptr;
};

// Safe for concurrent use: Render may run on many threads at once, and
// Close may run while renders are in flight (they then fail with
// ErrBrowserClosed).
class Engine {
 public:
  // Starts the browser and connects to it. Profile folders of earlier runs
  // whose process is gone are removed first.
  static base::Result<std::shared_ptr<Engine>> New(const base::Context& ctx, EngineOptions options);
  ~Engine();
  Engine(const Engine&) = delete;
  Engine& operator=(const Engine&) = delete;

  // Renders one job in a tab of its own. When ctx ends, the tab is closed
  // and the render fails with ctx's error.
  base::Result<Result> Render(const base::Context& ctx, Job job) const;

  // Ends the browser and removes the record. Once only; always succeeds.
  void Close();

  // The browser as chosen (the argument or FindBrowser's answer).
  const std::string& BrowserPath() const { return path_; }
  // The browser's process id (for tests and the record).
  int BrowserPid() const;
  // Renders so far that took a prepared tab (for tests and benchmarks).
  int PreparedUsed() const;
  // Waits until the tabs prepared for the last page address rendered are
  // all ready (for tests and benchmarks): the preparation's error when one
  // could not be prepared, ctx's when it ends first.
  base::Result<void> AwaitPrepared(const base::Context& ctx) const;

 private:
  Engine() = default;

  std::string pid_file_;
  std::string path_;
  std::unique_ptr<BrowserProcess> proc_;  // the browser process, its profile, its log
  std::shared_ptr<devtools::Conn> conn_;  // the pipe connection
  std::unique_ptr<RefusingPort> refusing_;  // the proxy address outside the sandbox
  std::unique_ptr<TabPool> pool_;         // prepared tabs; its own lock
  std::once_flag close_once_;
};

inline base::Result<std::shared_ptr<Engine>> NewEngine(const base::Context& ctx, std::string path, bool software_gl,
                                                       std::string pid_file) {
  return Engine::New(ctx, EngineOptions{.browser_path = std::move(path),
                                        .software_gl = software_gl,
                                        .pid_file = std::move(pid_file)});
}

// True when a render failed because the browser or the render's tab went
// away: the error carries ErrBrowserClosed or ErrTargetClosed. Whatever the
// page itself said never counts, whatever its words.
bool BrowserGone(const base::Error& err);

// Renders on engine; when that fails because the browser went away (and ctx
// has not ended), closes it, asks restart for a new engine once and renders
// once more. A browser that keeps dying costs one restart per render, never
// a loop. restart is where the caller keeps the new engine.
base::Result<Result> RenderWithRestart(const base::Context& ctx, const Job& job, const std::shared_ptr<Engine>& engine,
                                       const std::function<base::Result<std::shared_ptr<Engine>>()>& restart);

// Writes frames to out (several: "<stem>-<n><ext>"); returns the paths.
base::Result<std::vector<std::string>> writeFrames(const std::string& out, const std::vector<std::string>& frames);

// Cuts one wide PNG capture into `frames` equal frames, encoded as JPEG
// (kJPG) or PNG.
base::Result<std::vector<std::string>> cutPanorama(std::string_view png, int frames, Format format, int quality);

}  // namespace render
