// Session updates to conversation events. The budget: a turn of 10,000
// updates is handled and emitted within 1 s, and the prompt's reply comes
// after the last update's handler.
#include <benchmark/benchmark.h>

#include <atomic>
#include <condition_variable>
#include <mutex>

#include "agent/manager.h"
#include "agent/providers/command.h"
#include "base/json.h"

namespace agent {

// Lets the benchmark feed updates straight into the manager, with no Connect and no Send. Update
// reads gen_ afresh at every call, so each update carries the manager's present value.
struct ManagerTestPeer {
  static void Register(Manager& m, const std::string& id) { m.registerSession(id, "p/", "/tmp/p"); }
  static void Update(Manager& m, const base::Json& n) { m.handleUpdate(m.gen_, n); }
};

namespace {

std::shared_ptr<CommandProvider> Fake(std::vector<std::string> args) {
  CommandProvider::Config c;
  c.info.id = "fake";
  c.info.name = "Fake";
  c.argv = {"node", std::string(LUMAREL_SOURCE_DIR) + "/testdata/js/fake-agent/agent.js"};
  // The extra arguments follow the script path, so node hands them to agent.js rather than taking
  // them as its own options.
  c.argv.insert(c.argv.end(), args.begin(), args.end());
  return std::make_shared<CommandProvider>(c);
}

// An emitter that serialises every payload, as the shell's bridge does.
Emitter Serialising(std::atomic<size_t>& bytes) {
  // The counter is held by reference, so it must outlive the manager that keeps this emitter;
  // callers declare it first.
  return [&bytes](const std::string&, const OrderedJson& p) { bytes += base::Compact(p)->size(); };
}

void BM_HandleUpdates(benchmark::State& state) {
  std::atomic<size_t> bytes{0};
  Manager m(Serialising(bytes), {Fake({})});
  ManagerTestPeer::Register(m, "s");
  std::vector<base::Json> updates;
  for (int i = 0; i < 10000; ++i) {
    // One update in a hundred (50, 150, up to 9950) is tool output of 200 bytes: 100 of those
    // against 9,900 text pieces.
    if (i % 100 == 50) {
      updates.push_back({{"sessionId", "s"},
                         {"update",
                          {{"sessionUpdate", "tool_call_update"},
                           {"toolCallId", "c"},
                           {"status", "in_progress"},
                           {"_meta", {{"terminal_output_delta", {{"data", std::string(200, 'x')}}}}}}}});
    } else {
      updates.push_back({{"sessionId", "s"},
                         {"update", {{"sessionUpdate", "agent_message_chunk"},
                                     {"content", {{"type", "text"}, {"text", "piece " + std::to_string(i)}}}}}});
    }
  }
  // One iteration is the whole batch, so the reported time compares directly with the 1 s budget.
  // The batch is built beforehand and stays out of the timing.
  for (auto _ : state)
    for (const auto& u : updates) ManagerTestPeer::Update(m, u);
  state.SetItemsProcessed(state.iterations() * updates.size());
}
BENCHMARK(BM_HandleUpdates)->Unit(benchmark::kMillisecond);

// A whole turn of 10,000 updates through the real SDK peer: from Send to
// the "done" event.
void BM_FloodTurn(benchmark::State& state) {
  std::mutex mu;
  std::condition_variable cv;
  // A count, not a flag, so that successive turns can be told apart without a reset.
  int done = 0;
  size_t events = 0;
  Manager m(
      [&](const std::string& name, const OrderedJson& p) {
        (void)base::Compact(p);
        // Taken after the payload is serialised, so that work is done outside the lock.
        std::lock_guard<std::mutex> g(mu);
        if (name == "agent:event") ++events;
        if (name == "agent:status" && p["state"] == "ready") ++done;
        cv.notify_all();
      },
      {Fake({"prompt=flood", "n=10000"})});
  m.Connect(base::Context());
  for (auto _ : state) {
    int before;
    {
      std::lock_guard<std::mutex> g(mu);
      // Read before Send, so a turn that ends before the wait begins is not missed: with before at
      // 3 and done already 4, the wait returns at once.
      before = done;
    }
    if (!m.Send(base::Context(), {"p", "", "/tmp"}, Prompt{.text = "flood"})) state.SkipWithError("send failed");
    std::unique_lock<std::mutex> l(mu);
    cv.wait(l, [&] { return done > before; });
  }
  // The total over all turns, not a figure per turn.
  state.counters["events"] = static_cast<double>(events);
}
// Wall time, because this thread mostly sleeps in the wait and its processor time would leave out
// the turn's work elsewhere.
BENCHMARK(BM_FloodTurn)->Unit(benchmark::kMillisecond)->Iterations(5)->UseRealTime();

}  // namespace
}  // namespace agent

BENCHMARK_MAIN();
