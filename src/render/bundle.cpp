/*
 * Turns the TSX layers of a design into ES modules by driving an esbuild child over packets on its
 * stdin and stdout. BundleLayers lists the layers and hands each to BundleFile, which calls
 * Esbuild::Build with hooks bound to the project. Build sends one request and blocks on a future;
 * meanwhile the child's reader thread matches replies by id and answers esbuild's resolve and load
 * questions through the hooks, so sources are read through the project's Root. Depending on the
 * mode, builds share one child, replaced once it is dead, or start one each. Esbuild::mu_ guards
 * which child is current, while each child has one lock for its tables and one for its stdin.
 */
#include "render/bundle.h"

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <condition_variable>
#include <cstdlib>
#include <cstring>
#include <future>
#include <map>
#include <mutex>
#include <thread>

#include "base/fd_io.h"
#include "base/files.h"
#include "base/gofmt.h"
#include "base/json.h"
#include "base/process.h"
#include "base/strings.h"

namespace render {

namespace {

// ---- packets: u32 length, u32 (id << 1 | is_response), one value ----

void put32(std::string& b, uint32_t v) {
  // Lowest byte first: 0x01020304 is written as 04 03 02 01, whatever the host's byte order.
  char c[4] = {char(v & 0xff), char((v >> 8) & 0xff), char((v >> 16) & 0xff), char((v >> 24) & 0xff)};
  b.append(c, 4);
}

void putBytes(std::string& b, std::string_view s) {
  put32(b, uint32_t(s.size()));
  b.append(s);
}

// Writes one tag byte and then the payload; arrays and objects carry their element count and
// recurse. The tags must agree with those Reader::value takes apart.
void encodeValue(std::string& b, const base::Json& v) {
  if (v.is_null()) {
    b.push_back(0);
  } else if (v.is_boolean()) {
    b.push_back(1);
    b.push_back(v.get<bool>() ? 1 : 0);
  } else if (v.is_number_integer()) {
    b.push_back(2);
    // The wire has only 32-bit integers, so a larger value would lose its upper bits. Build masks
    // its key to 30 bits, which fits.
    put32(b, uint32_t(int32_t(v.get<int64_t>())));
  } else if (v.is_string()) {
    b.push_back(3);
    putBytes(b, v.get_ref<const std::string&>());
  } else if (v.is_binary()) {
    b.push_back(4);
    const auto& bytes = v.get_binary();
    putBytes(b, std::string_view(reinterpret_cast<const char*>(bytes.data()), bytes.size()));
  } else if (v.is_array()) {
    b.push_back(5);
    put32(b, uint32_t(v.size()));
    for (const auto& x : v) encodeValue(b, x);
  } else if (v.is_object()) {
    b.push_back(6);
    put32(b, uint32_t(v.size()));
    for (auto it = v.begin(); it != v.end(); ++it) {
      putBytes(b, it.key());
      encodeValue(b, it.value());
    }
  } else {
    b.push_back(0);
  }
}

std::string encodePacket(uint32_t id, bool is_response, const base::Json& v) {
  std::string b;
  // Room for the length, filled in once the body is known. The length leaves out its own four
  // bytes: a null reply to id 3 takes 9 bytes in all, with length 5 and id word 7.
  put32(b, 0);
  put32(b, (id << 1) | (is_response ? 1u : 0u));
  encodeValue(b, v);
  uint32_t len = uint32_t(b.size() - 4);
  std::memcpy(b.data(), &len, 4);  // little-endian host
  return b;
}

// Decodes one packet without reading past its end. A failure clears ok, which is never set again,
// so a caller may decode a whole value and check ok once afterwards; what was returned before that
// check means nothing if it is false.
struct Reader {
  std::string_view s;
  size_t at = 0;
  bool ok = true;
  int depth = 0;
  uint32_t u32() {
    if (at + 4 > s.size()) {
      ok = false;
      return 0;
    }
    uint32_t v = uint8_t(s[at]) | uint32_t(uint8_t(s[at + 1])) << 8 | uint32_t(uint8_t(s[at + 2])) << 16 |
                 uint32_t(uint8_t(s[at + 3])) << 24;
    at += 4;
    return v;
  }
  std::string bytes() {
    uint32_t n = u32();
    if (!ok || at + n > s.size()) {
      ok = false;
      return {};
    }
    std::string r(s.substr(at, n));
    at += n;
    return r;
  }
  base::Json value() {
    // The depth limit bounds the recursion, so a deeply nested packet fails instead of using up
    // the reader thread's stack.
    if (!ok || at >= s.size() || depth > 64) {
      ok = false;
      return nullptr;
    }
    uint8_t tag = uint8_t(s[at++]);
    switch (tag) {
      case 0:
        return nullptr;
      case 1:
        if (at >= s.size()) {
          ok = false;
          return nullptr;
        }
        return s[at++] != 0;
      case 2:
        return int32_t(u32());
      // Text and raw bytes both become JSON strings. Build relies on this when it takes an output
      // file's contents as a string.
      case 3:
      case 4:
        return bytes();
      case 5: {
        uint32_t n = u32();
        base::Json a = base::Json::array();
        ++depth;
        // The count comes from the packet and is not used to reserve memory. Each element takes at
        // least its tag byte or clears ok, so a count larger than the data ends the loop at the
        // end of the packet.
        for (uint32_t i = 0; i < n && ok; ++i) a.push_back(value());
        --depth;
        return a;
      }
      case 6: {
        uint32_t n = u32();
        base::Json o = base::Json::object();
        ++depth;
        for (uint32_t i = 0; i < n && ok; ++i) {
          std::string k = bytes();
          o[k] = value();
        }
        --depth;
        return o;
      }
    }
    ok = false;
    return nullptr;
  }
};

// The service child ended (or its pipe broke) under a request.
const base::ErrorId ErrEnded{"bundle: esbuild ended unexpectedly"};

base::Error ended() { return base::Error("bundle: esbuild ended unexpectedly", ErrEnded); }

bool writeAll(int fd, std::string_view data) { return bool(base::WriteAll(fd, data, "esbuild")); }

// Asks the executable for its version, which Spawn must then pass to --service and find again in
// the greeting. An empty version is an error here, because Spawn takes an empty greeting to mean
// that the child ended early.
base::Result<std::string> versionOf(const std::string& path) {
  base::SpawnOptions opt;
  opt.argv = {path, "--version"};
  opt.pipe_stdout = true;
  auto r = base::Run(base::Context::WithTimeout({}, std::chrono::seconds(20)), opt, 1 << 16);
  if (!r) return base::Fail(base::Wrapf(r.error(), "bundle: start esbuild"));
  if (!r->exit.Success()) return base::Fail("bundle: start esbuild: " + r->exit.Text());
  std::string v = r->out;
  while (!v.empty() && (v.back() == '\n' || v.back() == '\r' || v.back() == ' ')) v.pop_back();
  if (v.empty()) return base::Fail("bundle: start esbuild: no version");
  return v;
}

std::string selfDir() {
  char buf[4096];
  ssize_t n = ::readlink("/proc/self/exe", buf, sizeof buf - 1);
  if (n <= 0) return "";
  // readlink writes no terminating zero, so the length it returned marks the end of the path.
  return base::Dir(std::string_view(buf, size_t(n)));
}

}  // namespace

// ---- messages ----

std::string formatMessage(const BundleMessage& m) {
  if (m.file.empty()) return m.text;
  return m.file + ":" + std::to_string(m.line) + ":" + std::to_string(m.column + 1) + ": " + m.text;
}

std::string BundleError::Text() const {
  std::string t = "bundle: ";
  for (size_t i = 0; i < Messages.size(); ++i) {
    if (i) t += "; ";
    t += Messages[i];
  }
  return t;
}

// Carries the ErrBundle id, by which BundleLayers tells errors in a layer's source from failures
// of the tool or the file system.
base::Error BundleError::ToError() const { return base::Error(Text(), ErrBundle); }

// ---- the child ----

// One esbuild child. Requests carry ids; its answers come back on the
// reader thread, which also answers the child's own requests (pings, and
// the questions of a build that has hooks).
struct Esbuild::Impl {
  base::Process proc;
  std::thread reader;
  std::mutex write_mu;  // one packet at a time on stdin
  std::mutex mu;        // guards the fields below
  // Requests sent and not yet answered, by packet id. An entry is made before its packet is
  // written and leaves when it is answered, failed or forgotten.
  std::map<uint32_t, std::promise<base::Result<base::Json>>> pending;
  std::map<int, BuildHooks> hooks;  // by build key
  uint32_t next_id = 0;
  bool dead = false;
  std::string version_seen;
  // Fulfilled exactly once by the reader thread, at the greeting or at the end of the output,
  // whichever comes first. version_seen is written before it, so Spawn may read that field after
  // the wait without a lock.
  std::promise<void> hello;

