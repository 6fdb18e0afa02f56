#pragma once
// Asset requests: files the agent asks the person for, kept by the agent in
// assets/requests.json (a list of AssetRequest). The person answers one by
// offering a file, which is copied in, measured and checked against the
// request before it is accepted; a refused file is removed again and the
// reasons are kept on the request.
//
// The agent writes the list freely and without coordination. A fill reads
// it again just before writing it back and replaces only its own entry, so
// a request the agent added meanwhile survives; fills of one project wait
// for each other (a lock across processes), and the list is replaced whole
// (a temporary file and a rename).
//
// Stateless; safe for concurrent use.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "assets/preflight.h"
#include "base/error.h"
#include "base/json.h"
#include "lumarel/manifest.h"
#include "lumarel/project_folder.h"

namespace lumarel {

inline constexpr std::string_view kRequestsFile = "assets/requests.json";

struct Requirements {
  int64_t min_px = 0;        // least pixels on the long edge; 0: any ("minPx", left out when 0)
  bool transparent = false;  // a transparent background (left out when false)
};

// One entry of the list; written with its keys in this order.
struct AssetRequest {
  std::string id;
  std::string title;
  std::string detail;  // left out when empty
  // "image", "logo" or "font"; anything else is treated as "image" but
  // written back as it was.
  std::string kind;
  Requirements requirements;
  std::string status;  // "open" or "filled"; read as "open" when empty
  std::string file;    // the accepted file below the project; empty is written as null
  std::vector<std::string> issues;  // why the last offered file was refused; left out when empty
};
base::OrderedJson ToJson(const AssetRequest& r);

// The outcome of offering a file.
struct FillResult {
  bool ok = false;
  AssetRequest request;       // as it stands after the offer
  std::optional<Asset> asset; // the accepted file; left out when refused
  std::vector<std::string> issues;  // why it was refused; a list, never null
};
base::OrderedJson ToJson(const FillResult& r);

// The list; a missing file is an empty list. Text that is not a list of
// requests fails with "assets/requests.json: <why>".
base::Result<std::vector<AssetRequest>> Requests(const ProjectFolder& project);
// Why a file measured as `offered` does not meet the request; empty when it
// does. The first rule that applies decides: a font request wants a font;
// a picture request wants a picture; a picture without a size has only its
// own issues; otherwise the size, the transparency and, for a logo, the
// file's own issues, in that order.
std::vector<std::string> Unmet(const AssetRequest& request, const assets::Report& offered);
// Offers the file at source for the request with that id (the last one when
// several have it; "request <id>: not found" when none): copies it into
// assets/ under a free name, measures it (a picture offered for a logo
// request as a logo) and keeps it or removes it again, then writes the
// request back. The result comes back also with the error of that last
// write.
Partial<FillResult> FillRequest(const ProjectFolder& project, std::string_view id, const std::string& source);

}  // namespace lumarel
