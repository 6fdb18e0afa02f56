/*
 * Sets up a Finder, takes it down and serves its two plain file fetches. The constructor puts
 * trimmed keys, cleaned base addresses and a cancellable context into one Shared, which the
 * background notices started by Resolve hold as well. The destructor cancels that context, then
 * waits until the notice count is zero.
 */
#include "photos/finder.h"

#include <cstdlib>
#include <tuple>

#include "base/strings.h"
#include "photos/internal.h"

namespace photos {
namespace {

std::string Env(const char* name) {
  const char* v = std::getenv(name);
  return v == nullptr ? std::string() : std::string(v);
}

std::string WithoutTrailingSlash(std::string s) {
  while (!s.empty() && s.back() == '/') s.pop_back();
  return s;
}

}  // namespace

Keys KeysFromEnv() { return Keys{Env(kUnsplashKeyVar), Env(kPixabayKeyVar)}; }

Finder::Finder(Keys keys, Settings settings) : s_(std::make_shared<Shared>()) {
  s_->keys.unsplash = std::string(base::TrimSpace(keys.unsplash));
  s_->keys.pixabay = std::string(base::TrimSpace(keys.pixabay));
  settings.unsplash_api = WithoutTrailingSlash(std::move(settings.unsplash_api));
  settings.pixabay_api = WithoutTrailingSlash(std::move(settings.pixabay_api));
  settings.openverse_api = WithoutTrailingSlash(std::move(settings.openverse_api));
  s_->settings = std::move(settings);
  std::tie(s_->notices_ctx, s_->stop_notices) = base::Context::WithCancel(base::Context());
}

Finder::~Finder() {
  // Must precede the wait, which could otherwise last a running notice's whole time limit.
  s_->stop_notices();
  std::unique_lock<std::mutex> lock(s_->mu);
  s_->cv.wait(lock, [&] { return s_->notices == 0; });
}

base::Result<std::string> Finder::Thumb(const base::Context& ctx, const std::string& url) const {
  return Fetch(ctx, s_->settings, url, {}, kMaxThumb);
}

base::Result<std::string> Finder::File(const base::Context& ctx, const std::string& url) const {
  return Fetch(ctx, s_->settings, url, {}, kMaxPhoto);
}

}  // namespace photos
