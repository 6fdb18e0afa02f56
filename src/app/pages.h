#pragma once
// The page bundle compiled into the program and the page scheme's request
// routing: bundle files first, every other request to the application's
// fallback handler (the project files).
#include <optional>
#include <string>
#include <string_view>

#include "base/embed.h"
#include "base/http.h"

namespace app {

// The address of the page scheme: lumarel://app/<path>.
inline constexpr std::string_view kScheme = "lumarel";
inline constexpr std::string_view kOrigin = "lumarel://app";

// Content type of a bundle file by its extension; our own table, since the
// web view refuses module scripts with a vague type.
std::string_view ContentType(std::string_view name);

class PageFiles {
 public:
  explicit PageFiles(const base::EmbeddedFS& fs) : fs_(fs) {}

  struct File {
    std::string name;
    std::string_view data;  // the program's own bytes, valid for its whole run
  };
  // The file for a decoded request path. "/" and "" open "index.html". A
  // path whose last element (a trailing "/" ignored) has no "." is first
  // tried with ".html" added ("/home" opens "home.html"); then the name as
  // it is, then as a folder with "index.html".
  std::optional<File> Open(std::string_view path) const;
  // The bundle's not-found page ("404.html") for a page path the bundle
  // lacks; nullopt for project files ("/files/...") and when the bundle has
  // no such page.
  std::optional<File> Missing(std::string_view path) const;
  // The bundle has its start page; without it the program cannot start.
  bool Valid() const { return fs_.Find("index.html").has_value(); }

 private:
  const base::EmbeddedFS& fs_;
};

// The status and headers of a bundle file's answer (its body is the
// file's data, or nothing for HEAD).
base::http::Response BundleResponse(const PageFiles::File& file);

// Answers one request of the page scheme: GET and HEAD of a bundle file
// from the bundle, of a missing page the not-found page with status 404,
// everything else from fallback.
void ServePage(const PageFiles& pages, const base::http::Handler& fallback, const base::http::Request& req,
               base::http::Response& resp);

// A project file's address "/files/<projectId>/<path>" (already
// percent-decoded) split into the project id and the project-relative
// path; nullopt for any other path or an empty part.
struct FilesPath {
  std::string project_id;
  std::string rel;
};
std::optional<FilesPath> SplitFilesPath(std::string_view path);

// A plain-text answer: the status, "text/plain; charset=utf-8", nosniff and
// the text with a final line feed, in place of any body set before.
void PlainText(base::http::Response& resp, int status, std::string_view text);

// Every refusal of the page scheme and of the project files: 404 "404 page
// not found".
void NotFound(const base::http::Request& req, base::http::Response& resp);

}  // namespace app
