// The Secret Service backend: libsecret's password calls over D-Bus.
#include <libsecret/secret.h>

#include "secure/keychain.h"

namespace secure {

namespace {

// Items carry exactly these two attributes, as `secret-tool store service S
// account A` files them, so either side finds and replaces the other's.
const SecretSchema kSchema = {
    "org.lumarel.Keychain",
    SECRET_SCHEMA_DONT_MATCH_NAME,
    {{"service", SECRET_SCHEMA_ATTRIBUTE_STRING}, {"account", SECRET_SCHEMA_ATTRIBUTE_STRING}, {nullptr, {}}},
    0, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr};

struct GErrorPtr {
  GError* e = nullptr;
  ~GErrorPtr() {
    if (e != nullptr) g_error_free(e);
  }
};

struct Attributes {
  GHashTable* h = g_hash_table_new(g_str_hash, g_str_equal);
  Attributes(const std::string& service, const std::string& account) {
    g_hash_table_insert(h, const_cast<char*>("service"), const_cast<char*>(service.c_str()));
    g_hash_table_insert(h, const_cast<char*>("account"), const_cast<char*>(account.c_str()));
  }
  ~Attributes() { g_hash_table_unref(h); }
  Attributes(const Attributes&) = delete;
  Attributes& operator=(const Attributes&) = delete;
};

// Failures that mean nobody serves the Secret Service API on this session
// (or there is no session bus at all) become ErrUnavailable, so the page can
// say what to do instead of showing a D-Bus error name.
bool NoService(const GError* e) {
  if (e->domain == G_DBUS_ERROR) {
    switch (e->code) {
      case G_DBUS_ERROR_SERVICE_UNKNOWN:
      case G_DBUS_ERROR_NAME_HAS_NO_OWNER:
      case G_DBUS_ERROR_NO_SERVER:
      case G_DBUS_ERROR_DISCONNECTED:
      case G_DBUS_ERROR_SPAWN_EXEC_FAILED:
      case G_DBUS_ERROR_SPAWN_FORK_FAILED:
      case G_DBUS_ERROR_SPAWN_CHILD_EXITED:
      case G_DBUS_ERROR_SPAWN_CHILD_SIGNALED:
      case G_DBUS_ERROR_SPAWN_FAILED:
      case G_DBUS_ERROR_SPAWN_SETUP_FAILED:
      case G_DBUS_ERROR_SPAWN_CONFIG_INVALID:
      case G_DBUS_ERROR_SPAWN_SERVICE_INVALID:
      case G_DBUS_ERROR_SPAWN_SERVICE_NOT_FOUND:
      case G_DBUS_ERROR_SPAWN_PERMISSIONS_INVALID:
      case G_DBUS_ERROR_SPAWN_FILE_INVALID:
        return true;
      default:
        return false;
    }
  }
  return e->domain == G_IO_ERROR && e->code == G_IO_ERROR_CLOSED;
}

base::Error FromGError(const GError* e) {
  if (NoService(e)) return base::Error(ErrUnavailable);
  return base::Error(std::string("keychain: ") + (e->message != nullptr ? e->message : "unknown failure"));
}

// The session bus and the service proxy; a failure here means there is no
// Secret Service to talk to.
base::Result<void> Connect() {
  GErrorPtr err;
  ::SecretService* svc = secret_service_get_sync(SECRET_SERVICE_NONE, nullptr, &err.e);
  if (svc == nullptr) return base::Fail(ErrUnavailable);
  g_object_unref(svc);
  return {};
}

class SecretServiceBackend : public Backend {
 public:
  base::Result<void> Store(const std::string& service, const std::string& account, const std::string& label,
                           const std::string& value) override {
    if (auto c = Connect(); !c) return c;
    Attributes attrs(service, account);
    GErrorPtr err;
    // The schema is not passed: it would add an attribute naming it, and an
    // item filed by another tool would then be duplicated, not replaced.
    if (!secret_password_storev_sync(nullptr, attrs.h, SECRET_COLLECTION_DEFAULT, label.c_str(), value.c_str(),
                                     nullptr, &err.e)) {
      return base::Fail(err.e != nullptr ? FromGError(err.e) : base::Error("keychain: the item was not stored"));
    }
    return {};
  }

  base::Result<std::string> Lookup(const std::string& service, const std::string& account) override {
    if (auto c = Connect(); !c) return base::Fail(c.error());
    Attributes attrs(service, account);
    GErrorPtr err;
    gchar* pw = secret_password_lookupv_sync(&kSchema, attrs.h, nullptr, &err.e);
    if (err.e != nullptr) return base::Fail(FromGError(err.e));
    if (pw == nullptr) return base::Fail(ErrNotFound);
    std::string out(pw);
    secret_password_free(pw);  // wipes the copy libsecret held
    return out;
  }

  base::Result<void> Remove(const std::string& service, const std::string& account) override {
    if (auto c = Connect(); !c) return c;
    Attributes attrs(service, account);
    GErrorPtr err;
    gboolean removed = secret_password_clearv_sync(&kSchema, attrs.h, nullptr, &err.e);
    if (err.e != nullptr) return base::Fail(FromGError(err.e));
    if (!removed) return base::Fail(ErrNotFound);
    return {};
  }
};

}  // namespace

std::shared_ptr<Backend> SecretService() { return std::make_shared<SecretServiceBackend>(); }

}  // namespace secure
