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

#include "base/files.h"
#include "base/json.h"
#include "base/process.h"
#include "base/strings.h"

#ifndef LUMAREL_ESBUILD_BUILD_PATH
#define LUMAREL_ESBUILD_BUILD_PATH ""
#endif

namespace render {

namespace {

// ---- packets: u32 length, u32 (id << 1 | is_response), one value ----

void put32(std::string& b, uint32_t v) {
  char c[4] = {char(v & 0xff), char((v >> 8) & 0xff), char((v >> 16) & 0xff), char((v >> 24) & 0xff)};
  b.append(c, 4);
}

void putBytes(std::string& b, std::string_view s) {
  put32(b, uint32_t(s.size()));
  b.append(s);
}

void encodeValue(std::string& b, const base::Json& v) {
  if (v.is_null()) {
    b.push_back(0);
  } else if (v.is_boolean()) {
    b.push_back(1);
    b.push_back(v.get<bool>() ? 1 : 0);
  } else if (v.is_number_integer()) {
    b.push_back(2);
    put32(b, uint32_t(int32_t(v.get<int64_t>())));
  } else if (v.is_string()) {
    b.push_back(3);
    putBytes(b, v.get_ref<const std::string&>());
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
  put32(b, 0);
  put32(b, (id << 1) | (is_response ? 1u : 0u));
  encodeValue(b, v);
  uint32_t len = uint32_t(b.size() - 4);
  std::memcpy(b.data(), &len, 4);  // little-endian host
  return b;
}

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
      case 3:
      case 4:
        return bytes();
      case 5: {
        uint32_t n = u32();
        base::Json a = base::Json::array();
        ++depth;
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

bool writeAll(int fd, std::string_view data) {
  while (!data.empty()) {
    ssize_t n = ::write(fd, data.data(), data.size());
    if (n < 0) {
      if (errno == EINTR) continue;
      return false;
    }
    data.remove_prefix(size_t(n));
  }
  return true;
}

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

base::Error BundleError::ToError() const { return base::Error(Text(), ErrBundle); }

// ---- the child ----

struct Esbuild::Impl {
  base::Process proc;
  std::thread reader;
  std::mutex mu;  // guards the fields below and writes to stdin
  std::map<uint32_t, std::promise<base::Result<base::Json>>> pending;
  uint32_t next_id = 0;
  bool dead = false;
  std::string version_seen;
  std::promise<void> hello;

  ~Impl() {
    {
      std::lock_guard<std::mutex> l(mu);
      proc.CloseStdin();
    }
    if (reader.joinable()) reader.join();
    proc.Kill();
    proc.Wait();
  }

  void failAll(const std::string& why) {
    std::lock_guard<std::mutex> l(mu);
    dead = true;
    for (auto& [id, p] : pending) p.set_value(base::Fail(why));
    pending.clear();
  }

  void handle(std::string_view packet, bool& first) {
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
    uint32_t id = idw >> 1;
    if ((idw & 1) == 0) {
      // A request of the service (ping): answer with an empty object.
      std::lock_guard<std::mutex> l(mu);
      if (proc.StdinFd() >= 0) writeAll(proc.StdinFd(), encodePacket(id, true, base::Json::object()));
      return;
    }
    std::lock_guard<std::mutex> l(mu);
    auto it = pending.find(id);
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
      ssize_t n = ::read(fd, chunk, sizeof chunk);
      if (n < 0 && errno == EINTR) continue;
      if (n <= 0) break;
      buf.append(chunk, size_t(n));
      size_t at = 0;
      while (buf.size() - at >= 4) {
        uint32_t len;
        std::memcpy(&len, buf.data() + at, 4);
        if (buf.size() - at - 4 < len) break;
        handle(std::string_view(buf).substr(at + 4, len), first);
        at += 4 + len;
      }
      buf.erase(0, at);
    }
    if (first) hello.set_value();
    failAll("bundle: esbuild ended unexpectedly");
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
    impl->reader = std::thread([raw] { raw->readLoop(); });
    hello.wait();
    if (impl->version_seen != version) {
      return base::Fail("bundle: start esbuild: version " + impl->version_seen + " does not answer as " + version);
    }
    return impl;
  }

  base::Result<base::Json> Call(const base::Json& request) {
    std::future<base::Result<base::Json>> f;
    {
      std::lock_guard<std::mutex> l(mu);
      if (dead) return base::Fail("bundle: esbuild ended unexpectedly");
      uint32_t id = next_id++;
      f = pending[id].get_future();
      if (proc.StdinFd() < 0 || !writeAll(proc.StdinFd(), encodePacket(id, false, request))) {
        pending.erase(id);
        return base::Fail("bundle: esbuild ended unexpectedly");
      }
    }
    return f.get();
  }
};

base::Result<std::string> LocateEsbuild() {
  if (const char* e = std::getenv("LUMAREL_ESBUILD"); e && *e) return std::string(e);
  std::string beside = base::JoinPath(selfDir(), "esbuild");
  if (base::IsRegular(beside) && ::access(beside.c_str(), X_OK) == 0) return beside;
  std::string built = LUMAREL_ESBUILD_BUILD_PATH;
  if (!built.empty() && base::IsRegular(built)) return built;
  if (auto p = base::LookPath("esbuild")) return *p;
  return base::Fail("bundle: esbuild not found");
}

base::Result<std::shared_ptr<Esbuild>> Esbuild::Start(std::string path, Mode mode) {
  if (path.empty()) {
    auto p = LocateEsbuild();
    if (!p) return base::Fail(p.error());
    path = *p;
  }
  auto v = versionOf(path);
  if (!v) return base::Fail(v.error());
  std::shared_ptr<Esbuild> e(new Esbuild());
  e->path_ = path;
  e->version_ = *v;
  e->mode_ = mode;
  if (mode == Mode::kService) {
    auto impl = Impl::Spawn(path, *v);
    if (!impl) return base::Fail(impl.error());
    e->impl_ = *impl;
  }
  return e;
}

Esbuild::~Esbuild() = default;

namespace { std::mutex g_restart_mu; }

int Esbuild::ServicePid() const {
  std::lock_guard<std::mutex> l(g_restart_mu);
  return impl_ ? impl_->proc.Pid() : -1;
}

base::Result<BuildOutput> Esbuild::Build(const std::string& entry, const std::string& work_dir,
                                         const std::vector<std::string>& flags) {
  base::Json req = base::Json::object();
  req["command"] = "build";
  // Each build names itself; esbuild keeps per-build state under this key.
  static std::atomic<int> next_key{0};
  req["key"] = next_key.fetch_add(1) & 0x3fffffff;
  req["entries"] = base::Json::array({base::Json::array({"", entry})});
  req["flags"] = flags;
  req["write"] = false;
  req["stdinContents"] = nullptr;
  req["stdinResolveDir"] = nullptr;
  req["absWorkingDir"] = work_dir;
  req["nodePaths"] = base::Json::array();
  req["context"] = false;

  base::Result<base::Json> reply = base::Fail("bundle: esbuild not started");
  if (mode_ == Mode::kPerBuild) {
    auto impl = Impl::Spawn(path_, version_);
    if (!impl) return base::Fail(impl.error());
    reply = (*impl)->Call(req);
  } else {
    std::shared_ptr<Impl> impl;
    {
      // A service that died is replaced once, by the first build that
      // notices; builds already waiting on it fail with its end.
      std::lock_guard<std::mutex> l(g_restart_mu);
      bool dead;
      {
        std::lock_guard<std::mutex> l2(impl_->mu);
        dead = impl_->dead;
      }
      if (dead) {
        auto fresh = Impl::Spawn(path_, version_);
        if (!fresh) return base::Fail(fresh.error());
        impl_ = *fresh;
      }
      impl = impl_;
    }
    reply = impl->Call(req);
  }
  if (!reply) return base::Fail(reply.error());
  const base::Json& r = *reply;
  if (!r.is_object()) return base::Fail("bundle: esbuild answered nothing");
  BuildOutput out;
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

base::Result<std::shared_ptr<Esbuild>> SharedEsbuild() {
  static std::mutex mu;
  static std::shared_ptr<Esbuild> shared;
  std::lock_guard<std::mutex> l(mu);
  if (shared) return shared;
  auto e = Esbuild::Start();
  if (!e) return base::Fail(e.error());
  shared = *e;
  return shared;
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

}  // namespace

base::Result<std::string> BundleFile(const std::string& path, BundleError* build_errors) {
  std::string abs = path;
  if (!base::IsAbs(abs)) {
    char cwd[4096];
    if (!::getcwd(cwd, sizeof cwd)) return base::Fail(base::SysError("getwd", "", errno));
    abs = base::JoinPath(cwd, abs);
  }
  abs = base::CleanPath(abs);
  struct stat st;
  if (::stat(abs.c_str(), &st) != 0) {
    return base::Fail(base::Wrapf(base::SysError("stat", abs, errno), "bundle"));
  }
  auto es = SharedEsbuild();
  if (!es) return base::Fail(es.error());
  auto out = (*es)->Build(abs, base::Dir(abs), layerFlags());
  if (!out) return base::Fail(out.error());
  if (!out->errors.empty()) {
    BundleError be;
    for (const auto& m : out->errors) be.Messages.push_back(formatMessage(m));
    if (build_errors) *build_errors = be;
    return base::Fail(be.ToError());
  }
  if (out->files.empty()) return base::Fail("bundle: " + path + " produced no output");
  return std::move(out->files.front());
}

base::Result<LayersResult> BundleLayers(const std::string& design_dir) {
  LayersResult res;
  std::string dir = base::JoinPath(design_dir, "layers");
  std::vector<std::string> names;
  if (base::IsDir(dir)) {
    auto list = base::ListDir(dir);
    if (!list) return base::Fail(list.error());
    for (const auto& e : *list) {
      if (e.is_dir || e.name.size() < 4 || e.name.compare(e.name.size() - 4, 4, ".tsx") != 0) continue;
      names.push_back(e.name);
    }
  }
  std::sort(names.begin(), names.end());
  BundleError all;
  for (const auto& name : names) {
    BundleError be;
    auto mod = BundleFile(base::JoinPath(dir, name), &be);
    if (!mod) {
      if (!base::Is(mod.error(), ErrBundle)) return base::Fail(mod.error());
      all.Messages.insert(all.Messages.end(), be.Messages.begin(), be.Messages.end());
      continue;
    }
    res.modules["layers/" + name] = std::move(*mod);
  }
  if (!all.Messages.empty()) res.errors = std::move(all);
  return res;
}

}  // namespace render