  ~Impl() {
    proc.CloseStdin();  // the service ends at the end of its input
    // The reader uses this object through a raw pointer, so it has to finish before any member is
    // destroyed. It leaves its loop when the child closes its output.
    if (reader.joinable()) reader.join();
    proc.Kill();
    proc.Wait();
  }

  bool Dead() {
    std::lock_guard<std::mutex> l(mu);
    return dead;
  }

  // Marks the child dead and fails every request waiting on it.
  void failAll() {
    std::lock_guard<std::mutex> l(mu);
    // Set under the same lock under which Call checks it and adds its promise. A request is
    // therefore either failed here or refused there, and none is left waiting for a reader that
    // has ended.
    dead = true;
    for (auto& [id, p] : pending) p.set_value(base::Fail(ended()));
    pending.clear();
    hooks.clear();
  }

  // Writes one packet; a failed write means the child is gone.
  bool send(const std::string& packet) {
    bool ok;
    {
      std::lock_guard<std::mutex> l(write_mu);
      ok = proc.StdinFd() >= 0 && writeAll(proc.StdinFd(), packet);
    }
    if (!ok) {
      std::lock_guard<std::mutex> l(mu);
      // Only marks the child, so that service() replaces it. Requests already waiting are failed
      // by the reader thread when the output ends. write_mu is released by now: the two locks are
      // never held together.
      dead = true;
    }
    return ok;
  }

