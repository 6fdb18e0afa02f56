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
#include "dev.h"

namespace {

// Exercises the JSON code and the process helper from the shell. The json commands read standard
// input to its end, parse the text and print it again, either as a plain document or as an ordered
// object. The proc command starts a child, optionally kills its process group after a delay, waits
// for it and prints how it ended.
std::string ReadStdin() {
  return std::string(std::istreambuf_iterator<char>(std::cin), std::istreambuf_iterator<char>());
}

// The whole input is parsed before anything is written, so malformed JSON gives only an error and
// no partial output.
int JsonFmt(const dev::Call&) {
  auto doc = base::ParseJSON(ReadStdin());
  if (!doc) return dev::Fail(doc.error());
  return dev::PrintJSON(*doc);
}

// Has two places to fail: parsing the object and laying it out again.
int JsonOrdered(const dev::Call&) {
  auto obj = base::Ordered::Parse(ReadStdin());
  if (!obj) return dev::Fail(obj.error());
  auto text = obj->Pretty();
  if (!text) return dev::Fail(text.error());
  // Written by length and with nothing added, so the output is byte for byte what Pretty returned.
  std::fwrite(text->data(), 1, text->size(), stdout);
  return 0;
}

// Exits with 0 once the child has been started and waited for, whatever the child's own result;
// that result is in the printed text. Only a failed start gives 1.
int Proc(const dev::Call& c) {
  // -1 means no kill was asked for. It cannot be typed, as the option has a minimum of 0, and 0
  // itself means to kill at once.
  const int64_t kill_after = c.Has("--kill-after") ? c.Int("--kill-after") : -1;
  base::SpawnOptions opt;
  opt.argv = c.Words("CMD");
  opt.inherit_output = true;
  auto proc = base::Process::Spawn(opt);
  if (!proc) return dev::Fail(proc.error());
  if (kill_after >= 0) {
    auto until = std::chrono::steady_clock::now() + std::chrono::milliseconds(kill_after);
    // Polls every 5 ms so that a child that ends early does not hold the command for the full
    // delay. With a delay of 0 the child is tried once and the loop ends without sleeping.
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

LUMAREL_DEV_COMMAND({.area = "json",
                     .name = "fmt",
                     .help = "Reads JSON on standard input and prints it in the store's file layout.",
                     .run = JsonFmt});
LUMAREL_DEV_COMMAND({.area = "json",
                     .name = "ordered",
                     .help = "Reads a JSON object on standard input and prints the ordered object's file form.",
                     .run = JsonOrdered});
// Flags for this command must come before the first word of CMD; from there on they belong to the
// child.
LUMAREL_DEV_COMMAND({.area = "proc",
                     .name = "",
                     .args = {{.name = "--kill-after",
                               .kind = dev::Kind::kInt,
                               .meta = "MS",
                               .min = 0,
                               .help = "kill the child's whole process group after this many milliseconds"},
                              {.name = "CMD", .kind = dev::Kind::kWords, .help = "the program and its arguments"}},
                     .help = "Runs a child through the process helper and prints its exit text.",
                     .run = Proc});
