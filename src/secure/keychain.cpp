#include "secure/keychain.h"

#include <map>
#include <mutex>
#include <utility>

#include "base/json.h"
#include "base/strings.h"

namespace secure {

namespace {

// The store keeps text: a value it would cut short or mangle is refused
// rather than stored differently from what was given.
base::Result<void> CheckText(const std::string& what, const std::string& s) {
  if (s.find('\0') != std::string::npos || !base::ValidUTF8(s)) {
    return base::Fail(base::Errorf("keychain: the {} is not valid UTF-8 text", what));
  }
  return {};
}

class Memory : public Backend {
 public:
  base::Result<void> Store(const std::string& service, const std::string& account, const std::string&,
                           const std::string& value) override {
    std::lock_guard lock(mu_);
    items_[{service, account}] = value;
    return {};
  }
  base::Result<std::string> Lookup(const std::string& service, const std::string& account) override {
    std::lock_guard lock(mu_);
    auto it = items_.find({service, account});
    if (it == items_.end()) return base::Fail(ErrNotFound);
    return it->second;
  }
  base::Result<void> Remove(const std::string& service, const std::string& account) override {
    std::lock_guard lock(mu_);
    if (items_.erase({service, account}) == 0) return base::Fail(ErrNotFound);
    return {};
  }

 private:
  std::mutex mu_;
  std::map<std::pair<std::string, std::string>, std::string> items_;
};

}  // namespace

std::shared_ptr<Backend> MemoryBackend() { return std::make_shared<Memory>(); }

Keychain::Keychain(std::shared_ptr<Backend> backend, std::string service, std::string user)
    : backend_(std::move(backend)), service_(std::move(service)), user_(std::move(user)) {}

std::string Keychain::Account(const std::string& name) const {
  return user_.empty() ? name : user_ + ":" + name;
}

base::Result<void> Keychain::Set(const std::string& name, const std::string& value) {
  if (auto ok = CheckText("item name", name); !ok) return ok;
  if (auto ok = CheckText("value", value); !ok) return ok;
  const std::string account = Account(name);
  return backend_->Store(service_, account, service_ + ": " + account, value);
}

base::Result<std::string> Keychain::Get(const std::string& name) {
  if (auto ok = CheckText("item name", name); !ok) return base::Fail(ok.error());
  return backend_->Lookup(service_, Account(name));
}

base::Result<void> Keychain::Delete(const std::string& name) {
  if (auto ok = CheckText("item name", name); !ok) return ok;
  auto r = backend_->Remove(service_, Account(name));
  if (!r && base::Is(r.error(), ErrNotFound)) return {};
  return r;
}

std::string EncodeTokens(const Tokens& t) {
  base::OrderedJson j = base::OrderedJson::object();
  j["access"] = base::ToValidUTF8(t.access);
  if (!t.refresh.empty()) j["refresh"] = base::ToValidUTF8(t.refresh);
  if (!t.expiry.empty()) j["expiry"] = base::ToValidUTF8(t.expiry);
  // Strings only: the writer cannot fail on them.
  return base::Compact(j).value_or("{}");
}

base::Result<Tokens> DecodeTokens(std::string_view text) {
  auto doc = base::ParseJSON(text);
  if (!doc) return base::Fail(base::Wrapf(doc.error(), "keychain: the stored tokens are not valid JSON"));
  if (!doc->is_object()) return base::Fail(std::string("keychain: the stored tokens are not a JSON object"));
  Tokens t;
  for (auto [key, field] : {std::pair{"access", &t.access}, {"refresh", &t.refresh}, {"expiry", &t.expiry}}) {
    auto it = doc->find(key);
    if (it == doc->end() || it->is_null()) continue;
    if (!it->is_string()) return base::Fail(base::Errorf("keychain: the stored tokens' \"{}\" is not a string", key));
    *field = it->get<std::string>();
  }
  return t;
}

base::Result<void> Keychain::SaveTokens(const Tokens& t) { return Set(kTokensItem, EncodeTokens(t)); }

base::Result<Tokens> Keychain::LoadTokens() {
  auto text = Get(kTokensItem);
  if (!text) return base::Fail(text.error());
  return DecodeTokens(*text);
}

base::Result<void> Keychain::ClearTokens() { return Delete(kTokensItem); }

std::shared_ptr<Keychain> New() { return std::make_shared<Keychain>(SecretService()); }

}  // namespace secure
