// Areas "json" and "proc": the foundation's JSON layout, ordered objects and
// the process helper.
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <iostream>
#include <iterator>
#include <thread>

#include "base/json.h"
#include "base/ordered.h"
#include "base/process.h"
#include "base/strings.h"
#include "dev.h"

namespace {

std::string ReadStdin() {
  return std::string(std::istreambuf_iterator<char>(std::cin), std::istreambuf_iterator<char>());
}

int JsonFmt(const dev::Args&) {
  auto doc = base::ParseJSON(ReadStdin());
  if (!doc) return dev::Fail(doc.error());
  return dev::PrintJSON(*doc);
}

int JsonOrdered(const dev::Args&) {
  auto obj = base::Ordered::Parse(ReadStdin());
  if (!obj) return dev::Fail(obj.error());
  auto text = obj->Pretty();
  if (!text) return dev::Fail(text.error());
  std::fwrite(text->data(), 1, text->size(), stdout);
  return 0;
}

int Proc(const dev::Args& a) {
  auto flags = dev::ParseFlags(a.rest);
  if (!flags) return dev::Fail(flags.error());
  if (flags->positional.empty()) return dev::Fail("usage: lumarel-dev proc [--kill-after MS] -- CMD ARGS...");
  long long kill_after = -1;
  if (flags->Has("kill-after")) {
    auto v = base::ParseInt(flags->Get("kill-after"));
    if (!v || *v < 0) return dev::Fail("--kill-after takes milliseconds");
    kill_after = *v;
  }
  base::SpawnOptions opt;
  opt.argv = flags->positional;
  opt.inherit_output = true;
  auto proc = base::Process::Spawn(opt);
  if (!proc) return dev::Fail(proc.error());
  if (kill_after >= 0) {
    auto until = std::chrono::steady_clock::now() + std::chrono::milliseconds(kill_after);
    while (!proc->TryWait() && std::chrono::steady_clock::now() < until) {
      std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    proc->Kill();  // the whole group, also after the leader has ended
  }
  auto exit = proc->Wait();
  std::printf("%s\n", exit.Text().c_str());
  return 0;
}

}  // namespace

LUMAREL_DEV_COMMAND("json", "fmt", "< JSON   (prints it in the store's file layout)", JsonFmt);
LUMAREL_DEV_COMMAND("json", "ordered", "< OBJECT   (prints the ordered object's file form)", JsonOrdered);
LUMAREL_DEV_COMMAND("proc", "", "[--kill-after MS] -- CMD ARGS...", Proc);
