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

struct ProviderInfo {
  std::string id, name, vendor, about, account, sign_in, sign_in_hint, usage, key_name, key_url;
  std::string key_store;  // keychain item of the API key; never serialised
};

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

struct Question {
  std::string id;
  std::string text;
  std::vector<Choice> choices;
  bool free = false;
};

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
