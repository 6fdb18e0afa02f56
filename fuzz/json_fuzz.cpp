// JSON from outside: the free-document reader, the ordered reader, the
// writers over what they read, the file-order object and the record decoder.
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "base/decode.h"
#include "base/json.h"
#include "base/ordered.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::string_view text(reinterpret_cast<const char*>(data), size);
  if (auto doc = base::ParseJSON(text)) {
    // Whatever the reader accepts, the writer must write and the reader
    // read back.
    auto pretty = base::Pretty(*doc);
    if (pretty && !base::ParseJSON(*pretty)) std::abort();
    (void)base::Compact(*doc);
    base::Decoder d;
    base::Fields root = d.Root(*doc, "doc");
    (void)root.Str("id");
    (void)root.Int("n");
    (void)root.Num("x");
    (void)root.Strs("tags");
    (void)root.Ints("sizes");
    for (const base::Fields& f : root.List("items")) {
      (void)f.Str("name");
      (void)f.Obj("o").Bool("b");
    }
    (void)d.Err();
  }
  if (auto doc = base::ParseOrderedJSON(text)) (void)base::Pretty(*doc);
  if (auto o = base::Ordered::Parse(text)) {
    (void)o->Pretty();
    (void)o->Marshal();
  }
  if (auto r = base::Reindent(text)) (void)base::CompactRaw(*r);
  return 0;
}
