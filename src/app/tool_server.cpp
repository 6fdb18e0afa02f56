/*
 * Gives the preview its agent endpoint and chooses where stock photos come from. Without keys of
 * the person's own, a source asks the account service first and turns to its keyless finder when
 * the answer is signed out. The same finder fetches the files of photos the account has resolved.
 */
#include "app/tool_server.h"

#include <utility>
#include <vector>

namespace app {

namespace {

// Search and look-up go through the account service; the keyless finder
// only fetches the addresses it answers, within the finder's size limits.
// Signed out, the keyless finder searches and looks up by itself: Openverse
// needs no key.
class CloudPhotos : public mcp::PhotoSource {
 public:
  CloudPhotos(cloud::Client& c, photos::Settings settings) : c_(c), f_(photos::Keys{}, std::move(settings)) {}
  base::Result<std::pair<std::string, photos::Photo>> Download(const base::Context& ctx,
                                                               const std::string& id) override {
    auto resolved = c_.ResolvePhoto(ctx, id);
    // Only the signed-out error leads to the finder; any other account failure goes back to the
    // caller, so it is not hidden behind results from elsewhere.
    if (!resolved && base::Is(resolved.error(), cloud::ErrSignedOut)) {
      auto got = f_.Download(ctx, id);
      if (!got) return base::Fail(got.error());
      return std::pair{std::move(got->bytes), std::move(got->photo)};
    }
    if (!resolved) return base::Fail(resolved.error());
    auto bytes = f_.File(ctx, resolved->url);
    if (!bytes) return base::Fail(bytes.error());
    return std::pair{std::move(*bytes), std::move(resolved->photo)};
  }
  base::Result<std::vector<photos::Photo>> Search(const base::Context& ctx, const std::string& query,
                                                  const std::string& orientation, int count) override {
    auto found = c_.SearchPhotos(ctx, query, orientation, count);
    if (!found && base::Is(found.error(), cloud::ErrSignedOut)) return f_.Search(ctx, query, orientation, count);
    // Holds either the photos or an account error other than signed out.
    return found;
  }
  base::Result<std::string> Thumb(const base::Context& ctx, const std::string& url) override {
    // Does not ask the account, so it works the same signed in or out.
    return f_.Thumb(ctx, url);
  }

 private:
  cloud::Client& c_;
  photos::Finder f_;
};

}  // namespace

ToolServer::Endpoint LocalServers::MCP(const std::string& folder) {
  // Registering comes first because both the address and the bearer token are made from its key.
  const std::string key = tools_->Register(folder);
  return Endpoint{tools_->URL(key), "Bearer " + tools_->MCPToken(key)};
}

std::shared_ptr<mcp::PhotoSource> PhotoSourceFor(cloud::Client& account, const photos::Keys& keys,
                                                 photos::Settings settings) {
  if (!keys.unsplash.empty() || !keys.pixabay.empty()) return mcp::FinderPhotos(keys, std::move(settings));
  return std::make_shared<CloudPhotos>(account, std::move(settings));
}

}  // namespace app