  void answer(uint32_t id, const base::Json& request) {
    // An empty object is the answer to a ping, and also to a question about a build whose hooks
    // are no longer registered.
    base::Json reply = base::Json::object();
    const base::Json* command = request.is_object() && request.contains("command") ? &request["command"] : nullptr;
    if (command && *command == "on-start") {
      // Asked of every build with hooks before it starts.
      reply = base::Json::object({{"errors", base::Json::array()}, {"warnings", base::Json::array()}});
    } else if (command && (*command == "on-resolve" || *command == "on-load") && request.contains("key") &&
               request["key"].is_number_integer()) {
      BuildHooks h;
      {
        std::lock_guard<std::mutex> l(mu);
        // The hook is copied under the lock and called without it, because it reads files and
        // other builds need mu meanwhile. It still runs on the reader thread, so replies to other
        // builds on this child wait until it returns.
        if (auto it = hooks.find(request["key"].get<int>()); it != hooks.end()) h = it->second;
      }
      if (h) reply = h(request);
    }
    send(encodePacket(id, true, reply));
  }

  void handle(std::string_view packet, bool& first) {
    // The first packet is the bare version text, with neither id word nor tagged value, so it must
    // not reach Reader.
    if (first) {
      first = false;
      version_seen = std::string(packet);
      hello.set_value();
      return;
    }
    Reader r{packet};
    uint32_t idw = r.u32();
    base::Json v = r.value();
    if (!r.ok) return;
    // The upper 31 bits are the id and the lowest bit marks a response: 7 is the response to our
    // request 3, while 6 is the child's own request 3. The two sides number their requests
    // independently.
    uint32_t id = idw >> 1;
    if ((idw & 1) == 0) return answer(id, v);
    std::lock_guard<std::mutex> l(mu);
    auto it = pending.find(id);
    // Nobody waits for this id any more, for instance because Call gave it up after a failed
    // write.
    if (it == pending.end()) return;
    it->second.set_value(std::move(v));
    pending.erase(it);
  }

  void readLoop() {
    std::string buf;
    bool first = true;
    char chunk[65536];
    int fd = proc.StdoutFd();
    for (;;) {
      ssize_t n = base::RetryEintr([&] { return ::read(fd, chunk, sizeof chunk); });
      if (n <= 0) break;
      buf.append(chunk, size_t(n));
      size_t at = 0;
      // One read may hold several packets or only part of one. With 10 bytes buffered and a length
      // of 8, only 6 bytes of the body are there, so the loop stops and the bytes stay for the
      // next read.
      while (buf.size() - at >= 4) {
        uint32_t len;
        std::memcpy(&len, buf.data() + at, 4);
        if (buf.size() - at - 4 < len) break;
        handle(std::string_view(buf).substr(at + 4, len), first);
        at += 4 + len;
      }
      buf.erase(0, at);
    }
    // The child ended before its greeting. Without this Spawn would wait forever; with it, Spawn
    // finds version_seen empty and reports the mismatch.
    if (first) hello.set_value();
    failAll();
  }

