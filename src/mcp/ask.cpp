// The ask_user tool: a few multiple-choice questions for the person, with
// a bounded wait for the answer.
#include "base/json.h"
#include "mcp/schema.h"
#include "mcp/server.h"
#include "mcp/tools.h"

namespace mcp {
namespace {

constexpr size_t kMaxQuestions = 4;

std::vector<Question> questionsAt(const base::Json& args) {
  std::vector<Question> out;
  for (const auto& q : ListAt(args, "questions")) {
    Question question{TextAt(q, "id"), TextAt(q, "text"), {}, FlagAt(q, "free")};
    for (const auto& c : ListAt(q, "choices")) {
      question.choices.push_back(Choice{TextAt(c, "id"), TextAt(c, "label"), TextAt(c, "image")});
    }
    out.push_back(std::move(question));
  }
  return out;
}

}  // namespace

ToolResult Tools::ask(const base::Context& ctx, const base::Json& args) const {
  const std::vector<Question> questions = questionsAt(args);
  if (questions.empty() || questions.size() > kMaxQuestions) return Failed("ask 1 to 4 questions");
  if (!s->deps_.ask) return Failed("asking is not available");
  // The limit ends with this call, whichever way it returns.
  const base::Context bounded = base::Context::WithTimeout(ctx, s->opt_.ask_timeout);
  auto answers = s->deps_.ask(bounded, TextAt(args, "intro"), questions);
  if (!answers) return Failed("no answer: " + answers.error().Text());
  base::Json map = base::Json::object();
  for (const auto& [id, answer] : *answers) map[id] = answer;
  auto text = base::Compact(map);
  if (!text) return Failed("no answer: " + text.error().Text());
  return ToolResult{{Content::Text("The user answered (question id to choice id or their own words): " + *text)}};
}

}  // namespace mcp
