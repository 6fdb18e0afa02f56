/*
 * Serves a response body to GIO as an input stream. The instance keeps the body and the offset
 * reached, and a read asks the body for bytes at that offset and then moves it on by what came
 * back.
 */
#include "app/gtk_body_stream.h"

#include <algorithm>

namespace {

struct BodyInputStream {
  GInputStream parent;
  base::http::BodyStream* body;  // owned
  guint64 offset;
};

struct BodyInputStreamClass {
  GInputStreamClass parent_class;
};

G_DEFINE_TYPE(BodyInputStream, body_input_stream, G_TYPE_INPUT_STREAM)

gssize BodyRead(GInputStream* stream, void* buf, gsize count, GCancellable*, GError** error) {
  auto* self = reinterpret_cast<BodyInputStream*>(stream);
  // Reads stop at the declared length: with length 10, offset 8 and count 4096, n is 2. At offset
  // 10 the result is 0, which GIO takes as the end.
  guint64 left = self->body->length - self->offset;
  if (left == 0 || count == 0) return 0;
  size_t n = static_cast<size_t>(std::min<guint64>(count, left));
  int64_t got = self->body->read(self->offset, static_cast<char*>(buf), n);
  // Zero bytes while some are still owed is an error, since returning 0 would pass for a normal
  // end.
  if (got <= 0) {
    g_set_error_literal(error, G_IO_ERROR, G_IO_ERROR_FAILED, "the file ended before its answer did");
    return -1;
  }
  self->offset += static_cast<guint64>(got);
  return static_cast<gssize>(got);
}

void BodyFinalize(GObject* object) {
  delete reinterpret_cast<BodyInputStream*>(object)->body;
  G_OBJECT_CLASS(body_input_stream_parent_class)->finalize(object);
}

void body_input_stream_class_init(BodyInputStreamClass* klass) {
  G_INPUT_STREAM_CLASS(klass)->read_fn = BodyRead;
  G_OBJECT_CLASS(klass)->finalize = BodyFinalize;
}

void body_input_stream_init(BodyInputStream* self) {
  self->body = nullptr;
  self->offset = 0;
}

}  // namespace

namespace app {

GInputStream* NewBodyInputStream(base::http::BodyStream body) {
  auto* self = static_cast<BodyInputStream*>(g_object_new(body_input_stream_get_type(), nullptr));
  self->body = new base::http::BodyStream(std::move(body));
  return G_INPUT_STREAM(self);
}

}  // namespace app