  static base::Result<std::shared_ptr<Impl>> Spawn(const std::string& path, const std::string& version) {
    auto impl = std::make_shared<Impl>();
    base::SpawnOptions opt;
    opt.argv = {path, "--service=" + version};
    opt.pipe_stdin = true;
    opt.pipe_stdout = true;
    auto p = base::Process::Spawn(opt);
    if (!p) return base::Fail(base::Wrapf(p.error(), "bundle: start esbuild"));
    impl->proc = std::move(*p);
    auto hello = impl->hello.get_future();
    Impl* raw = impl.get();
    // The thread gets a raw pointer because a shared_ptr would keep the Impl alive from within its
    // own reader, and the destructor that ends the child would never run.
    impl->reader = std::thread([raw] { raw->readLoop(); });
    hello.wait();
    if (impl->version_seen != version) {
      return base::Fail("bundle: start esbuild: version " + impl->version_seen + " does not answer as " + version);
    }
    return impl;
  }

  // One request and its answer; hooks answer the child's questions about
  // this build (by its key) meanwhile. Fails with ErrEnded when the child
  // is or becomes dead.
  base::Result<base::Json> Call(const base::Json& request, int key, const BuildHooks& h) {
    std::future<base::Result<base::Json>> f;
    uint32_t id;
    {
      std::lock_guard<std::mutex> l(mu);
      if (dead) return base::Fail(ended());
      id = next_id++;
      // Registered before the packet is sent, since the answer, or a question for the hooks, may
      // arrive before send returns.
      f = pending[id].get_future();
      if (h) hooks[key] = h;
    }
    auto forget = [&] {
      std::lock_guard<std::mutex> l(mu);
      pending.erase(id);
      hooks.erase(key);
    };
    if (!send(encodePacket(id, false, request))) {
      forget();
      return base::Fail(ended());
    }
    // Waits without holding a lock, so several builds can be under way on one child. Either handle
    // or failAll fulfils the promise.
    auto reply = f.get();
    // handle has already dropped the promise; what matters here is the hook, which may refer to
    // objects of the caller that end after this call.
    forget();
    return reply;
  }
};

base::Result<std::string> LocateEsbuild() {
  // The variable's value is taken without a check; a wrong path shows up in Start, when the
  // version is asked for.
  if (const char* e = std::getenv("LUMAREL_ESBUILD"); e && *e) return std::string(e);
  std::string beside = base::JoinPath(selfDir(), "esbuild");
  if (base::IsRegular(beside) && ::access(beside.c_str(), X_OK) == 0) return beside;
  if (auto p = base::LookPath("esbuild")) return *p;
  return base::Fail("bundle: esbuild not found");
}

base::Result<std::unique_ptr<Esbuild>> Esbuild::Start(EsbuildOptions opt) {
  if (opt.path.empty()) {
    auto p = LocateEsbuild();
    if (!p) return base::Fail(p.error());
    opt.path = *p;
  }
  // No service is started here. Running the program once for its version makes a broken executable
  // fail now rather than at the first build.
  auto v = versionOf(opt.path);
  if (!v) return base::Fail(v.error());
  std::unique_ptr<Esbuild> e(new Esbuild());
  e->path_ = opt.path;
  e->version_ = *v;
  e->mode_ = opt.mode;
  return e;
}

Esbuild::~Esbuild() {
  std::shared_ptr<Impl> impl;
  {
    std::lock_guard<std::mutex> l(mu_);
    // Only moved out under the lock. The Impl's destructor joins a thread and waits for the child,
    // and it runs after mu_ is released, when the outer variable goes.
    impl = std::move(impl_);
  }
}

int Esbuild::ServicePid() const {
  std::lock_guard<std::mutex> l(mu_);
  return impl_ ? impl_->proc.Pid() : -1;
}

base::Result<std::shared_ptr<Esbuild::Impl>> Esbuild::service() {
  // Declared before the lock so that it is destroyed after it: if this is the last reference to
  // the dead child, its slow clean-up runs with mu_ free. Builds still holding the old child keep
  // it alive until they return.
  std::shared_ptr<Impl> old;
  std::lock_guard<std::mutex> l(mu_);
  if (impl_ && !impl_->Dead()) return impl_;
  // The first build to find the service missing or dead starts another;
  // builds behind it wait here and take the new one.
  auto fresh = Impl::Spawn(path_, version_);
  if (!fresh) return base::Fail(fresh.error());
  old = std::exchange(impl_, *fresh);
  return impl_;
}

base::Result<BuildOutput> Esbuild::Build(const std::string& entry, const std::string& work_dir,
                                         const std::vector<std::string>& flags, const BuildHooks& hooks) {
  // Each build names itself; esbuild keeps per-build state under this key.
  const int key = next_key_.fetch_add(1) & 0x3fffffff;
  base::Json req = base::Json::object();
  req["command"] = "build";
  // The child repeats this key in its questions, and answer() uses it to find the hooks of the
  // right build.
  req["key"] = key;
  req["entries"] = base::Json::array({base::Json::array({"", entry})});
  req["flags"] = flags;
  // The output comes back in the reply as outputFiles instead of being written to disk.
  req["write"] = false;
  req["stdinContents"] = nullptr;
  req["stdinResolveDir"] = nullptr;
  req["absWorkingDir"] = work_dir;
  req["nodePaths"] = base::Json::array();
  req["context"] = false;
  if (hooks) {
    // The ids 0 and 1 return in a question's "ids" and are echoed in the answer. The filter
    // matches every path; loading is limited to the namespace "file", which ProjectHooks gives to
    // the files it resolves.
    base::Json hook = base::Json::object({{"id", 0}, {"filter", ".*"}, {"namespace", ""}});
    base::Json load = base::Json::object({{"id", 1}, {"filter", ".*"}, {"namespace", "file"}});
    req["plugins"] = base::Json::array({base::Json::object({{"name", "lumarel"},
                                                              {"onStart", false},
                                                              {"onEnd", false},
                                                              {"onResolve", base::Json::array({hook})},
                                                              {"onLoad", base::Json::array({load})}})});
  }

  base::Result<base::Json> reply = base::Fail(ended());
  if (mode_ == Mode::kPerBuild) {
    auto impl = Impl::Spawn(path_, version_);
    if (!impl) return base::Fail(impl.error());
    // A child of its own ends when impl leaves this block, and a build whose child dies is not
    // tried again.
    reply = (*impl)->Call(req, key, hooks);
  } else {
    // A service that died under this build is replaced and the build runs
    // once more on the new one.
    for (int attempt = 0; attempt < 2; ++attempt) {
      auto impl = service();
      if (!impl) return base::Fail(impl.error());
      reply = (*impl)->Call(req, key, hooks);
      // Only the death of the child is worth a second try; a reply with build errors is a success
      // at this level and ends the loop. Call returns ErrEnded only after dead is set, so
      // service() is sure to start another child on the next round.
      if (reply || !base::Is(reply.error(), ErrEnded)) break;
    }
  }
  if (!reply) return base::Fail(reply.error());
  const base::Json& r = *reply;
  if (!r.is_object()) return base::Fail("bundle: esbuild answered nothing");
  BuildOutput out;
  // Errors in the source are part of a successful result, and the caller must look at them. A
  // message without a location keeps an empty file name, which formatMessage prints as text alone.
  if (auto it = r.find("errors"); it != r.end() && it->is_array()) {
    for (const auto& m : *it) {
      if (!m.is_object()) continue;
      BundleMessage bm;
      if (auto t = m.find("text"); t != m.end() && t->is_string()) bm.text = t->get<std::string>();
      if (auto loc = m.find("location"); loc != m.end() && loc->is_object()) {
        if (auto f = loc->find("file"); f != loc->end() && f->is_string()) bm.file = f->get<std::string>();
        if (auto l = loc->find("line"); l != loc->end() && l->is_number_integer()) bm.line = l->get<int>();
        if (auto c = loc->find("column"); c != loc->end() && c->is_number_integer()) bm.column = c->get<int>();
      }
      out.errors.push_back(std::move(bm));
    }
  }
  if (auto it = r.find("outputFiles"); it != r.end() && it->is_array()) {
    for (const auto& f : *it) {
      if (!f.is_object()) continue;
      if (auto c = f.find("contents"); c != f.end() && c->is_string()) out.files.push_back(c->get<std::string>());
    }
  }
  return out;
}

// ---- code layers ----

namespace {

const std::vector<std::string>& layerFlags() {
  static const std::vector<std::string> flags = {
      "--bundle",
      "--format=esm",
      "--platform=browser",
      "--target=es2022",
      "--charset=utf8",
      "--jsx=automatic",
      "--external:react",
      "--external:react/*",
      "--external:react-dom",
      "--external:react-dom/*",
      "--external:@lumarel/kit",
      "--external:@lumarel/kit/*",
      "--log-level=silent",
      "--log-limit=0",
  };
  return flags;
}

// The packages the render page supplies to code layers.
bool shared(std::string_view spec) {
  for (std::string_view pkg : {"react", "react-dom", "@lumarel/kit"}) {
    // A package matches itself or a path below it: "react/jsx-runtime" is shared, but
    // "react-domino" is not, since a slash must follow the name.
    if (spec == pkg || (spec.starts_with(pkg) && spec.size() > pkg.size() && spec[pkg.size()] == '/')) return true;
  }
  return false;
}

// An error for esbuild: one message in the full form its decoder expects.
base::Json failure(int id, const std::string& text) {
  base::Json m = base::Json::object({{"id", ""},
                                     {"pluginName", "lumarel"},
                                     {"text", text},
                                     {"location", nullptr},
                                     {"notes", base::Json::array()},
                                     {"detail", -1}});
  return base::Json::object({{"id", id}, {"errors", base::Json::array({m})}});
}

std::string stringField(const base::Json& o, const char* k) {
  auto it = o.find(k);
  return it != o.end() && it->is_string() ? it->get<std::string>() : std::string();
}

// Answers esbuild's questions for one build in a project: every import is
// resolved beneath the project (files only, no links, no hidden elements;
// the shared packages stay external) and every module is read through the
// project's Root. esbuild itself reads no file of the build.
class ProjectHooks {
 public:
  // Keeps a reference to the Root, which must outlive the hooks. abs has to be an absolute clean
  // path, because relOf compares it as text.
  ProjectHooks(const base::Root& root, std::string abs) : root_(root), abs_(std::move(abs)) {}

