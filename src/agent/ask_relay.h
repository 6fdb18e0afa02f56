#pragma once
// For tests and the developer tool only, not part of the product: a stand-in
// for the tool server's question tool. A loopback HTTP endpoint takes
// {"intro", "questions", "timeoutMs"} and asks them through Manager::Ask,
// answering {"answers": {...}} or {"error": text}. Its address is handed to
// sessions as their "lumarel" tool server, so an agent can ask (the fake
// agent's script step "ask" does).
#include <chrono>
#include <map>
#include <string>

#include "agent/manager.h"
#include "base/http.h"
#include "base/json.h"

namespace agent {

class AskRelay {
 public:
  explicit AskRelay(Manager& m) : m_(m) { std::tie(life_, end_) = base::Context::WithCancel(base::Context()); }
  // Questions still waiting are given up before the server stops.
  ~AskRelay() {
    end_();
    server_.Shutdown();
  }

  base::Result<void> Start() {
    auto port = server_.Start([this](const base::http::Request& req, base::http::Response& res) { serve(req, res); });
    if (!port) return base::Fail(port.error());
    url_ = "http://127.0.0.1:" + std::to_string(*port) + "/ask";
    return {};
  }

  // The tool server list a session is given.
  base::Json Servers() const {
    return base::Json::array(
        {{{"type", "http"}, {"name", "lumarel"}, {"url", url_}, {"headers", base::Json::array()}}});
  }

 private:
  void serve(const base::http::Request& req, base::http::Response& res) {
    res.SetHeader("Content-Type", "application/json");
    base::Json out;
    auto body = base::ParseJSON(req.body);
    auto qs = body && body->is_object() && body->contains("questions") ? QuestionsFromJson((*body)["questions"])
                                                                       : base::Result<std::vector<Question>>(
                                                                             base::Fail("questions must be a JSON array"));
    if (!qs) {
      out = {{"error", qs.error().Text()}};
    } else {
      base::Context ctx = life_;
      const base::Json& ms = (*body)["timeoutMs"];
      if (ms.is_number() && ms.get<double>() > 0)
        ctx = base::Context::WithTimeout(ctx, std::chrono::milliseconds(ms.get<int64_t>()));
      const base::Json& intro = (*body)["intro"];
      auto [answers, err] = m_.Ask(ctx, intro.is_string() ? intro.get<std::string>() : "", *qs);
      if (!err) {
        out = {{"error", err.error().Text()}};
      } else {
        out = {{"answers", answers}};
      }
    }
    res.body = out.dump();
  }

  Manager& m_;
  base::Context life_;
  base::Context::CancelFunc end_;
  base::http::Server server_;
  std::string url_;
};

}  // namespace agent
