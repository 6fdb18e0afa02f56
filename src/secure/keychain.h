#pragma once
// The keychain: the account tokens and the agent providers' API keys live in
// the system's secret store, never in our files. On Linux that store is the
// Secret Service (gnome-keyring, KWallet, KeePassXC) reached over D-Bus
// through libsecret; there is no plaintext fallback. Every item is filed
// under the service "lumarel-by-ondrel" and an account name (the item's
// name, or "<user>:<name>" when a user prefix is set). Items carry exactly
// the attributes `service` and `account`, so `secret-tool` reads and
// replaces the same items. Without a store, every call answers
// ErrUnavailable, a sentence the page can show.
//
// A Keychain holds no state but its names; every call goes to the store,
// which serialises access itself, so one Keychain is safe for concurrent use.
#include <memory>
#include <string>

#include "base/error.h"

namespace secure {

inline constexpr const char* kService = "lumarel-by-ondrel";
// The item that holds the account tokens as JSON.
inline constexpr const char* kTokensItem = "tokens";

// The store has no item of that name.
inline const base::ErrorId ErrNotFound{"the specified item could not be found in the keychain"};
// No Secret Service answers on the session bus (or there is no session bus).
inline const base::ErrorId ErrUnavailable{
    "the system keychain is not available: start a Secret Service such as gnome-keyring and try again"};

// The account service's tokens. The expiry is RFC 3339 text in UTC, or empty.
struct Tokens {
  std::string access;
  std::string refresh;
  std::string expiry;
  bool operator==(const Tokens&) const = default;
};

// Where the account client keeps its tokens.
class TokenStore {
 public:
  virtual ~TokenStore() = default;
  virtual base::Result<void> ClearTokens() = 0;
  // An error when nothing is stored or the stored text cannot be read.
  virtual base::Result<Tokens> LoadTokens() = 0;
  virtual base::Result<void> SaveTokens(const Tokens& t) = 0;
};

// The secret store itself: text values addressed by (service, account).
class Backend {
 public:
  virtual ~Backend() = default;
  // Creates the item or replaces its value.
  virtual base::Result<void> Store(const std::string& service, const std::string& account,
                                   const std::string& label, const std::string& value) = 0;
  // ErrNotFound when there is no such item.
  virtual base::Result<std::string> Lookup(const std::string& service, const std::string& account) = 0;
  // ErrNotFound when there is no such item.
  virtual base::Result<void> Remove(const std::string& service, const std::string& account) = 0;
};

// The Secret Service on the session bus, through libsecret.
std::shared_ptr<Backend> SecretService();
// A store in memory, for tests of the code above the keychain.
std::shared_ptr<Backend> MemoryBackend();

class Keychain : public TokenStore {
 public:
  Keychain(std::shared_ptr<Backend> backend, std::string service = kService, std::string user = "");

  const std::string& Service() const { return service_; }
  const std::string& User() const { return user_; }
  // The account name under which the item called name is filed.
  std::string Account(const std::string& name) const;

  base::Result<void> Set(const std::string& name, const std::string& value);
  // ErrNotFound for a missing item; other failures as the store reports them.
  base::Result<std::string> Get(const std::string& name);
  // A missing item counts as deleted.
  base::Result<void> Delete(const std::string& name);

  // The tokens as compact JSON in the item "tokens": "access" always,
  // "refresh" and "expiry" only when not empty.
  base::Result<void> SaveTokens(const Tokens& t) override;
  base::Result<Tokens> LoadTokens() override;
  base::Result<void> ClearTokens() override;

 private:
  std::shared_ptr<Backend> backend_;
  std::string service_;
  std::string user_;
};

// The program's keychain: the Secret Service under "lumarel-by-ondrel".
std::shared_ptr<Keychain> New();

// The tokens' stored form, and its reader.
std::string EncodeTokens(const Tokens& t);
base::Result<Tokens> DecodeTokens(std::string_view text);

}  // namespace secure