  base::Json operator()(const base::Json& req) const {
    std::string command = stringField(req, "command");
    int id = 0;
    if (auto ids = req.find("ids"); ids != req.end() && ids->is_array() && !ids->empty() &&
                                    ids->front().is_number_integer()) {
      id = ids->front().get<int>();
    }
    if (command == "on-resolve") return resolve(req, id);
    if (command == "on-load") return load(req, id);
    return base::Json::object();
  }

 private:
  // The project-relative form of an absolute path beneath the project.
  std::optional<std::string> relOf(std::string_view abs) const {
    std::string clean = base::CleanPath(abs);
    if (clean == abs_) return std::string();
    // The slash check keeps siblings out: with the project at /p/app, /p/app/x/../a.ts gives
    // "a.ts", while /p/apple/a.ts gives nothing. The project folder itself gives an empty string.
    if (clean.size() > abs_.size() && clean.starts_with(abs_) && clean[abs_.size()] == '/') {
      return clean.substr(abs_.size() + 1);
    }
    return std::nullopt;
  }

  base::Json resolve(const base::Json& req, int id) const {
    const std::string spec = stringField(req, "path");
    const std::string kind = stringField(req, "kind");
    // Inline data needs no file.
    if (spec.starts_with("data:")) return base::Json::object();
    // The entry point is exempt, because marking it external would leave nothing to bundle.
    if (kind != "entry-point" && shared(spec)) {
      return base::Json::object({{"id", id}, {"path", spec}, {"external", true}});
    }
    std::optional<std::string> rel;
    if (base::IsAbs(spec)) {
      rel = relOf(spec);
    } else if (spec == "." || spec == ".." || spec.starts_with("./") || spec.starts_with("../")) {
      auto from = stringField(req, "namespace") == "file" ? relOf(stringField(req, "importer")) : std::nullopt;
      if (!from) return failure(id, "Could not resolve " + base::Quote(spec));
      // From layers/a.tsx, "../b" becomes "b", but "../../b" becomes "../b", which leaves the
      // project and so sets no rel. A result of "." means the project folder and is kept as an
      // empty string.
      std::string joined = base::CleanPath(base::JoinPath(base::Dir(from->empty() ? "." : *from), spec));
      if (joined != ".." && !joined.starts_with("../")) rel = joined == "." ? "" : joined;
    } else {
      return failure(id, "Could not resolve " + base::Quote(spec) +
                             ": a design imports only \"react\", \"react-dom\", \"@lumarel/kit\" and its "
                             "project's own files");
    }
    if (!rel) {
      return failure(id, "Could not resolve " + base::Quote(spec) + ": only files inside the project can be imported");
    }
    // The first regular file wins. Only a missing path moves on to the next candidate; a refusal
    // or another error ends the search, so that a later candidate does not silently take the place
    // of a file that could not be examined.
    for (const std::string& c : candidates(*rel)) {
      auto st = root_.Stat(c);
      if (!st) {
        if (base::Is(st.error(), base::ErrPathRefused)) {
          return failure(id, "Could not resolve " + base::Quote(spec) + ": " + st.error().Text());
        }
        if (base::IsNotExist(st.error()) || st.error().Errno() == ENOTDIR) continue;
        return failure(id, "Could not resolve " + base::Quote(spec) + ": " + st.error().Text());
      }
      if (S_ISLNK(st->st_mode)) {
        return failure(id, "Could not resolve " + base::Quote(spec) + ": " + c + ": path goes through a symbolic link");
      }
      // A folder is passed over, so an import of "./chart" can still reach chart/index.tsx.
      if (!S_ISREG(st->st_mode)) continue;
      return base::Json::object({{"id", id}, {"path", base::JoinPath(abs_, c)}, {"namespace", "file"}});
    }
    return failure(id, "Could not resolve " + base::Quote(spec));
  }

