/*
 * Builds errors whose text is complete at every level, while a chain of shared, constant causes
 * keeps identity and errno reachable. Wrapf and SysError compose the text; Is and the errno tests
 * walk the chain from the outermost error inward and stop at the first match.
 */
#include "base/error.h"

#include <cerrno>
#include <string.h>

namespace base {

Error Error::Wrap(std::string text, Error cause) {
  Error e(std::move(text));
  e.cause_ = std::make_shared<const Error>(std::move(cause));
  return e;
}

Error Wrapf(const Error& cause, std::string_view prefix) {
  std::string text(prefix);
  text += ": ";
  text += cause.Text();
  return Error::Wrap(std::move(text), cause);
}

std::string ErrnoText(int err) {
  // strerror_r (GNU form): strerror may share one buffer between threads.
  // Its texts are capitalised; Go prints them in lower case.
  char buf[256];
  std::string msg = ::strerror_r(err, buf, sizeof buf);
  if (!msg.empty() && msg[0] >= 'A' && msg[0] <= 'Z') msg[0] = static_cast<char>(msg[0] - 'A' + 'a');
  return msg;
}

Error SysError(std::string_view op, std::string_view path, int err) {
  std::string text(op);
  // Without a path the text is just "mkdir: no such file or directory".
  if (!path.empty()) {
    text += ' ';
    text += path;
  }
  text += ": ";
  text += ErrnoText(err);
  // The errno travels beside the text, so IsNotExist and its like never have to parse a message.
  return Error(std::move(text)).WithErrno(err);
}

bool Is(const Error& err, const ErrorId& id) {
  for (const Error* e = &err; e != nullptr; e = e->Cause()) {
    if (e->Id() == &id) return true;
  }
  return false;
}

static bool HasErrno(const Error& err, std::initializer_list<int> codes) {
  for (const Error* e = &err; e != nullptr; e = e->Cause()) {
    for (int c : codes) {
      if (e->Errno() == c) return true;
    }
  }
  return false;
}

bool IsPermission(const Error& err) { return HasErrno(err, {EACCES, EPERM}); }
bool IsNotExist(const Error& err) { return HasErrno(err, {ENOENT}); }

bool IsNoSpace(const Error& err) { return HasErrno(err, {ENOSPC}); }

}  // namespace base
