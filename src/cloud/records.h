#pragma once
// Reading the service's payloads into records. Internal to cloud.
#include "cloud/client.h"
#include "base/decode.h"

namespace cloud {

Account ReadAccount(const base::Fields& f);
cloud::Match ReadMatch(const base::Fields& f);
CutoutResult ReadCutout(const base::Fields& f);

}  // namespace cloud
