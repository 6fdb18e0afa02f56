#pragma once
// Records that the agent connection exchanges with the page and the shell.
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "base/error.h"
#include "base/json.h"
#include "base/record.h"

namespace agent {

using base::Json;
using base::OrderedJson;

// Connection states, as the page sees them.
inline constexpr const char* kDisconnected = "disconnected";
inline constexpr const char* kChecking = "checking";
inline constexpr const char* kSettingUp = "setting_up";
inline constexpr const char* kInstallRequired = "install_required";
inline constexpr const char* kAuthRequired = "auth_required";
inline constexpr const char* kStarting = "starting";
inline constexpr const char* kReady = "ready";
inline constexpr const char* kRunning = "running";
inline constexpr const char* kCrashed = "crashed";
inline constexpr const char* kError = "error";

// One model or thought level.
struct Model {
  std::string id;
  std::string name;
  bool operator==(const Model&) const = default;
};
constexpr auto RecordOf(const Model*) {
  return base::DeclareRecord<Model>("Model", base::Key("id", &Model::id), base::Key("name", &Model::name));
}

struct ProviderInfo {
  std::string id, name, vendor, about, account, sign_in, sign_in_hint, usage, key_name, key_url;
  std::string key_store;  // keychain item of the API key; never serialised
};
constexpr auto RecordOf(const ProviderInfo*) {
  using P = ProviderInfo;
  return base::DeclareRecord<P>("ProviderInfo", base::Key("id", &P::id), base::Key("name", &P::name),
                                base::Key("vendor", &P::vendor), base::Key("about", &P::about),
                                base::Key("account", &P::account), base::Key("signIn", &P::sign_in),
                                base::Key("signInHint", &P::sign_in_hint), base::Key("usage", &P::usage),
                                base::Key("keyName", &P::key_name), base::Key("keyUrl", &P::key_url));
}

struct Status {
  std::string state;
  std::string agent;
  std::string version;
  std::string detail;
  std::string auth;
  std::string account;
  std::string plan;
  std::optional<std::vector<Model>> models;
  std::string model;
  std::optional<std::vector<Model>> thoughts;
  std::string thought;
  std::vector<ProviderInfo> providers;
};

struct PlanEntry {
  std::string content;
  std::string status;
};

struct Diff {
  std::string path;
  std::optional<std::string> before;
  std::string after;
};

struct Command {
  std::string name;
  std::string description;
  std::string hint;
};

struct Option {
  std::string id, label, kind;
};

struct Choice {
  std::string id;
  std::string label;
  std::string image;
};
constexpr auto RecordOf(const Choice*) {
  return base::DeclareRecord<Choice>("Choice", base::Key("id", &Choice::id), base::Key("label", &Choice::label),
                                     base::Optional("image", &Choice::image));
}

struct Question {
  std::string id;
  std::string text;
  std::vector<Choice> choices;
  bool free = false;
};
constexpr auto RecordOf(const Question*) {
  return base::DeclareRecord<Question>("Question", base::Key("id", &Question::id), base::Key("text", &Question::text),
                                       base::Key("choices", &Question::choices),
                                       base::Optional("free", &Question::free));
}

// One item of the conversation stream ("agent:event").
struct Event {
  std::string kind;
  std::string id;
  std::string text;
  std::vector<std::string> images;
  std::vector<PlanEntry> entries;
  std::string title;
  std::string status;
  std::string tool;
  std::vector<std::string> files;
  std::shared_ptr<const Diff> diff;
  std::string output;
  std::vector<Option> options;
  std::vector<Command> commands;
  int64_t context_used = 0;
  int64_t context_size = 0;
  std::string detail;
  std::string intro;
  std::vector<Question> questions;
  std::string image;
  std::string caption;
  std::string summary;
  std::string message;
};

struct SessionInfo {
  std::string id;
  std::string title;
  std::string updated_at;
};
constexpr auto RecordOf(const SessionInfo*) {
  return base::DeclareRecord<SessionInfo>("SessionInfo", base::Key("id", &SessionInfo::id),
                                          base::Key("title", &SessionInfo::title),
                                          base::Key("updatedAt", &SessionInfo::updated_at));
}

// What the page sends in one turn.
struct Prompt {
  std::string text;
  std::vector<std::string> images;
  std::vector<std::string> layer_ids;
  std::vector<std::string> design_ids;
  std::string mode;
  std::string context;  // put in front of the text by the shell; never serialised
  std::string action;
  std::string brand;
};
// The page's "context" is not part of the record: the shell makes it.
constexpr auto RecordOf(const Prompt*) {
  return base::DeclareRecord<Prompt>("Prompt", base::Key("text", &Prompt::text), base::Key("images", &Prompt::images),
                                     base::Key("layerIds", &Prompt::layer_ids),
                                     base::Optional("designIds", &Prompt::design_ids),
                                     base::Key("mode", &Prompt::mode, R"("creative" | "strict")"),
                                     base::Optional("action", &Prompt::action), base::Optional("brand", &Prompt::brand));
}

// Which conversation a prompt belongs to.
struct SessionKey {
  std::string project_id;
  std::string design_id;
  std::string cwd;
  std::string Text() const { return project_id + "/" + design_id; }
};

// What the active provider found on this computer.
struct Detection {
  std::string command;
  std::vector<std::string> args;
  std::string dir;
  std::string missing;
  std::string version;
  std::optional<bool> signed_in;  // nullopt: not reported
  std::string email;
  std::string plan;
  std::string api_key;
};

// Receives ("agent:status", Status), ("agent:event", Event) and
// ("agent:login", LoginEvent) payloads. Called from many threads, never
// under the manager's state lock. Events made from session updates are
// emitted in order under the update dispatch lock, so the emitter must not
// call back into the manager.
using Emitter = std::function<void(const std::string& name, const OrderedJson& payload)>;

OrderedJson ToJson(const Model& m);
OrderedJson ToJson(const ProviderInfo& p);
OrderedJson ToJson(const Status& s);
OrderedJson ToJson(const Event& e);
OrderedJson ToJson(const SessionInfo& s);
OrderedJson ToJson(const Question& q);
OrderedJson ToJson(const Prompt& p);
// Decodes the page's prompt; missing keys stay empty.
base::Result<Prompt> PromptFromJson(const Json& j);
base::Result<std::vector<Question>> QuestionsFromJson(const Json& j);

}  // namespace agent
