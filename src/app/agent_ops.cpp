/*
 * Turns the page's calls into work on one agent manager and keeps the undo points in step with its
 * turns. Setup comes first: it builds the manager and hands it callbacks for events, API keys and
 * tool servers. Until then, each operation that goes through need() fails with one fixed sentence.
 * A prompt passes through send, which checks it, builds its context text, copies the designs and
 * only then hands it over; the event callback later marks the turn's end in late_. The account
 * operations at the end use no manager, only the keychain and the cloud client.
 */
#include "app/agent_ops.h"

#include "agent/providers/providers.h"
#include "app/app.h"
#include "app/preview.h"
#include "app/registry.h"
#include "base/files.h"
#include "base/strings.h"
#include "cloud/client.h"
#include "lumarel/brand_context.h"
#include "lumarel/kits.h"
#include "lumarel/project_folder.h"
#include "runtimes/runtimes.h"
#include "secure/keychain.h"

namespace app {

namespace {

using base::OrderedJson;
using Str = const std::string&;

constexpr std::string_view kChoiceFile = "tamsel.json";

// States in which asking for the status tries to connect again.
bool Reconnects(const std::string& state) {
  // The states are matched as exact text. One that is not listed is reported as it stands, so a
  // new state that should retry when the page asks for the status has to be added here.
  return state == "error" || state == "crashed" || state == "disconnected" || state == "auth_required" ||
         state == "install_required";
}

// A failed turn is over just as a finished one is, so both kinds count. An event without a kind
// ends nothing.
bool TurnEnds(const OrderedJson& ev) {
  auto kind = ev.find("kind");
  return kind != ev.end() && (*kind == "done" || *kind == "error");
}

// The ids d_09 and d_12 give "designs/d_09/, designs/d_12/", with no separator after the last.
std::string DesignList(const std::vector<std::string>& ids) {
  std::vector<std::string> parts;
  for (const std::string& id : ids) parts.push_back("designs/" + id + "/");
  return base::Join(parts, ", ");
}

}  // namespace

std::vector<std::shared_ptr<agent::Provider>> DefaultProviders(const AppOptions& opt) {
  agent::ProviderSetup s;
  // Without a runtimes folder nothing can be installed, but an agent found
  // on the computer still works.
  if (auto rt = runtimes::Default()) s.rt = std::move(*rt);
  s.config_dir = opt.config_dir;
  return agent::NewProviders(std::move(s));
}

// An empty folder, an unreadable file, broken JSON and a provider that is missing or no text all
// read as no choice, so a damaged file cannot keep Setup from finishing.
std::string LoadChoice(const std::string& config_folder) {
  if (config_folder.empty()) return std::string();
  auto text = base::ReadFile(base::JoinPath(config_folder, kChoiceFile));
  if (!text) return std::string();
  // With false as the last argument a syntax error does not throw; it yields a discarded value,
  // which is no object and so falls out at the next check.
  base::Json j = base::Json::parse(*text, nullptr, false);
  if (!j.is_object() || !j.contains("provider") || !j["provider"].is_string()) return std::string();
  return j["provider"].get<std::string>();
}

base::Result<void> SaveChoice(const std::string& config_folder, const std::string& provider) {
  if (config_folder.empty()) return {};
  // The folder may not exist at the first save, so it is made before the write. Modes 0700 and
  // 0600 give access to the owner alone.
  if (auto made = base::MkdirAll(config_folder, 0700); !made) return made;
  OrderedJson j = {{"provider", provider}};
  return base::WriteFileAtomic(base::JoinPath(config_folder, kChoiceFile), j.dump(), 0600);
}

// The mode is left out: the prompt's marker block says it already. No file
// is named, as a design need not have a poster.tsx.
std::string ContextLine(const std::string& design_id, const agent::Prompt& p) {
  std::string line;
  // None or one picked design gives the singular sentence, which is built from design_id; from two
  // on, the picked list takes its place.
  if (p.design_ids.size() < 2) {
    line = "[Lumarel] The user is on design designs/" + design_id + "/.";
  } else {
    line = "[Lumarel] Designs (the user picked these together; apply the request to each): " +
           DesignList(p.design_ids) + ".";
  }
  // The leading space joins this sentence to the design line. Layers h1 and sub appear as "h1,
  // sub"; with none selected, nothing is added.
  if (!p.layer_ids.empty()) {
    line += " The user selected these parts of the poster (data-layer ids in its code): " +
            base::Join(p.layer_ids, ", ") + ". Apply the request to them and keep the rest as it is.";
  }
  return line;
}

// Members are destroyed in reverse order of declaration, so late_ goes before manager_, whose
// event callback uses it. Closing here happens while both still exist.
AgentOps::~AgentOps() { Close(); }

// manager_ stays set afterwards, so an explicit Close is followed by a second one from the
// destructor, and the manager has to bear being closed twice.
void AgentOps::Close() {
  if (manager_) manager_->Close();
}

void AgentOps::Setup(std::vector<std::shared_ptr<agent::Provider>> providers) {
  if (providers.empty()) return;
  // The parameter is moved from here, so the manager below must be built from the member.
  providers_ = std::move(providers);
  // The callbacks hold this, so the manager must not outlive the object. That is also why the
  // object must stay at one address, and copying it is deleted.
  manager_ = std::make_unique<agent::Manager>(
      [this](const std::string& name, const OrderedJson& payload) {
        // Before the page hears of the end: its next edits come after the
        // designs are kept as the person's.
        if (name == "agent:event" && TurnEnds(payload)) late_.Ended();
        s_.emit(name, payload);
      },
      providers_);
  manager_->SetKeySource([this](agent::Provider& p) {
    // The key is looked up whenever the manager asks and is not kept here, so a change made by
    // setApiKey is seen at the next request. A missing key and a failed lookup both come back as
    // an empty text.
    auto key = s_.keychain()->Get(p.Info().key_store);
    return key ? *key : std::string();
  });
  // The tool server's entry for each session, once the preview runs.
  manager_->SetMCPServers([this](const std::string& folder) {
    Preview* preview = s_.preview();
    return preview ? preview->MCPServers(folder) : base::Json::array();
  });
  // An unknown id is ignored: the first provider stays.
  if (std::string chosen = LoadChoice(s_.config_folder); !chosen.empty()) (void)manager_->Select(chosen);
}

// Copies the tool server's questions into the manager's own types, waits for its reply and passes
// the answers back unchanged. The answers are used only when the result beside them reports
// success.
base::Result<mcp::Answers> AgentOps::Ask(const base::Context& ctx, const std::string& intro,
                                         const std::vector<mcp::Question>& questions) {
  auto m = need();
  if (!m) return base::Fail(m.error());
  std::vector<agent::Question> asked;
  for (const mcp::Question& q : questions) {
    agent::Question a{q.id, q.text, {}, q.free};
    for (const mcp::Choice& c : q.choices) a.choices.push_back({c.id, c.label, c.image});
    asked.push_back(std::move(a));
  }
  auto [answers, ok] = (*m)->Ask(ctx, intro, asked);
  if (!ok) return base::Fail(ok.error());
  return answers;
}

// The pointer is borrowed: manager_ keeps ownership. Callers test the Result first, then write
// (*m)->, where the star takes the pointer out of the Result.
base::Result<agent::Manager*> AgentOps::need() const {
  if (!manager_) return base::Fail(std::string(kNoAgent));
  return manager_.get();
}

base::Result<OrderedJson> AgentOps::status(bool connect) {
  auto m = need();
  if (!m) return base::Fail(m.error());
  agent::Status st = (*m)->GetStatus();
  // The status returned by Connect replaces the one read before, so the page sees the outcome of
  // the attempt and not the old failure.
  if (connect && Reconnects(st.state)) st = (*m)->Connect(base::Context());
  return agent::ToJson(st);
}

base::Result<OrderedJson> AgentOps::useProvider(const std::string& id) {
  auto m = need();
  if (!m) return base::Fail(m.error());
  auto [st, used] = (*m)->Use(base::Context(), id);
  if (!used) return base::Fail(used.error());
  // Saved only after the manager accepted the id, so a refused one never reaches the file that
  // Setup reads at the next start.
  if (auto saved = SaveChoice(s_.config_folder, id); !saved) return base::Fail(saved.error());
  return agent::ToJson(st);
}

base::Result<OrderedJson> AgentOps::setApiKey(const std::string& raw) {
  auto m = need();
  if (!m) return base::Fail(m.error());
  std::string key(base::TrimSpace(raw));
  std::shared_ptr<agent::Provider> p = (*m)->ActiveProvider();
  std::string item = p->Info().key_store;
  // The text was trimmed first, so input of nothing but spaces also deletes the stored key.
  if (key.empty()) {
    if (auto gone = s_.keychain()->Delete(item); !gone) return base::Fail(gone.error());
  } else {
    // Checked before it is stored: a key the provider refuses leaves the earlier one in the
    // keychain.
    if (auto ok = p->CheckKey(key); !ok) return base::Fail(ok.error());
    if (auto set = s_.keychain()->Set(item, key); !set) return base::Fail(set.error());
  }
  // Reached after storing and after deleting alike. The keychain has to be changed by now, because
  // the manager's key source reads from there.
  return agent::ToJson((*m)->Reconnect(base::Context()));
}

base::Result<void> AgentOps::send(const std::string& project_id, const std::string& design_id,
                                  const base::Json& page_prompt) {
  auto m = need();
  if (!m) return base::Fail(m.error());
  auto prompt = agent::PromptFromJson(page_prompt);
  if (!prompt) return base::Fail(prompt.error());
  // 1. The project folder.
  auto dir = s_.project_dir(project_id);
  if (!dir) return base::Fail(dir.error());
  auto project = lumarel::ProjectFolder::Open(*dir);
  if (!project) return base::Fail(project.error());
  // 2, 3. The design line and the selected parts.
  std::string context = ContextLine(design_id, *prompt);
  // 4. Hand edits of the picked designs, else of the one on screen.
  context += project->HandEdits(prompt->design_ids.empty() ? std::vector<std::string>{design_id} : prompt->design_ids);
  // 5, 6. Brand texts.
  if (prompt->action == "catch-brand") context += lumarel::CatchBrandContext(*project, prompt->images);
  if (!prompt->brand.empty()) {
    lumarel::Kits kits(base::JoinPath(s_.config_folder, "brands"));
    auto text = kits.UseBrandContext(*project, prompt->brand);
    // Still ahead of late_.Started and Send, so an unknown brand ends the call with no turn
    // counted and the undo point untouched.
    if (!text) return base::Fail(text.error());
    context += *text;
  }
  // 7. The context travels with the prompt.
  prompt->context = std::move(context);
  // 8, 9. The undo point, installed only for a turn the manager accepted.
  auto taken = DesignSnap::Take(project_id, *dir);
  agent::SessionKey key{project_id, "", *dir};
  // Counted as running before it goes out: a turn may end before Send
  // returns.
  late_.Started(project_id, *dir);
  if (auto sent = (*m)->Send(base::Context(), key, *prompt); !sent) {
    // Busy: the turn still running goes on; else none runs now.
    if (!base::Is(sent.error(), agent::ErrBusy)) late_.Ended();
    return sent;
  }
  // The turn may already have changed files, or even ended, by now; the copy was taken before Send
  // and still holds what the prompt found.
  snap_.Install(std::move(taken));
  return {};
}

// Each entry gives a name, the parameters, the result type as the page sees it, and the handler. A
// parameter with only a name reaches the handler as text, one with a type beside it as JSON. The
// handlers hold this, so none may be called once the object is gone.
void AgentOps::Register(Registry& reg) {
  reg.Add("AgentStatus", {}, "AgentStatus", [this]() { return status(true); });
  reg.Add("AgentInstallHelp", {}, "string", [this]() -> base::Result<std::string> {
    auto m = need();
    if (!m) return base::Fail(m.error());
    return (*m)->ActiveProvider()->InstallHelp((*m)->GetDetection());
  });
  reg.Add("AgentSignIn", {}, "AgentStatus", [this]() -> base::Result<OrderedJson> {
    auto m = need();
    if (!m) return base::Fail(m.error());
    return agent::ToJson((*m)->SignIn(base::Context()));
  });
  reg.Add("AgentSignInCode", {{"code"}}, "void", [this](Str code) -> base::Result<void> {
    auto m = need();
    if (!m) return base::Fail(m.error());
    return (*m)->SignInCode(code);
  });
  reg.Add("UseProvider", {{"providerId"}}, "AgentStatus", [this](Str id) { return useProvider(id); });
  reg.Add("SetApiKey", {{"key"}}, "AgentStatus", [this](Str key) { return setApiKey(key); });
  reg.Add("SetModel", {{"modelId"}}, "void", [this](Str id) -> base::Result<void> {
    auto m = need();
    if (!m) return base::Fail(m.error());
    return (*m)->SetModel(base::Context(), id);
  });
  reg.Add("SetThought", {{"level"}}, "void", [this](Str level) -> base::Result<void> {
    auto m = need();
    if (!m) return base::Fail(m.error());
    return (*m)->SetThought(base::Context(), level);
  });
  reg.Add("Sessions", {{"projectId"}}, "SessionInfo[]", [this](Str id) -> base::Result<OrderedJson> {
    auto m = need();
    if (!m) return base::Fail(m.error());
    auto dir = s_.project_dir(id);
    if (!dir) return base::Fail(dir.error());
    auto [list, listed] = (*m)->Sessions(base::Context(), *dir);
    if (!listed) return base::Fail(listed.error());
    // Starts as an array, so a project without sessions answers [] and not null.
    OrderedJson out = OrderedJson::array();
    for (const auto& s : list) out.push_back(agent::ToJson(s));
    return out;
  });
  reg.Add("ResumeSession", {{"projectId"}, {"threadId"}}, "void", [this](Str id, Str thread) -> base::Result<void> {
    auto m = need();
    if (!m) return base::Fail(m.error());
    auto dir = s_.project_dir(id);
    if (!dir) return base::Fail(dir.error());
    return (*m)->Resume(base::Context(), id, *dir, thread);
  });
  reg.Add("Send", {{"projectId"}, {"designId"}, {"prompt", "Prompt"}}, "void",
          [this](Str id, Str design, const base::Json& prompt) { return send(id, design, prompt); });
  reg.Add("Answer", {{"questionId"}, {"answers", "Record<string, string>"}}, "void",
          [this](Str id, const base::Json& answers) -> base::Result<void> {
            auto m = need();
            if (!m) return base::Fail(m.error());
            // {"q1": "red"} is passed on as it is, while {"q1": 3} fails the whole call before the
            // manager sees any answer. Null counts as no answers and sends an empty map.
            std::map<std::string, std::string> given;
            if (answers.is_object()) {
              for (const auto& [k, v] : answers.items()) {
                if (!v.is_string()) return base::Fail("Answer: argument 2 (answers) must map ids to texts");
                given[k] = v.get<std::string>();
              }
            } else if (!answers.is_null()) {
              return base::Fail("Answer: argument 2 (answers) must map ids to texts");
            }
            return (*m)->Answer(id, given);
          });
  reg.Add("Permit", {{"permissionId"}, {"option"}}, "void", [this](Str id, Str option) -> base::Result<void> {
    auto m = need();
    if (!m) return base::Fail(m.error());
    return (*m)->Permit(id, option);
  });
  reg.Add("Stop", {}, "void", [this]() -> base::Result<void> {
    auto m = need();
    if (!m) return base::Fail(m.error());
    return (*m)->Stop(base::Context());
  });
  // Needs only the project folder and the kept copy, so it does not ask for the manager and works
  // without one.
  reg.Add("RestoreDesign", {{"projectId"}, {"designId"}}, "void", [this](Str id, Str design) -> base::Result<void> {
    auto dir = s_.project_dir(id);
    if (!dir) return base::Fail(dir.error());
    return snap_.Restore(id, *dir, design);
  });
  // The undo of writes that came while no turn ran: the design as it was
  // before them, else as the last prompt found it.
  reg.Add("UndoLateWrite", {{"projectId"}, {"designId"}}, "void", [this](Str id, Str design) -> base::Result<void> {
    auto dir = s_.project_dir(id);
    if (!dir) return base::Fail(dir.error());
    if (auto point = late_.Point(id, design)) return DesignSnap::WriteBack(*dir, design, *point);
    return snap_.Restore(id, *dir, design);
  });
}

// Both sources are copied into the handlers and called anew on every request, so the keychain and
// client need not exist yet when this runs.
void RegisterAccountOps(std::function<secure::Keychain*()> keychain, std::function<cloud::Client*()> account,
                        Registry& reg) {
  // Shared by Auth and SignIn, so the page gets the same shape from both.
  auto signed_in = [](const cloud::Account& a) {
    return OrderedJson{{"signedIn", true}, {"account", cloud::ToJSON(a)}};
  };
  reg.Add("Auth", {}, "AuthState", [keychain, account, signed_in]() -> base::Result<OrderedJson> {
    // No stored tokens: signed out, without asking the service.
    if (!keychain()->LoadTokens()) return OrderedJson{{"signedIn", false}};
    auto me = account()->Me(base::Context::WithTimeout(base::Context(), std::chrono::seconds(15)));
    if (!me) {
      // Only this error means signed out. A timeout or another failure goes to the page as an
      // error, so a lost connection does not look like a sign-out.
      if (base::Is(me.error(), cloud::ErrSignedOut)) return OrderedJson{{"signedIn", false}};
      return base::Fail(me.error());
    }
    return signed_in(*me);
  });
  reg.Add("SignIn", {}, "AuthState", [account, signed_in]() -> base::Result<OrderedJson> {
    auto a = account()->SignIn(base::Context::WithTimeout(base::Context(), std::chrono::minutes(5)));
    if (!a) return base::Fail(a.error());
    return signed_in(*a);
  });
  reg.Add("SignOut", {}, "void", [account]() { return account()->SignOut(); });
}

}  // namespace app
