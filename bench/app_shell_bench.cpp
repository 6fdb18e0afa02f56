// The desktop window's hot paths, measured in the real window under a
// virtual display (run through bench/app_shell_bench.sh):
//
//   app_shell_bench first-paint   time from the start of the process to the
//                                 first painted page
//   app_shell_bench roundtrip N   median round trip of N empty bridge calls,
//                                 one after the other (the gaps between
//                                 their arrivals)
//   app_shell_bench events N R    N small events emitted at R per second:
//                                 time the emitting thread spends per event,
//                                 and when the page has them all
//
// Each prints one JSON object. The page is the tests' fixture bundle.
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <fstream>
#include <mutex>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "app/app.h"
#include "app/gtk_shell.h"
#include "app/pages.h"
#include "app/testing/test_ops.h"
#include "base/embed.h"
#include "base/files.h"

LUMAREL_EMBEDDED_DECLARE(app_fixture);

namespace {

using Clock = std::chrono::steady_clock;
using namespace std::chrono_literals;

// Milliseconds since this process was started by exec.
double SinceExec() {
  std::ifstream stat("/proc/self/stat");
  std::string text((std::istreambuf_iterator<char>(stat)), {});
  // Field 22 (starttime, clock ticks since boot) follows the ")" of field 2.
  std::istringstream rest(text.substr(text.rfind(')') + 2));
  std::string field;
  for (int i = 3; i <= 22; i++) rest >> field;
  double start_s = std::stod(field) / static_cast<double>(sysconf(_SC_CLK_TCK));
  timespec now{};
  clock_gettime(CLOCK_BOOTTIME, &now);
  return (now.tv_sec + now.tv_nsec / 1e9 - start_s) * 1000.0;
}

int Usage() {
  std::fprintf(stderr, "usage: app_shell_bench first-paint | roundtrip N | events N RATE\n");
  return 2;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 2) return Usage();
  std::string mode = argv[1];
  auto t0 = Clock::now();
  std::string dir = "/tmp/lumarel-bench-XXXXXX";
  if (!mkdtemp(dir.data())) return 1;
  app::App app(app::testkit::OptionsUnder(dir));
  app::testkit::TestOps ops;
  ops.Register(app);
  std::mutex arrivals_mu;
  std::vector<Clock::time_point> arrivals;
  app.Operations().Add("Empty", {}, "void", [&]() -> base::Result<void> {
    std::lock_guard<std::mutex> lock(arrivals_mu);
    arrivals.push_back(Clock::now());
    return {};
  });
  app::PageFiles pages(LUMAREL_EMBEDDED(app_fixture));

  app::WindowOptions w;
  int n = argc > 2 ? std::atoi(argv[2]) : 1000;
  int rate = argc > 3 ? std::atoi(argv[3]) : 10000;
  if (mode == "first-paint") {
    w.start_path = "/?case=paint";
  } else if (mode == "roundtrip") {
    w.start_path = "/?case=roundtrip&n=" + std::to_string(n);
  } else if (mode == "events") {
    w.start_path = "/?case=sink&n=" + std::to_string(n);
  } else {
    return Usage();
  }
  auto shell = app::GtkShell::New(w, pages);
  if (!shell) {
    std::fprintf(stderr, "%s\n", shell.error().Text().c_str());
    return 1;
  }
  std::string out;
  app::WindowHooks hooks;
  hooks.call = [&](std::string op, base::Json args, std::function<void(std::string)> done) {
    app.Dispatch(std::move(op), std::move(args), std::move(done));
  };
  hooks.startup = [&](app::Shell& s) {
    app.startup(s);
    if (mode == "first-paint") {
      auto r = ops.WaitReport("painted", 120s);
      double in_process = std::chrono::duration<double, std::milli>(Clock::now() - t0).count();
      out = "{\"since_exec_ms\":" + std::to_string(SinceExec()) + ",\"since_main_ms\":" + std::to_string(in_process) +
            ",\"painted\":" + (r ? "true" : "false") + "}";
    } else if (mode == "roundtrip") {
      auto r = ops.WaitReport("roundtrip", 300s);
      std::vector<double> gaps;
      {
        std::lock_guard<std::mutex> lock(arrivals_mu);
        for (size_t i = 1; i < arrivals.size(); i++) {
          gaps.push_back(std::chrono::duration<double, std::micro>(arrivals[i] - arrivals[i - 1]).count());
        }
      }
      std::sort(gaps.begin(), gaps.end());
      if (!r || gaps.empty()) {
        out = "{\"error\":\"no answer\"}";
      } else {
        out = "{\"calls\":" + std::to_string(gaps.size() + 1) + ",\"median_us\":" + std::to_string(gaps[gaps.size() / 2]) +
              ",\"p90_us\":" + std::to_string(gaps[gaps.size() * 9 / 10]) + ",\"page\":" + r->dump() + "}";
      }
    } else {
      if (!ops.WaitReport("sink-ready", 120s)) return s.Quit();
      std::vector<double> costs;
      costs.reserve(n);
      auto start = Clock::now();
      auto gap = std::chrono::nanoseconds(1000000000LL / std::max(1, rate));
      for (int i = 0; i < n; i++) {
        std::this_thread::sleep_until(start + gap * i);
        auto a = Clock::now();
        app.emit("bench:event", {{"i", i}, {"text", "a small event"}});
        costs.push_back(std::chrono::duration<double, std::micro>(Clock::now() - a).count());
      }
      auto emitted = Clock::now();
      auto r = ops.WaitReport("sink", 120s);
      auto received = Clock::now();
      std::sort(costs.begin(), costs.end());
      double sum = 0;
      for (double c : costs) sum += c;
      auto ms = [](auto d) { return std::chrono::duration<double, std::milli>(d).count(); };
      out = "{\"events\":" + std::to_string(n) + ",\"rate\":" + std::to_string(rate) +
            ",\"emit_us_mean\":" + std::to_string(sum / n) +
            ",\"emit_us_p99\":" + std::to_string(costs[size_t(n * 0.99)]) +
            ",\"emit_us_max\":" + std::to_string(costs.back()) + ",\"emitting_ms\":" + std::to_string(ms(emitted - start)) +
            ",\"last_received_after_ms\":" + std::to_string(ms(received - emitted)) +
            ",\"page\":" + (r ? r->dump() : "null") + "}";
    }
    s.Quit();
  };
  hooks.shutdown = [&] { app.shutdown(); };
  (*shell)->Run(std::move(hooks));
  std::printf("%s\n", out.c_str());
  shell->reset();
  (void)base::RemoveAll(dir);
  return 0;
}
