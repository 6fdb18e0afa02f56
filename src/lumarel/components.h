#pragma once
// Components: groups of layers saved in components/<id>.json to reuse on any
// design, and the rebuild of their instances (group layers whose
// props.component names them) on every design of the project.
#include <string>
#include <string_view>
#include <vector>

#include "base/error.h"
#include "base/json.h"
#include "lumarel/store.h"

namespace lumarel {

// The start of every refusal of a component.
inline const base::ErrorId ErrBadComponent{"that component cannot be saved"};

// components/<id>.json in the project; the id is 1 to 48 lower-case letters,
// digits and dashes, not starting with a dash.
base::Result<std::string> componentPath(const std::string& folder, std::string_view id);

// Checks the id, the layers and the name, then writes the document whole in
// the store's layout, replacing a component of the same id.
base::Result<void> SaveComponent(const std::string& folder, const base::Json& component);

// Every readable component with a text id, ordered by lower-cased name.
base::Result<std::vector<base::Json>> Components(const std::string& folder);

// Rebuilds every instance of the component on every design; the ids of the
// designs rewritten, in folder-name order, come back also with an error.
Partial<std::vector<std::string>> SyncComponent(const std::string& folder, std::string_view id);

// Rebuilds the instances in one layer list; gives how many it rebuilt.
base::Result<int> syncInstances(base::Json& layers, std::string_view id, const base::Json& component);
// Rebuilds one instance's children from the component, keeping per child
// the instance's own text, pictures and similar props and its "hidden".
// Refuses (and changes nothing) when a child id would pass 64 characters.
base::Result<void> applyComponent(base::Json& instance, const base::Json& component);

}  // namespace lumarel
