#include "update/state.h"

namespace update {

base::OrderedJson ToJSON(const State& s) {
  base::OrderedJson j = base::OrderedJson::object();
  j["current"] = s.current;
  j["available"] = s.available;
  j["required"] = s.required;
  if (!s.version.empty()) j["version"] = s.version;
  if (!s.notes.empty()) j["notes"] = s.notes;
  if (s.size != 0) j["size"] = s.size;
  j["silent"] = s.silent;
  if (!s.failed.empty()) j["failed"] = s.failed;
  return j;
}

base::OrderedJson ToJSON(const VersionInfo& v) {
  base::OrderedJson j = base::OrderedJson::object();
  j["version"] = v.version;
  j["channel"] = v.channel;
  if (!v.update.empty()) j["update"] = v.update;
  return j;
}

}  // namespace update