  // Where esbuild would look for an import, in its order: the path itself,
  // with each extension, TypeScript's ".js" for ".ts", then an index file.
  static std::vector<std::string> candidates(const std::string& rel) {
    static const char* kExts[] = {".tsx", ".ts", ".jsx", ".js", ".css", ".json"};
    std::vector<std::string> out;
    // An empty path is the project folder itself, for which only the index files make sense.
    if (!rel.empty()) {
      out.push_back(rel);
      for (const char* e : kExts) out.push_back(rel + e);
      std::string ext = base::Ext(rel);
      std::string stem = rel.substr(0, rel.size() - ext.size());
      // For "a.js" the list runs a.js, a.js.tsx and the other added extensions, then a.ts and
      // a.tsx, and last a.js/index.tsx and its kin. An existing a.js therefore comes before a.ts.
      if (ext == ".js" || ext == ".jsx") {
        out.push_back(stem + ".ts");
        out.push_back(stem + ".tsx");
      } else if (ext == ".mjs") {
        out.push_back(stem + ".mts");
      } else if (ext == ".cjs") {
        out.push_back(stem + ".cts");
      }
    }
    for (const char* e : kExts) out.push_back(base::JoinPath(rel, std::string("index") + e));
    return out;
  }

  base::Json load(const base::Json& req, int id) const {
    if (stringField(req, "namespace") != "file") return base::Json::object();
    std::string path = stringField(req, "path");
    auto rel = relOf(path);
    // The path is checked again here, and the file is then read by its project-relative name
    // through Root.
    if (!rel) return failure(id, "Could not read " + base::Quote(path) + ": only files inside the project can be imported");
    std::string loader;
    std::string type;
    // The import's type attribute overrides the extension: a .css file imported as "text" arrives
    // as a string. An unknown type is an error and does not fall back to the extension.
    if (auto with = req.find("with"); with != req.end() && with->is_object()) type = stringField(*with, "type");
    if (type == "text") {
      loader = "text";
    } else if (type == "json") {
      loader = "json";
    } else if (type == "bytes") {
      loader = "binary";
    } else if (!type.empty()) {
      return failure(id, "Importing with a type attribute of " + base::Quote(type) + " is not supported");
    } else {
      static const std::map<std::string, std::string> kLoaders = {
          {".tsx", "tsx"}, {".ts", "ts"},   {".mts", "ts"},   {".cts", "ts"},   {".jsx", "jsx"}, {".js", "js"},
          {".mjs", "js"},  {".cjs", "js"},  {".json", "json"}, {".css", "css"}, {".txt", "text"},
      };
      auto it = kLoaders.find(base::Ext(*rel));
      if (it == kLoaders.end()) {
        return failure(id, "No loader is configured for " + base::Quote(base::Ext(*rel)) + " files: " + *rel);
      }
      loader = it->second;
    }
    auto bytes = root_.ReadFile(*rel, kMaxModuleBytes);
    if (!bytes) return failure(id, bytes.error().Text());
    // Sent as binary, so encodeValue writes the bytes with their length and the file need not be
    // valid UTF-8.
    return base::Json::object({{"id", id},
                               {"contents", base::Json::binary(std::vector<uint8_t>(bytes->begin(), bytes->end()))},
                               {"loader", loader}});
  }

