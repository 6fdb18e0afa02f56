#pragma once
// For tests only: a loopback stand-in for the web-font service. Its CSS
// endpoint "/css2?family=<Family>:wght@<w>;<w>&display=swap" answers in the
// service's shape (one @font-face rule per weight and subset, each after a
// comment naming its subset, in the service's subset order) with the real
// WOFF2 files of the family's npm font package (@fontsource/<id>), served
// under "/s/<id>/<file>". Any other path is 404, an unknown family 400. A
// hook may answer any request instead (redirects, slow or huge replies).
#include <atomic>
#include <functional>
#include <map>
#include <mutex>
#include <string>
#include <vector>

#include <fmt/format.h>
#include <gtest/gtest.h>

#include "base/files.h"
#include "base/http.h"
#include "base/json.h"
#include "base/strings.h"

namespace fonts::testing {

// The folder of the npm font packages.
inline std::string FontPackages() { return std::string(LUMAREL_SOURCE_DIR) + "/node_modules/@fontsource"; }

class FakeService {
 public:
  struct Options {
    // Every weight of a subset shares the file of weight 400, as the
    // service answers for variable fonts.
    bool variable = false;
    // url() addresses relative to the style sheet ("s/inter/x.woff2").
    bool relative = false;
    // Answered for the style sheet instead of the built one, when set.
    int css_status = 200;
    std::string css_body;
    // Runs first for every request (on the server's thread); true when it
    // answered the request itself.
    std::function<bool(const base::http::Request&, base::http::Response&)> hook;
  };

  FakeService() : FakeService(Options{}) {}
  explicit FakeService(Options opt) : opt_(std::move(opt)) {
    auto port = server_.Start([this](const base::http::Request& req, base::http::Response& resp) { serve(req, resp); });
    EXPECT_TRUE(port) << port.error().Text();
    port_ = port ? *port : 0;
  }

  ~FakeService() { server_.Shutdown(); }
  FakeService(const FakeService&) = delete;
  FakeService& operator=(const FakeService&) = delete;

  std::string Base() const { return fmt::format("http://127.0.0.1:{}", port_); }
  // How many requests asked for a path starting with prefix.
  int Count(const std::string& prefix) const {
    std::lock_guard<std::mutex> l(mu_);
    int n = 0;
    for (const auto& p : paths_) n += p.starts_with(prefix) ? 1 : 0;
    return n;
  }
  std::vector<std::string> Paths() const {
    std::lock_guard<std::mutex> l(mu_);
    return paths_;
  }
  // The user agent of the last request.
  std::string LastAgent() const {
    std::lock_guard<std::mutex> l(mu_);
    return agent_;
  }

 private:
  void serve(const base::http::Request& req, base::http::Response& resp) {
    {
      std::lock_guard<std::mutex> l(mu_);
      paths_.push_back(req.path + (req.raw_query.empty() ? "" : "?" + req.raw_query));
      agent_ = req.Header("User-Agent");
    }
    if (opt_.hook && opt_.hook(req, resp)) return;
    if (req.path == "/css2") return css(req, resp);
    if (req.path.starts_with("/s/")) return font(req, resp);
    resp.status = 404;
    resp.body = "not found";
  }

  void css(const base::http::Request& req, base::http::Response& resp) {
    resp.SetHeader("Content-Type", "text/css; charset=utf-8");
    if (opt_.css_status != 200 || !opt_.css_body.empty()) {
      resp.status = opt_.css_status;
      resp.body = opt_.css_body;
      return;
    }
    // "family=Inter:wght@400;500" ("+" is a blank; ";" is not a separator).
    std::string family = familyOf(req.raw_query);
    std::vector<std::string> weights = {"400"};
    if (size_t colon = family.find(':'); colon != std::string::npos) {
      std::string axes = family.substr(colon + 1);
      family.resize(colon);
      if (axes.starts_with("wght@")) weights = base::Split(axes.substr(5), ";");
    }
    std::string id = base::ToLowerASCII(family);
    for (char& c : id) {
      if (c == ' ') c = '-';
    }
    auto ranges = base::ReadFile(FontPackages() + "/" + id + "/unicode.json");
    auto subsets = base::ParseOrderedJSON(ranges ? *ranges : "");
    if (!subsets || !subsets->is_object()) {
      resp.status = 400;
      resp.body = "Bad Request";
      return;
    }
    std::string out;
    for (const auto& w : weights) {
      for (const auto& [subset, range] : subsets->items()) {
        std::string file = fmt::format("{}-{}-{}-normal.woff2", id, subset, opt_.variable ? "400" : w);
        if (!base::Exists(FontPackages() + "/" + id + "/files/" + file)) continue;
        std::string where = fmt::format("s/{}/{}", id, file);
        std::string url = opt_.relative ? where : Base() + "/" + where;
        out += fmt::format(
            "/* {} */\n@font-face {{\n  font-family: '{}';\n  font-style: normal;\n  font-weight: {};\n"
            "  font-display: swap;\n  src: url({}) format('woff2');\n  unicode-range: {};\n}}\n",
            subset, family, w, url, range.get<std::string>());
      }
    }
    resp.body = out;
  }

  static std::string familyOf(const std::string& query) {
    std::string out;
    for (const auto& pair : base::Split(query, "&")) {
      if (!pair.starts_with("family=")) continue;
      for (size_t i = 7; i < pair.size(); ++i) {
        if (pair[i] == '+') {
          out.push_back(' ');
        } else if (pair[i] == '%' && i + 2 < pair.size()) {
          out.push_back(static_cast<char>(std::stoi(pair.substr(i + 1, 2), nullptr, 16)));
          i += 2;
        } else {
          out.push_back(pair[i]);
        }
      }
    }
    return out;
  }

  void font(const base::http::Request& req, base::http::Response& resp) {
    // "/s/<id>/<file>"
    auto parts = base::Split(req.path.substr(3), "/");
    if (parts.size() != 2 || !base::ValidPathElement(parts[0]) || !base::ValidPathElement(parts[1])) {
      resp.status = 404;
      return;
    }
    auto data = base::ReadFile(FontPackages() + "/" + parts[0] + "/files/" + parts[1]);
    if (!data) {
      resp.status = 404;
      return;
    }
    resp.SetHeader("Content-Type", "font/woff2");
    resp.body = std::move(*data);
  }

  Options opt_;
  base::http::Server server_;
  int port_ = 0;
  mutable std::mutex mu_;
  std::vector<std::string> paths_;
  std::string agent_;
};

}  // namespace fonts::testing
