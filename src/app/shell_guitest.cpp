// The real window on a virtual display: WebKitGTK shows a small fixture
// bundle whose page runs one case per window (testdata/app/bundle/cases.js)
// and reports what it saw through the Report test operation.
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <stdlib.h>

#include <chrono>
#include <functional>
#include <future>
#include <mutex>
#include <thread>

#include "app/app.h"
#include "app/file_dialogs.h"
#include "app/gtk_shell.h"
#include "app/pages.h"
#include "app/window_rules.h"
#include "app/testing/test_ops.h"
#include "base/embed.h"
#include "base/files.h"
#include "base/http.h"
#include "base/process.h"
#include "base/strings.h"
#include "base/testing/temp_dir.h"

// Last: X11's headers define None and Bool.
#include <gdk/gdkx.h>
#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

LUMAREL_EMBEDDED_DECLARE(app_fixture);

namespace app {
namespace {

using namespace std::chrono_literals;
using ::testing::HasSubstr;

// Generous: a loaded two-core machine starts WebKit in a few seconds.
constexpr auto kWait = std::chrono::milliseconds(90s);

// Waits for a condition the window's thread changes, at most kWait.
bool Eventually(const std::function<bool()>& cond) {
  // The steady clock keeps the deadline put when the system time is changed during a run.
  auto until = std::chrono::steady_clock::now() + kWait;
  while (!cond()) {
    if (std::chrono::steady_clock::now() > until) return false;
    std::this_thread::sleep_for(10ms);
  }
  return true;
}

// Runs the application in a real window, one window per Run. The page reports through ops_, and
// the hooks record what would have left the window. A test's body is off the main thread, so it
// reaches GTK and WebKit through OnMainThread, copies what it saw into locals, and the test checks
// those once the window has closed.
class Gui : public ::testing::Test {
 protected:

  // Based on dir_, so two Runs in one test share the same application folders, while two tests do
  // not.
  AppOptions Options() const { return testkit::OptionsUnder(dir_); }

  // One window on the fixture at path. body runs on the start thread once
  // the application has started; the window closes when it returns.
  void Run(const std::string& path, const std::function<void(GtkShell&)>& body, WindowOptions w = {}) {
    // The hooks capture these locals by reference, which holds because the call at the end returns
    // only when the window is done. On return the shell is destroyed before pages, and pages
    // before app.
    App app(Options());
    // Registered before the window runs, so the test operations exist when the page makes its
    // first call.
    ops_->Register(app);
    PageFiles pages(LUMAREL_EMBEDDED(app_fixture));
    w.start_path = path;
    auto shell = GtkShell::New(w, pages);
    // A fatal assertion leaves only the function it stands in. When the window cannot be made, the
    // test goes on after Run with its results still empty.
    ASSERT_TRUE(shell) << shell.error().Text();
    WindowHooks hooks;
    hooks.startup = [&](Shell& s) {
      app.startup(s);
      // Poster frames come from the tool server's origin; a test's own
      // frame server stands in for it.
      if (!frame_origin_.empty()) SetFrameOrigin(frame_origin_);
      body(**shell);
      // Reached also when an ASSERT inside body fails, since that returns from body alone. Without
      // it the window would stay open and Run would not return.
      s.Quit();
    };
    hooks.shutdown = [&] { EXPECT_TRUE(app.shutdown()); };
    hooks.call = [&](std::string op, base::Json args, std::function<void(std::string)> done) {
      app.Dispatch(std::move(op), std::move(args), std::move(done));
    };
    // Gets the requests the bundle has no file for. The lock covers only the recording, so it is
    // free again while the response is filled in.
    hooks.fallback = [&](const base::http::Request& req, base::http::Response& resp) {
      {
        std::lock_guard<std::mutex> lock(mu_);
        fallback_.push_back(req);
      }
      // A path of the project-files form gets a fixed body without looking at any disk: "/files/p
      // 1/assets/My photo #1.png" answers "file body", while "/nope.js" falls through to the 404
      // below.
      if (SplitFilesPath(req.path)) {
        resp.SetHeader("Content-Type", "image/png");
        resp.body = "file body";
        return;
      }
      NotFound(req, resp);
    };
    // Notes the address in place of starting a browser, and answers success so that the page's
    // call resolves.
    hooks.launch = [&](const std::string& url) -> base::Result<void> {
      std::lock_guard<std::mutex> lock(mu_);
      launched_.push_back(url);
      return {};
    };
    (*shell)->Run(std::move(hooks));
  }

