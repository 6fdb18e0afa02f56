#pragma once
// Loopback stand-ins for the three photo services and an image host, for
// tests. Each records the requests it gets and answers through a handler
// the test sets; the records below have the services' own wire shape.
#include <chrono>
#include <condition_variable>
#include <functional>
#include <mutex>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "base/files.h"
#include "base/http.h"
#include "base/json.h"
#include "photos/finder.h"

namespace photos::testing {

using base::Json;
using base::http::Request;
using base::http::Response;

class Fake {
 public:
  Fake() {
    auto port = server_.Start([this](const Request& r, Response& w) {
      base::http::Handler answer;
      {
        std::lock_guard<std::mutex> g(mu_);
        requests_.push_back(r);
        answer = answer_;
      }
      cv_.notify_all();
      if (answer) {
        answer(r, w);
      } else {
        w.status = 404;
        w.SetHeader("Content-Type", "application/json");
        w.body = R"({"errors":["Not found"]})";
      }
    });
    EXPECT_TRUE(port.has_value()) << port.error().Text();
    port_ = port.value_or(0);
  }
  ~Fake() { server_.Shutdown(); }

  std::string Base() const { return "http://" + Host(); }
  std::string Host() const { return "127.0.0.1:" + std::to_string(port_); }

  void Answer(base::http::Handler h) {
    std::lock_guard<std::mutex> g(mu_);
    answer_ = std::move(h);
  }
  // Every request gets this JSON body (or text) with this status.
  void AnswerJSON(std::string body, int status = 200) {
    Answer([body = std::move(body), status](const Request&, Response& w) {
      w.status = status;
      w.SetHeader("Content-Type", "application/json");
      w.body = body;
    });
  }

  std::vector<Request> Requests() {
    std::lock_guard<std::mutex> g(mu_);
    return requests_;
  }
  // Waits (generously) until n requests have arrived.
  bool WaitRequests(size_t n) {
    std::unique_lock<std::mutex> l(mu_);
    return cv_.wait_for(l, std::chrono::seconds(60), [&] { return requests_.size() >= n; });
  }

 private:
  base::http::Server server_;
  int port_ = 0;
  std::mutex mu_;
  std::condition_variable cv_;
  std::vector<Request> requests_;
  base::http::Handler answer_;
};

// Holds handlers back until the test opens it (at the latest after a minute).
class Gate {
 public:
  void Open() {
    std::lock_guard<std::mutex> g(mu_);
    open_ = true;
    cv_.notify_all();
  }
  void Wait() {
    std::unique_lock<std::mutex> l(mu_);
    cv_.wait_for(l, std::chrono::seconds(60), [&] { return open_; });
  }
  // Opens the gate when it goes out of scope: declared after the fakes, it
  // lets their handlers return before the servers shut down, failed
  // assertions included.
  struct Opener {
    Gate& gate;
    ~Opener() { gate.Open(); }
  };

 private:
  std::mutex mu_;
  std::condition_variable cv_;
  bool open_ = false;
};

// The three services plus a host for photo and thumbnail files.
struct Services {
  Fake unsplash, pixabay, openverse, images;

  Settings Bases() {
    Settings s;
    s.unsplash_api = unsplash.Base();
    s.pixabay_api = pixabay.Base();
    s.openverse_api = openverse.Base();
    s.product_page = "https://lumarel.example/";
    // The search tests' Pixabay hits are small; the cut has a test of its own.
    s.pixabay_min_side = 0;
    return s;
  }

  // A reply from testdata/photos with its addresses pointing at the fakes.
  std::string Fixture(const std::string& name, Fake& api) {
    auto text = base::ReadFile(std::string(LUMAREL_SOURCE_DIR) + "/testdata/photos/" + name);
    EXPECT_TRUE(text.has_value()) << name;
    std::string s = text.value_or("");
    Replace(s, "{{images}}", images.Base());
    Replace(s, "{{api}}", api.Base());
    return s;
  }

  static void Replace(std::string& s, const std::string& from, const std::string& to) {
    for (size_t at = s.find(from); at != std::string::npos; at = s.find(from, at + to.size())) {
      s.replace(at, from.size(), to);
    }
  }
};

// Generated records in each service's wire shape.
inline Json UnsplashPhoto(const std::string& id, int64_t w, int64_t h, int64_t likes, const std::string& files) {
  return Json{{"id", id},
              {"created_at", "2021-06-01T10:00:00Z"},
              {"width", w},
              {"height", h},
              {"color", "#262626"},
              {"blur_hash", "LEHV6nWB2yk8pyo0adR*.7kCMdnj"},
              {"description", nullptr},
              {"alt_description", "photo " + id},
              {"urls",
               {{"raw", files + "/" + id + "?ixid=abc"},
                {"full", files + "/" + id + "?ixid=abc&q=85"},
                {"small", files + "/" + id + "?ixid=abc&w=400"},
                {"thumb", files + "/" + id + "?ixid=abc&w=200"}}},
              {"links",
               {{"self", "https://api.unsplash.com/photos/" + id},
                {"html", "https://unsplash.com/photos/" + id},
                {"download_location", "https://api.unsplash.com/photos/" + id + "/download"}}},
              {"likes", likes},
              {"liked_by_user", false},
              {"user", {{"id", "u-" + id}, {"username", "someone"}, {"name", "Some One"}}}};
}

inline Json PixabayHit(int64_t id, int64_t w, int64_t h, int64_t likes, const std::string& files) {
  std::string n = std::to_string(id);
  return Json{{"id", id},
              {"pageURL", "https://pixabay.com/photos/x-" + n + "/"},
              {"type", "photo"},
              {"tags", "tag " + n},
              {"previewURL", files + "/" + n + "_150.jpg"},
              {"webformatURL", files + "/" + n + "_640.jpg"},
              {"webformatWidth", 640},
              {"webformatHeight", 427},
              {"largeImageURL", files + "/" + n + "_1280.jpg"},
              {"imageWidth", w},
              {"imageHeight", h},
              {"imageSize", 123456},
              {"views", 10},
              {"downloads", 5},
              {"likes", likes},
              {"comments", 0},
              {"user_id", 7},
              {"user", "Maker"}};
}

inline Json OpenverseImage(const std::string& id, int64_t w, int64_t h, const std::string& files) {
  return Json{{"id", id},
              {"title", "image " + id},
              {"foreign_landing_url", "https://www.flickr.com/photos/x/" + id},
              {"url", files + "/" + id + ".jpg"},
              {"creator", "Flickr User"},
              {"license", "by"},
              {"license_version", "2.0"},
              {"provider", "flickr"},
              {"source", "flickr"},
              {"category", "photograph"},
              {"filesize", nullptr},
              {"mature", false},
              {"width", w},
              {"height", h},
              {"thumbnail", files + "/" + id + "/thumb/"}};
}

inline std::string UnsplashReply(const std::vector<Json>& photos) {
  return Json{{"total", photos.size()}, {"total_pages", 1}, {"results", photos}}.dump();
}
inline std::string PixabayReply(const std::vector<Json>& hits) {
  return Json{{"total", hits.size()}, {"totalHits", hits.size()}, {"hits", hits}}.dump();
}
inline std::string OpenverseReply(const std::vector<Json>& images) {
  return Json{{"result_count", images.size()},
              {"page_count", images.empty() ? 0 : 1},
              {"page_size", 20},
              {"page", 1},
              {"results", images},
              {"warnings", Json::array()}}
      .dump();
}

}  // namespace photos::testing
