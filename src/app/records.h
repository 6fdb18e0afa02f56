#pragma once
// The records the page reads, as TypeScript: the interfaces of every
// record declared with base/record.h that an operation answers or an event
// carries, in the order the page's types list them. Written to the page's
// records.gen.ts by `lumarel-call --records`; app_test compares them.
#include <string>

namespace app {

std::string RecordTypeScript();

}  // namespace app