  // Waits for the page's report of that name. When none comes it marks the test failed and answers
  // null, so callers need no check of their own.
  base::Json Report(const std::string& name) {
    auto r = ops_->WaitReport(name, kWait);
    if (!r) {
      // With no time to wait this only looks whether the page has already reported an error, and
      // puts its text in the failure message.
      auto err = ops_->WaitReport("error", 0ms);
      ADD_FAILURE() << "no report " << name << (err ? ": page error " + err->dump() : "");
      return nullptr;
    }
    return *r;
  }

  // Answers a copy made under the lock, so the body can poll it while the launch hook is still
  // adding addresses.
  std::vector<std::string> Launched() {
    std::lock_guard<std::mutex> lock(mu_);
    return launched_;
  }

  // A loopback server of other-origin pages (the poster frames' kind).
  struct Frames {
    base::http::Server server;
    std::mutex mu;
    std::vector<std::string> paths;
    int port = 0;
  };
  // Call it before Run: the startup hook reads frame_origin_ once, as the window starts. The
  // handler keeps a reference to f, so f has to stay alive as long as its server.
  void ServeFrames(Frames& f) {
    auto port = f.server.Start([&f](const base::http::Request& req, base::http::Response& resp) {
      {
        // The path is noted before the file is looked up, so a request that ends in 404 is in the
        // list too.
        std::lock_guard<std::mutex> lock(f.mu);
        f.paths.push_back(req.path);
      }
      auto body = base::ReadFile(std::string(LUMAREL_SOURCE_DIR) + "/testdata/app/frames" + req.path);
      if (!body) {
        resp.status = 404;
        return;
      }
      resp.SetHeader("Content-Type", "text/html; charset=utf-8");
      resp.body = *body;
    });
    ASSERT_TRUE(port) << port.error().Text();
    f.port = *port;
    frame_origin_ = "http://127.0.0.1:" + std::to_string(f.port);
  }

