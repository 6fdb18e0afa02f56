#pragma once
// Tests only: a private D-Bus session bus for this process, optionally with
// gnome-keyring serving the Secret Service on it, unlocked with a test
// password in a fresh home folder. Nothing of the machine's own session is
// touched, so the tests run the same on a developer's desktop and in CI.
#include <gio/gio.h>
#include <poll.h>
#include <unistd.h>

#include <cstdlib>
#include <memory>
#include <string>

#include "base/error.h"
#include "base/files.h"
#include "base/process.h"
#include "base/testing/temp_dir.h"

namespace secure::testing {

class SessionBus {
 public:
  // Starts the bus (and the keyring) and points this process at it. A
  // process can use one session bus only: GLib keeps the first connection.
  static base::Result<std::unique_ptr<SessionBus>> Start(bool with_keyring) {
    std::unique_ptr<SessionBus> s(new SessionBus());
    if (auto r = s->Begin(with_keyring); !r) return base::Fail(r.error());
    return s;
  }

  ~SessionBus() {
    keyring_.Kill(15);
    keyring_.Wait();
    bus_.Kill(15);
    bus_.Wait();
  }

  const std::string& Address() const { return address_; }
  // The environment for a peer tool (secret-tool) on this bus.
  std::map<std::string, std::string> Env() const {
    auto env = base::Environ();
    env["DBUS_SESSION_BUS_ADDRESS"] = address_;
    env["HOME"] = dir_ + "/home";
    env["XDG_RUNTIME_DIR"] = dir_ + "/run";
    return env;
  }

 private:
  SessionBus() = default;

  base::Result<void> Begin(bool with_keyring) {
    if (tmp_.path().empty()) return base::Fail(std::string("no temporary folder"));
    dir_ = tmp_.path();
    for (const char* sub : {"/home", "/run", "/data"}) {
      if (::mkdir((dir_ + sub).c_str(), 0700) != 0) return base::Fail(base::SysError("mkdir", dir_ + sub, errno));
    }
    // No service folders: nothing is started on demand, so the Secret
    // Service exists exactly when this fixture started one.
    const std::string conf = dir_ + "/bus.conf";
    const std::string conf_text =
        "<!DOCTYPE busconfig PUBLIC \"-//freedesktop//DTD D-Bus Bus Configuration 1.0//EN\"\n"
        " \"http://www.freedesktop.org/standards/dbus/1.0/busconfig.dtd\">\n"
        "<busconfig><type>session</type><listen>unix:dir=" + dir_ + "/run</listen><auth>EXTERNAL</auth>"
        "<policy context=\"default\"><allow send_destination=\"*\" eavesdrop=\"true\"/><allow eavesdrop=\"true\"/>"
        "<allow own=\"*\"/></policy></busconfig>\n";
    if (auto w = base::WriteFile(conf, conf_text); !w) return w;
    base::SpawnOptions bus;
    bus.argv = {"dbus-daemon", "--config-file=" + conf, "--nofork", "--print-address=1"};
    bus.pipe_stdout = true;
    auto p = base::Process::Spawn(bus);
    if (!p) return base::Fail(p.error());
    bus_ = std::move(*p);
    auto line = ReadLine(bus_.StdoutFd());
    if (!line) return base::Fail(line.error());
    address_ = *line;
    ::setenv("DBUS_SESSION_BUS_ADDRESS", address_.c_str(), 1);
    // GLib's shared session connection ends the process when the bus goes
    // away; the fixture stops the bus before the process ends.
    GError* err = nullptr;
    GDBusConnection* conn = g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, &err);
    if (conn == nullptr) {
      std::string text = err != nullptr ? err->message : "no session bus";
      if (err != nullptr) g_error_free(err);
      return base::Fail("session bus: " + text);
    }
    g_dbus_connection_set_exit_on_close(conn, FALSE);
    g_object_unref(conn);
    if (!with_keyring) return {};

    base::SpawnOptions kr;
    kr.argv = {"gnome-keyring-daemon", "--foreground", "--unlock", "--components=secrets"};
    kr.env = Env();
    (*kr.env)["XDG_DATA_HOME"] = dir_ + "/data";
    kr.pipe_stdin = true;
    auto k = base::Process::Spawn(kr);
    if (!k) return base::Fail(k.error());
    keyring_ = std::move(*k);
    const std::string password = "lumarel-test-password";
    if (::write(keyring_.StdinFd(), password.data(), password.size()) != static_cast<ssize_t>(password.size())) {
      return base::Fail(std::string("gnome-keyring-daemon did not take the password"));
    }
    keyring_.CloseStdin();
    base::SpawnOptions wait;
    wait.argv = {"gdbus", "wait", "--session", "--timeout", "60", "org.freedesktop.secrets"};
    wait.env = Env();
    auto w = base::Run(base::Context(), wait);
    if (!w) return base::Fail(w.error());
    if (!w->exit.Success()) return base::Fail("the Secret Service did not start: " + w->err);
    return {};
  }

  static base::Result<std::string> ReadLine(int fd) {
    std::string out;
    for (;;) {
      pollfd p{fd, POLLIN, 0};
      if (::poll(&p, 1, 60000) <= 0) return base::Fail(std::string("dbus-daemon printed no address"));
      char c;
      ssize_t n = ::read(fd, &c, 1);
      if (n <= 0) return base::Fail(std::string("dbus-daemon ended without an address"));
      if (c == '\n') return out;
      out.push_back(c);
    }
  }

  base::TempDir tmp_{"lumarel-bus"};
  std::string dir_;
  std::string address_;
  base::Process bus_;
  base::Process keyring_;
};

}  // namespace secure::testing
