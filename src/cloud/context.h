#pragma once
// The cancellation context of the account client's calls.
#include "agent/context.h"

namespace cloud {
using Context = agent::Context;
using agent::WaitFor;
}  // namespace cloud
