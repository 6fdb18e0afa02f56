/*
 * Both conversions follow the records declared beside the structs.
 */
#include "update/state.h"

namespace update {

base::OrderedJson ToJSON(const State& s) { return base::WriteRecord(s); }

base::OrderedJson ToJSON(const VersionInfo& v) { return base::WriteRecord(v); }

}  // namespace update
