#pragma once
// Reading the service's payloads into records. Internal to cloud.
#include "cloud/client.h"
#include "cloud/wire.h"

namespace cloud {

Account ReadAccount(wire::Reader& r, const base::Json& j);
Photo ReadPhoto(wire::Reader& r, const base::Json& j);
cloud::Match ReadMatch(wire::Reader& r, const base::Json& j);
CutoutResult ReadCutout(wire::Reader& r, const base::Json& j);

}  // namespace cloud
