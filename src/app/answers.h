#pragma once
// How the page's store-backed operations answer: the work of a handler on
// the store (or on one opened project folder), "the Lumarel folder is not
// available" without a store, the store's error as it is, and a record as
// its JSON form.
#include <string>
#include <type_traits>
#include <utility>
#include <vector>

#include "app/services.h"
#include "base/error.h"
#include "base/json.h"
#include "lumarel/store.h"

namespace app {

namespace detail {

template <typename T> struct IsVector : std::false_type {};
template <typename T> struct IsVector<std::vector<T>> : std::true_type {};

template <typename R>
base::Result<base::OrderedJson> AsAnswer(R&& r) {
  if (!r) return base::Fail(std::move(r.error()));
  using T = typename std::remove_cvref_t<R>::value_type;
  if constexpr (std::is_void_v<T>) {
    return base::OrderedJson();
  } else if constexpr (std::is_constructible_v<base::OrderedJson, T>) {
    return base::OrderedJson(std::move(*r));
  } else if constexpr (IsVector<T>::value && !requires(const T& v) { ToJson(v); }) {
    // A list of records that has no list form of its own.
    base::OrderedJson list = base::OrderedJson::array();
    for (const auto& item : *r) list.push_back(ToJson(item));
    return list;
  } else {
    return ToJson(*r);
  }
}

}  // namespace detail

// fn(lumarel::Store&) -> base::Result<T>.
template <typename F>
base::Result<base::OrderedJson> OnStore(const StoreSource& stores, F&& fn) {
  lumarel::Store* store = stores();
  if (!store) return base::Fail(std::string(kNoFolder));
  return detail::AsAnswer(fn(*store));
}

// The folder of the project of id; kNoFolder without a store.
inline base::Result<std::string> FolderPath(const StoreSource& stores, const std::string& id) {
  lumarel::Store* store = stores();
  if (!store) return base::Fail(std::string(kNoFolder));
  return store->Path(id);
}

// The project of id, opened; kNoFolder without a store.
inline base::Result<lumarel::ProjectFolder> OpenFolder(const StoreSource& stores, const std::string& id) {
  lumarel::Store* store = stores();
  if (!store) return base::Fail(std::string(kNoFolder));
  return store->OpenProject(id);
}

// fn(const lumarel::ProjectFolder&) -> base::Result<T>, on the project of id.
template <typename F>
base::Result<base::OrderedJson> OnFolder(const StoreSource& stores, const std::string& id, F&& fn) {
  auto folder = OpenFolder(stores, id);
  if (!folder) return base::Fail(folder.error());
  return detail::AsAnswer(fn(*folder));
}


}  // namespace app
