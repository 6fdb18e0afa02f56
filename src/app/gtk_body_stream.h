#pragma once
// A GInputStream over a streamed response body, so that the web view reads
// a project file piece by piece from its descriptor rather than from a copy
// in memory. GIO runs its reads on a worker thread.
#include <gio/gio.h>

#include "base/http.h"

namespace app {

// A new stream (one reference, the caller's) that owns body.
GInputStream* NewBodyInputStream(base::http::BodyStream body);

}  // namespace app
