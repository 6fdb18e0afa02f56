#pragma once
// Errors are values: Result<T> carries either a value or an Error with its
// user-facing text, an optional identity and an optional wrapped cause.
#include <expected>
#include <memory>
#include <string>
#include <string_view>

#include <fmt/format.h>

namespace base {

// An identity that errors can carry; compared by address. Define one per
// fixed error value: `inline const base::ErrorId ErrNotFound{"not found"};`
struct ErrorId {
  const char* text;
};

class Error {
 public:
  Error() = default;
  explicit Error(std::string text) : text_(std::move(text)) {}
  // An error whose identity is `id` and whose text is the identity's text.
  explicit Error(const ErrorId& id) : text_(id.text), id_(&id) {}
  Error(std::string text, const ErrorId& id) : text_(std::move(text)), id_(&id) {}

  // The whole text, as a user sees it (already includes the wrapped text).
  const std::string& Text() const { return text_; }
  const ErrorId* Id() const { return id_; }
  const Error* Cause() const { return cause_.get(); }
  // errno of the system call that failed, 0 when none.
  int Errno() const { return errno_; }

  Error& WithErrno(int e) { errno_ = e; return *this; }
  Error& WithId(const ErrorId& id) { id_ = &id; return *this; }

  // Go's fmt.Errorf("prefix: %w", cause) equivalent: the new text is
  // `text`, and the cause keeps its identity and errno reachable.
  static Error Wrap(std::string text, Error cause);

 private:
  std::string text_;
  const ErrorId* id_ = nullptr;
  int errno_ = 0;
  std::shared_ptr<const Error> cause_;
};

template <typename T = void>
using Result = std::expected<T, Error>;

inline std::unexpected<Error> Fail(Error e) { return std::unexpected<Error>(std::move(e)); }
inline std::unexpected<Error> Fail(std::string text) { return std::unexpected<Error>(Error(std::move(text))); }
inline std::unexpected<Error> Fail(const ErrorId& id) { return std::unexpected<Error>(Error(id)); }

// Formats like fmt::format; "{}" stands where a Go-style %s, %v or %d would.
template <typename... A>
Error Errorf(fmt::format_string<A...> f, A&&... a) {
  return Error(fmt::format(f, std::forward<A>(a)...));
}

// "<prefix>: <cause text>", keeping the cause reachable (Go's %w).
Error Wrapf(const Error& cause, std::string_view prefix);

// Error from errno: "<op> <path>: <strerror>" in Go's *PathError form,
// e.g. "open /x: no such file or directory". Carries the errno.
Error SysError(std::string_view op, std::string_view path, int err);

// strerror text in Go's lower-case form: "permission denied".
std::string ErrnoText(int err);

// True when err or any error it wraps has identity id.
bool Is(const Error& err, const ErrorId& id);
// True when err or a wrapped cause failed with EACCES or EPERM.
bool IsPermission(const Error& err);
// True when err or a wrapped cause failed with ENOENT.
bool IsNotExist(const Error& err);
// True when err or a wrapped cause failed with ENOSPC.
bool IsNoSpace(const Error& err);

}  // namespace base