  // Empty unless ServeFrames ran; Run then leaves the application's own frame origin alone.
  std::string frame_origin_;
  base::TempDir tmp_{"gui"};
  // Initialised from tmp_, so it has to be declared after it.
  const std::string dir_ = tmp_.path();
  // Held by pointer so that a test can put in a fresh one between two Runs.
  std::unique_ptr<testkit::TestOps> ops_ = std::make_unique<testkit::TestOps>();
  std::mutex mu_;
  std::vector<std::string> launched_;          // guarded by mu_
  std::vector<base::http::Request> fallback_;  // guarded by mu_
};

TEST_F(Gui, CallsResolveWithResultsAndRejectWithTheOperationsText) {
  base::Json r;
  Run("/?case=binding", [&](GtkShell&) { r = Report("binding"); });
  ASSERT_TRUE(r.is_object());
  EXPECT_EQ(r["type"], "object");
  EXPECT_EQ(r["frozen"], true);
  EXPECT_EQ(r["desktop"], true);
  EXPECT_EQ(r["replaced"], false);
  // The value goes to the page and back. big is 2^53 - 1, the top of the range in which JavaScript
  // numbers hold whole numbers exactly. text holds what could end a script element, open an HTML
  // comment or break a string literal if an answer were pasted into script source unescaped.
  EXPECT_EQ(r["echo"], base::Json::parse(R"({"ok":true,"value":{"big":9007199254740991,"list":[],"n":1.5,
      "text":"</script><!-- \u2028\u2029 \ud83d\ude00 \"q\" \\ end"}})"));
  EXPECT_EQ(r["fail"], base::Json::parse(R"({"ok":false,"error":"That didn't work. Try again.","isError":true})"));
  EXPECT_EQ(r["unknown"]["error"], "unknown operation \"Nope\"");
  EXPECT_EQ(r["wrongKind"]["error"], "Slow: argument 1 (n) must be a whole number");
  EXPECT_EQ(r["arity"]["error"], "Fail: expects 1 argument, got 0");
  // A name of the window's own runtime is not an operation, so asking for it through the general
  // call gets the same answer as a made-up name.
  EXPECT_EQ(r["runtimeViaCall"]["error"], "unknown operation \"runtime:quit\"");
  EXPECT_EQ(r["maximised"]["ok"], true);
  EXPECT_EQ(r["badBackground"]["error"], "setBackground: expects four numbers from 0 to 255");
}

TEST_F(Gui, TenSlowCallsRunAtTheSameTime) {
  base::Json r;
  Run("/?case=parallel", [&](GtkShell&) { r = Report("parallel"); });
  ASSERT_EQ(r.size(), 10u);
  for (const auto& one : r) EXPECT_EQ(one, base::Json::parse(R"({"ok":true,"value":10})"));
  // Ten calls run one after another would give the same ten answers; this count is what shows that
  // they overlapped.
  EXPECT_EQ(ops_->MostSlow(), 10);
}

TEST_F(Gui, AThousandEventsArriveInOrderWithTheirTextIntact) {
  base::Json r;
  Run("/?case=events", [&](GtkShell&) { r = Report("events"); });
  // The page compares order and text itself and reports one summary, so a failure here shows which
  // property broke, not which event.
  EXPECT_EQ(r, base::Json::parse(R"({"count":1000,"inOrder":true,"intact":true,"other":0})"));
}

TEST_F(Gui, DroppedFilesReachThePageWithTheirPoint) {
  base::Json r;
  Run("/?case=drop", [&](GtkShell& shell) {
    // The page says when it is ready; an event sent earlier could arrive before anything listens
    // for it.
    Report("drop-ready");
    // Emitted by hand, so the test covers the way from Emit to the page and not GTK's own drag
    // handling. The space and the "#" in the first path have to arrive unescaped.
    shell.Emit("runtime:filedrop", R"({"x":12,"y":34,"paths":["/a b/My photo #1.png","/c.png"]})");
    r = Report("drop");
  });
  EXPECT_EQ(r, base::Json::parse(R"({"x":12,"y":34,"paths":["/a b/My photo #1.png","/c.png"]})"));
}

// GTK's own chooser (no portal here), shown from the main loop while the
// calling thread waits; the person is played by calls on the main thread.
TEST_F(Gui, TheOpenDialogAnswersTheChosenFilesOrNothing) {
  const std::string pick = dir_ + "/pick";
  ASSERT_TRUE(base::MkdirAll(pick));
  for (const char* name : {"A.PNG", "noext", "c.txt"}) ASSERT_TRUE(base::WriteFile(pick + "/" + name, "x"));
  std::string title;
  std::vector<std::string> names, shown_by_first, shown_by_all;
  base::Result<std::vector<std::string>> chosen, cancelled;
  Run("/?case=none", [&](GtkShell& shell) {
    // Looks for an open chooser among the toolkit's top-level windows, null when there is none.
    // found is read straight after the call, which relies on OnMainThread returning only once its
    // function has run.
    auto find = [&] {
      GtkWidget* found = nullptr;
      shell.OnMainThread([&] {
        GList* all = gtk_window_list_toplevels();
        for (GList* i = all; i; i = i->next) {
          // A dialog that exists but is not shown yet, or no longer, does not count.
          if (GTK_IS_FILE_CHOOSER_DIALOG(i->data) && gtk_widget_get_visible(GTK_WIDGET(i->data))) {
            found = GTK_WIDGET(i->data);
          }
        }
        // Only the list itself belongs to the caller; the windows in it do not.
        g_list_free(all);
      });
      return found;
    };
    // OpenFiles blocks until the dialog is answered, and this thread is the one that will answer
    // it, so the call needs a thread of its own.
    auto open = [&] {
      return std::async(std::launch::async,
                        [&] { return shell.OpenFiles(std::string(kUploadAssetsTitle), {kImageAndFontFiles, kAllFiles}); });
    };

    auto first = open();
    GtkWidget* d = nullptr;
    ASSERT_TRUE(Eventually([&] { return (d = find()) != nullptr; })) << "no dialog";
    shell.OnMainThread([&] {
      title = gtk_window_get_title(GTK_WINDOW(d));
      GSList* filters = gtk_file_chooser_list_filters(GTK_FILE_CHOOSER(d));
      for (GSList* f = filters; f; f = f->next) {
        auto* ff = GTK_FILE_FILTER(f->data);
        names.push_back(gtk_file_filter_get_name(ff));
        for (const char* file : {"A.PNG", "noext", "c.txt"}) {
          GtkFileFilterInfo info{};
          // contains tells the filter which fields of info are filled in, so here it can judge by
          // the display name alone.
          info.contains = GTK_FILE_FILTER_DISPLAY_NAME;
          info.display_name = file;
          // The first filter's matches go to shown_by_first and those of the filters after it to
          // shown_by_all, in the order of the file names.
          if (gtk_file_filter_filter(ff, &info)) (f == filters ? shown_by_first : shown_by_all).push_back(file);
        }
      }
      // Frees the list but not the filters, which the chooser still owns.
      g_slist_free(filters);
      gtk_file_chooser_select_filename(GTK_FILE_CHOOSER(d), (pick + "/A.PNG").c_str());
    });
    // The folder loads before the selection takes.
    ASSERT_TRUE(Eventually([&] {
      bool selected = false;
      shell.OnMainThread([&] {
        GSList* files = gtk_file_chooser_get_filenames(GTK_FILE_CHOOSER(d));
        selected = files != nullptr;
        // Here the names are fresh copies, so both the strings and the list are freed.
        g_slist_free_full(files, g_free);
      });
      return selected;
    }));
    // Sent only after the selection is seen to hold; accepting earlier could answer without the
    // file.
    shell.OnMainThread([&] { gtk_dialog_response(GTK_DIALOG(d), GTK_RESPONSE_ACCEPT); });
    chosen = first.get();

    auto second = open();
    ASSERT_TRUE(Eventually([&] { return (d = find()) != nullptr; })) << "no second dialog";
    shell.OnMainThread([&] { gtk_dialog_response(GTK_DIALOG(d), GTK_RESPONSE_CANCEL); });
    cancelled = second.get();
  });
  EXPECT_EQ(title, "Upload assets");
  EXPECT_EQ(names, (std::vector<std::string>{"Images and fonts", "All files"}));
  // Patterns match in any case, and "All files" shows names without a dot.
  EXPECT_EQ(shown_by_first, (std::vector<std::string>{"A.PNG"}));
  EXPECT_EQ(shown_by_all, (std::vector<std::string>{"A.PNG", "noext", "c.txt"}));
  ASSERT_TRUE(chosen) << chosen.error().Text();
  EXPECT_EQ(*chosen, (std::vector<std::string>{pick + "/A.PNG"}));
  ASSERT_TRUE(cancelled) << cancelled.error().Text();
  // Closing the dialog is no error: the result has to succeed and its list be empty.
  EXPECT_TRUE(cancelled->empty());
}

TEST_F(Gui, TheSchemeServesTheBundleFirstThenTheFilesWithDecodedPaths) {
  base::Json r;
  Run("/?case=scheme", [&](GtkShell&) { r = Report("scheme"); });
  EXPECT_EQ(r["home"]["status"], 200);
  EXPECT_THAT(r["home"]["body"].get<std::string>(), HasSubstr("fixture home"));
  EXPECT_EQ(r["home"]["type"], "text/html; charset=utf-8");
  EXPECT_EQ(r["chunk"]["status"], 200);
  EXPECT_EQ(r["chunk"]["type"], "text/javascript; charset=utf-8");
  EXPECT_THAT(r["chunk"]["body"].get<std::string>(), HasSubstr("fixture chunk"));
  EXPECT_EQ(r["file"]["status"], 200);
  EXPECT_EQ(r["file"]["body"], "file body");
  EXPECT_EQ(r["missing"]["status"], 404);
  EXPECT_EQ(r["missing"]["body"], "404 page not found\n");

  // Taken after Run, when the window is closed, so the list is complete.
  std::lock_guard<std::mutex> lock(mu_);
  std::vector<std::string> paths;
  for (const auto& req : fallback_) paths.push_back(req.path);
  // Just these two got past the bundle; the home page and the chunk did not. The space and the "#"
  // show that the path is decoded before the fallback sees it. The order in which the page's
  // requests arrive is not part of the check.
  EXPECT_THAT(paths, ::testing::UnorderedElementsAre("/files/p 1/assets/My photo #1.png", "/nope.js"));
  for (const auto& req : fallback_) {
    if (req.path != "/files/p 1/assets/My photo #1.png") continue;
    auto split = SplitFilesPath(req.path);
    ASSERT_TRUE(split);
    EXPECT_EQ(split->project_id, "p 1");
    EXPECT_EQ(split->rel, "assets/My photo #1.png");
    // The query is split off and decoded apart from the path, so brackets in a value come through
    // as themselves.
    EXPECT_EQ(req.query.at("fx"), "[1]");
  }
}

TEST_F(Gui, AFrameFromAnotherOriginCannotReachTheBridge) {
  Frames frames;
  ServeFrames(frames);
  base::Json r;
  int64_t refused = 0;
  Run("/?case=iframe&port=" + std::to_string(frames.port), [&](GtkShell& shell) {
    r = Report("iframe");
    // Read inside the body because the shell is gone once Run returns.
    refused = shell.RefusedMessages();
  });
  EXPECT_EQ(r["bridgeInFrame"], "undefined");
  EXPECT_EQ(r["topBridge"], "blocked");
  EXPECT_EQ(r["answers"], base::Json::parse(R"(["rejected:refused","rejected:refused","rejected:refused"])"));
  // One refusal counted for each of the three rejected answers above.
  EXPECT_EQ(refused, 3);
  // A rejected answer alone would not prove that nothing ran; this checks that the echo operation
  // never got the frame's value.
  for (const auto& v : ops_->Echoed()) EXPECT_NE(v, "from-frame");
}

// Runs script in the page from the test's side.
void Evaluate(GtkShell& shell, const std::string& script) {
  // Hands the script over and returns without waiting for it to run. No callback is given, so its
  // result or error is dropped; a caller that depends on its effect confirms it with Ask. The
  // length -1 means the text ends at its NUL.
  shell.OnMainThread([&] {
    webkit_web_view_evaluate_javascript(shell.View(), script.c_str(), -1, nullptr, nullptr, nullptr, nullptr, nullptr);
  });
}

// The page's answer to an expression, as text ("" while it has none).
std::string Ask(GtkShell& shell, const std::string& expression) {
  // Shared with the callback, because Ask may give up after kWait while WebKit still holds the
  // request; the answer then has to outlive this call.
  auto answer = std::make_shared<std::pair<std::mutex, std::string>>();
  shell.OnMainThread([&] {
    webkit_web_view_evaluate_javascript(
        shell.View(), expression.c_str(), -1, nullptr, nullptr, nullptr,
        [](GObject* src, GAsyncResult* res, gpointer p) {
          auto* a = static_cast<std::shared_ptr<std::pair<std::mutex, std::string>>*>(p);
          // Null when the script threw or could not be run. The text then stays empty and Ask
          // waits out its full time.
          if (JSCValue* v = webkit_web_view_evaluate_javascript_finish(WEBKIT_WEB_VIEW(src), res, nullptr)) {
            char* s = jsc_value_to_string(v);
            std::lock_guard<std::mutex> lock((*a)->first);
            (*a)->second = s;
            g_free(s);
            g_object_unref(v);
          }
          // Runs on both paths and frees the callback's own share, not the pair while Ask still
          // holds it.
          delete a;
        },
        new std::shared_ptr<std::pair<std::mutex, std::string>>(answer));
  });
  std::string out;
  // An expression whose text is empty looks the same as no answer yet, hence the String(...) and
  // JSON.stringify(...) in the callers. It must not run on the main thread: the callback is
  // delivered there and could not arrive while this sleeps.
  Eventually([&] {
    std::lock_guard<std::mutex> lock(answer->first);
    out = answer->second;
    return !out.empty();
  });
  return out;
}

unsigned long XWindow(GtkShell& shell) {
  // Works on the X11 backend only, and once the window has its GDK window.
  unsigned long xid = 0;
  shell.OnMainThread([&] { xid = gdk_x11_window_get_xid(gtk_widget_get_window(shell.Window())); });
  return xid;
}

// A real click of the first button at (x, y) of the window, through the
// X server's test extension.
void Click(GtkShell& shell, int x, int y) {
  base::SpawnOptions o;
  o.argv = {"xdotool", "mousemove", "--window", std::to_string(XWindow(shell)), std::to_string(x), std::to_string(y),
            "click", "1"};
  // Returns when the tool has sent the click, which may be before the page has handled it; callers
  // wait for the effect.
  auto r = base::Run(base::Context::WithTimeout(base::Context(), kWait), o);
  ASSERT_TRUE(r && r->exit.code == 0) << (r ? r->exit.Text() + r->err : r.error().Text());
}

// A touchpad pinch event as GTK hands it to the view.
void Pinch(GtkShell& shell, GdkTouchpadGesturePhase phase, double scale) {
  // The event is built by hand and given straight to the view, without passing through the X
  // server.
  shell.OnMainThread([&] {
    GtkWidget* view = GTK_WIDGET(shell.View());
    GdkEvent* ev = gdk_event_new(GDK_TOUCHPAD_PINCH);
    // gdk_event_free drops a reference to the event's window, so the event is given one of its
    // own; otherwise each pinch would take one from the view.
    ev->touchpad_pinch.window = GDK_WINDOW(g_object_ref(gtk_widget_get_window(view)));
    ev->touchpad_pinch.phase = phase;
    ev->touchpad_pinch.n_fingers = 2;
    ev->touchpad_pinch.x = 40;
    ev->touchpad_pinch.y = 30;
    ev->touchpad_pinch.scale = scale;
    // An event made by hand has no device, and a handler may ask for one.
    gdk_event_set_device(ev, gdk_seat_get_pointer(gdk_display_get_default_seat(gtk_widget_get_display(view))));
    gtk_widget_event(view, ev);
    gdk_event_free(ev);
  });
}

TEST_F(Gui, APinchReachesTheElementUnderItAsStepsOfScale) {
  std::string seen;
  Run("/?case=drop", [&](GtkShell& shell) {
    Report("drop-ready");
    Evaluate(shell, "window.__pinches = []; document.addEventListener('lumarel:pinch', (e) => __pinches.push(e.detail));");
    // Besides checking the array, this waits until the script above has run, so the first pinch
    // finds its listener.
    ASSERT_EQ(Ask(shell, "String(Array.isArray(window.__pinches))"), "true");
    Pinch(shell, GDK_TOUCHPAD_GESTURE_PHASE_BEGIN, 1);
    Pinch(shell, GDK_TOUCHPAD_GESTURE_PHASE_UPDATE, 1.5);
    Pinch(shell, GDK_TOUCHPAD_GESTURE_PHASE_UPDATE, 3);
    Pinch(shell, GDK_TOUCHPAD_GESTURE_PHASE_END, 3);
    // A second pinch starts over from its own scale.
    Pinch(shell, GDK_TOUCHPAD_GESTURE_PHASE_BEGIN, 1);
    Pinch(shell, GDK_TOUCHPAD_GESTURE_PHASE_UPDATE, 0.5);
    // The outcome is not checked here: with too few or too many steps the comparison after Run
    // fails and shows what came.
    Eventually([&] { return Ask(shell, "String(__pinches.length)") == "3"; });
    seen = Ask(shell, "JSON.stringify(__pinches)");
  });
  // GTK gives the scale since the pinch began, and the page gets the change since the last event:
  // 1.5 / 1 = 1.5, then 3 / 1.5 = 2. The end at 3 changes nothing and sends nothing. The second
  // pinch gives 0.5 / 1 = 0.5, not 0.5 / 3.
  EXPECT_EQ(base::Json::parse(seen),
            base::Json::parse(R"([{"x":40,"y":30,"scale":1.5},{"x":40,"y":30,"scale":2},{"x":40,"y":30,"scale":0.5}])"));
}

TEST_F(Gui, ThePageStaysOnItsOwnSchemeAndWebLinksOpenOutside) {
  Frames frames;
  ServeFrames(frames);
  base::Json asked;
  std::string uri, mark;
  int64_t stopped = 0;
  Run("/?case=navigation&port=" + std::to_string(frames.port), [&](GtkShell& shell) {
    asked = Report("navigation-ready");
    // The points have to match where the fixture page lays out its links.
    Click(shell, 50, 90);   // the link to a new window
    Click(shell, 50, 210);  // the link in this frame
    // Two addresses come from the page's own requests and two from the clicks. Waiting for the
    // four first keeps the clicks from mixing with the attempts to leave below.
    EXPECT_TRUE(Eventually([&] { return Launched().size() >= 4; }));
    // The top frame itself is sent away: to a file, then to another origin.
    Evaluate(shell, "location.href = 'file:///etc/hostname'");
    Evaluate(shell, "location.href = 'http://127.0.0.1:" + std::to_string(frames.port) + "/away.html'");
    // Waits for the first stop; the check after Run then wants exactly one, although two
    // departures are tried.
    EXPECT_TRUE(Eventually([&] { return shell.StoppedNavigations() >= 1; }));
    stopped = shell.StoppedNavigations();
    // Answered by the page itself, so the text shows that the original document is still loaded.
    mark = Ask(shell, "document.getElementById('mark').textContent");
    shell.OnMainThread([&] { uri = webkit_web_view_get_uri(shell.View()); });
  });
  EXPECT_EQ(asked["file"]["error"], "open \"file:///etc/passwd\": only http and https addresses can be opened");
  EXPECT_EQ(asked["script"]["error"], "open \"javascript:alert(1)\": only http and https addresses can be opened");
  EXPECT_EQ(asked["web"]["ok"], true);
  EXPECT_EQ(asked["spaced"]["ok"], true);
  EXPECT_EQ(asked["spacedHost"]["error"], "open \"https://exa mple.com/\": a host name cannot hold a space");
  EXPECT_THAT(Launched(),
              ::testing::UnorderedElementsAre("https://example.com/asked", "https://example.com/a%20file.pdf",
                                              "https://example.com/new-window", "https://example.com/clicked"));
  EXPECT_EQ(stopped, 1);
  EXPECT_EQ(mark, "fixture index");
  EXPECT_TRUE(base::HasPrefix(uri, "lumarel://app/")) << uri;
  // The frame server outlives the window and may still be adding paths.
  std::lock_guard<std::mutex> lock(frames.mu);
  EXPECT_THAT(frames.paths, ::testing::Not(::testing::Contains("/arrived")));
}

TEST_F(Gui, PageStorageSurvivesARestart) {
  WindowOptions w;
  // Both windows get the same two folders, so what the first stores is there for the second.
  w.data_dir = base::JoinPath(dir_, "webview");
  w.cache_dir = base::JoinPath(dir_, "webview-cache");
  base::Json first, second;
  Run("/?case=storage", [&](GtkShell&) { first = Report("storage"); }, w);
  // With fresh operations the second Report can be answered only by the second window.
  ops_ = std::make_unique<testkit::TestOps>();
  Run("/?case=storage", [&](GtkShell&) { second = Report("storage"); }, w);
  // Nothing was stored at the first start. Report also answers null when it times out, but has
  // then already failed the test.
  EXPECT_EQ(first, nullptr);
  EXPECT_EQ(second, "1");
}

// Pixels of the real window as the X server holds them.
struct Capture {
  int width = 0, height = 0;
  int64_t fixture_blue = 0;  // the page's background, #3861f9
  // Pure white only; used in the failure message to tell an unpainted window from a wrongly
  // coloured one.
  int64_t white = 0;
};

TEST_F(Gui, TheWindowIsFramelessMaximisedAtLeastItsMinimumAndPainted) {
  std::string hints;
  Capture cap;
  Run("/?case=paint", [&](GtkShell& shell) {
    Report("painted");
    unsigned long xid = XWindow(shell);
    base::SpawnOptions xprop;
    xprop.argv = {"xprop", "-id", std::to_string(xid), "WM_NAME", "WM_NORMAL_HINTS", "_MOTIF_WM_HINTS",
                  "_NET_WM_STATE"};
    xprop.pipe_stdout = true;
    auto out = base::Run(base::Context::WithTimeout(base::Context(), kWait), xprop);
    ASSERT_TRUE(out) << out.error().Text();
    hints = out->out;
    // The page paints after its second frame; wait for the pixels.
    EXPECT_TRUE(Eventually([&] {
      shell.OnMainThread([&] {
        GdkWindow* gw = gtk_widget_get_window(shell.Window());
        // Starts the counts afresh on each try, or repeated captures would add up to the
        // threshold.
        cap = {};
        cap.width = gdk_window_get_width(gw);
        cap.height = gdk_window_get_height(gw);
        GdkPixbuf* pb = gdk_pixbuf_get_from_window(gw, 0, 0, cap.width, cap.height);
        // Nothing could be read this time; the counts stay 0 and the wait tries again.
        if (!pb) return;
        int n = gdk_pixbuf_get_n_channels(pb), stride = gdk_pixbuf_get_rowstride(pb);
        const guchar* px = gdk_pixbuf_read_pixels(pb);
        for (int y = 0; y < cap.height; y++) {
          for (int x = 0; x < cap.width; x++) {
            // Rows may be padded, so a row starts at y * stride and not at y * width * n.
            const guchar* p = px + y * stride + x * n;
            // Allows 2 either way for rounding in colour conversion: 0x38 is 56, so 54 to 58 pass.
            auto near = [](int a, int b) { return a - b <= 2 && b - a <= 2; };
            if (near(p[0], 0x38) && near(p[1], 0x61) && near(p[2], 0xf9)) cap.fixture_blue++;
            if (p[0] == 255 && p[1] == 255 && p[2] == 255) cap.white++;
          }
        }
        g_object_unref(pb);
      });
      // At least nine tenths of the window, in whole numbers: at 1024 by 640 that is 589824 of
      // 655360 pixels. The cast comes first so that the products are 64 bits wide.
      return cap.fixture_blue * 10 >= int64_t(cap.width) * cap.height * 9;
    }));
  });
  EXPECT_THAT(hints, HasSubstr("WM_NAME(STRING) = \"Lumarel by Ondrel\""));
  EXPECT_THAT(hints, HasSubstr("program specified minimum size: 1024 by 640"));
  // _MOTIF_WM_HINTS: flags, functions, decorations (0: none), ...
  EXPECT_THAT(hints, ::testing::ContainsRegex("_MOTIF_WM_HINTS\\(_MOTIF_WM_HINTS\\) = 0x2, 0x[0-9a-f]+, 0x0"));
  EXPECT_THAT(hints, HasSubstr("_NET_WM_STATE_MAXIMIZED_VERT"));
  EXPECT_THAT(hints, HasSubstr("_NET_WM_STATE_MAXIMIZED_HORZ"));
  EXPECT_GE(cap.width, 1024);
  EXPECT_GE(cap.height, 640);
  EXPECT_GE(cap.fixture_blue * 10, int64_t(cap.width) * cap.height * 9) << "white pixels: " << cap.white;
}

}  // namespace
}  // namespace app

int main(int argc, char** argv) {
  // Every folder the toolkit or the page touches is this run's own.
  std::string tmpl = "/tmp/lumarel-guitest-XXXXXX";
  // mkdtemp writes the chosen name over the X's in place, so tmpl holds the real path from here
  // on.
  if (!mkdtemp(tmpl.data())) return 1;
  // Set before any test runs, because GLib looks its user folders up once and remembers them.
  setenv("TMPDIR", tmpl.c_str(), 1);
  setenv("HOME", tmpl.c_str(), 1);
  setenv("XDG_CONFIG_HOME", (tmpl + "/config").c_str(), 1);
  setenv("XDG_CACHE_HOME", (tmpl + "/cache").c_str(), 1);
  setenv("XDG_DATA_HOME", (tmpl + "/data").c_str(), 1);
  // A runtime folder must be open to its owner alone, which is how mkdtemp creates it.
  setenv("XDG_RUNTIME_DIR", tmpl.c_str(), 1);
  ::testing::InitGoogleTest(&argc, argv);
  // Kept so that the folder can be removed before the tests' result becomes the exit code.
  int rc = RUN_ALL_TESTS();
  (void)base::RemoveAll(tmpl);
  return rc;
}
