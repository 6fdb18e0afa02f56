#pragma once
// Reading the service's payloads into records. Internal to cloud.
#include "cloud/client.h"
#include "photos/decode.h"

namespace cloud {

Account ReadAccount(const photos::Fields& f);
cloud::Match ReadMatch(const photos::Fields& f);
CutoutResult ReadCutout(const photos::Fields& f);

}  // namespace cloud
