#pragma once
// The desktop window's decisions that need no window: where the page may
// navigate, which border a press lands on, how the open dialog's filters
// read on this system. Kept apart from GTK so they can be tested as tables.
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace app {

enum class Navigation {
  kAllow,        // load it in the view
  kRefuse,       // do nothing
  kOpenOutside,  // refuse here, open in the system browser
};

// A navigation of any frame of the view, or a request for a new window.
// Our own scheme and blank frames load; pages of frame_origin, the tool
// server's own origin ("http://127.0.0.1:<port>", empty while there is
// none), load (the poster frames); any other loopback address is refused
// however it was asked for, since a poster's code may drive its frame or a
// click there; other http and https links open in the system browser when
// clicked (or asked for as a new window) and are refused otherwise; every
// other scheme is refused. New windows never open here.
Navigation JudgeNavigation(std::string_view uri, bool new_window, bool link_clicked, std::string_view frame_origin);

// The tool server's origin as JudgeNavigation takes it: set once the server
// has started (any thread), empty before.
void SetFrameOrigin(std::string origin);
std::string FrameOrigin();

// Whether the view's top frame may show the address: only our own pages.
// A frame cannot carry the page away to another origin, where the bridge
// would be missing.
bool TopLevelAllowed(std::string_view uri);

// Borders of a window without a frame that start a resize.
enum class Edge { kNorthWest, kNorth, kNorthEast, kWest, kEast, kSouthWest, kSouth, kSouthEast };
inline constexpr int kResizeBorder = 6;
// The border under (x, y) in a width x height window, corners first;
// nullopt inside.
std::optional<Edge> HitEdge(double x, double y, int width, int height, int border = kResizeBorder);

// The patterns of one filter ("*.png;*.JPG;*.*") as case-blind glob
// patterns for the dialog ("*.[pP][nN][gG]", "*.[jJ][pP][gG]", "*"): file
// names here are case-sensitive, and "*.*" would hide names without a dot.
std::vector<std::string> FilterPatterns(std::string_view patterns);

// Paths of the dropped items that are local files, from their URIs
// (file:///a%20b -> "/a b"); anything else is left out.
std::vector<std::string> DroppedPaths(const std::vector<std::string>& uris);

}  // namespace app