  const base::Root& root_;
  std::string abs_;
};

// The project folder as an absolute clean path: the names esbuild sees.
base::Result<std::string> absolute(const std::string& path) {
  // Works on the text of the path alone and resolves no links.
  if (base::IsAbs(path)) return base::CleanPath(path);
  char cwd[4096];
  if (!::getcwd(cwd, sizeof cwd)) return base::Fail(base::SysError("getwd", "", errno));
  return base::CleanPath(base::JoinPath(cwd, path));
}

}  // namespace

base::Result<std::string> BundleFile(Esbuild& es, const base::Root& project, std::string_view rel,
                                     BundleError* build_errors) {
  auto root = absolute(project.Path());
  if (!root) return base::Fail(root.error());
  std::string abs = base::JoinPath(*root, base::CleanPath(rel));
  // Checked before esbuild is asked, so a missing or refused entry gives a plain file error and
  // not one marked ErrBundle. BundleLayers stops on the former and collects the latter.
  if (auto st = project.Stat(rel); !st) {
    if (base::Is(st.error(), base::ErrPathRefused) || st.error().Errno() == 0) {
      return base::Fail(base::Wrapf(st.error(), "bundle"));
    }
    return base::Fail(base::Wrapf(base::SysError("stat", abs, st.error().Errno()), "bundle"));
  }
  ProjectHooks hooks(project, *root);
  // std::cref makes every copy of the hook refer to this one object, which lives until Build has
  // returned.
  auto out = es.Build(abs, base::Dir(abs), layerFlags(), std::cref(hooks));
  if (!out) return base::Fail(out.error());
  if (!out->errors.empty()) {
    BundleError be;
    for (const auto& m : out->errors) be.Messages.push_back(formatMessage(m));
    if (build_errors) *build_errors = be;
    return base::Fail(be.ToError());
  }
  if (out->files.empty()) return base::Fail("bundle: " + std::string(rel) + " produced no output");
  return std::move(out->files.front());
}

base::Result<LayersResult> BundleLayers(Esbuild& es, const base::Root& project, std::string_view design_rel) {
  LayersResult res;
  std::string dir = base::JoinPath(design_rel, "layers");
  std::vector<std::string> names;
  auto list = project.List(dir);
  // A design without a layers folder is valid and gives an empty result.
  if (!list && !base::IsNotExist(list.error())) return base::Fail(list.error());
  if (list) {
    for (const auto& e : *list) {
      // The length check drops a file named just ".tsx", which is four characters long.
      if (e.is_dir || !e.name.ends_with(".tsx") || e.name.size() < 5) continue;
      names.push_back(e.name);
    }
  }
  // Sorted so that the messages come in the same order whatever order the folder is listed in.
  std::sort(names.begin(), names.end());
  BundleError all;
  for (const auto& name : names) {
    BundleError be;
    auto mod = BundleFile(es, project, base::JoinPath(dir, name), &be);
    if (!mod) {
      // A failure that is not in the layer's source, such as a missing esbuild, would hit the
      // other layers too, so it ends the run. Source errors are gathered so that one call reports
      // those of all layers.
      if (!base::Is(mod.error(), ErrBundle)) return base::Fail(mod.error());
      all.Messages.insert(all.Messages.end(), be.Messages.begin(), be.Messages.end());
      continue;
    }
    res.modules["layers/" + name] = std::move(*mod);
  }
  // errors is set only when a layer failed; modules still holds the layers that were bundled.
  if (!all.Messages.empty()) res.errors = std::move(all);
  return res;
}

}  // namespace render
