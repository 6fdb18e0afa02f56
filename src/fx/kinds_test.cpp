// Every treatment kind on small fixtures: golden digests of the defaults and
// of one other setting, the size and alpha each promises, what a zero
// parameter stands for, and the same bytes on one worker and on many.
#include <gtest/gtest.h>

#include "fx/kinds.h"
#include "fx/treat_testing.h"

namespace fx {
namespace {

using namespace fx::testing;

enum class In {
  kPhoto,   // the opaque photo
  kMasked,  // the photo with its cut-out mask
  kCutOut,  // the cut-out photo (transparent around the subject)
};

struct Golden {
  const char* recipe;
  In in;
  bool alpha_kept;
  const char* digest;
};

// One row per kind and setting: the defaults first, then another setting.
const Golden kGolden[] = {
    // Tone
    {R"([{"type":"grade"}])", In::kPhoto, true, "ba891d7f2796cfe2"},
    {R"([{"type":"grade","exposure":0.5,"contrast":0.3,"saturation":-0.4,"temperature":0.6,)"
     R"("curve":[[0.3,0.2],[0.7,0.9]]}])",
     In::kPhoto, true, "6c0f72a31307bc98"},
    {R"([{"type":"bw"}])", In::kPhoto, true, "1e0a56b563a8df7c"},
    {R"([{"type":"bw","contrast":0.5}])", In::kCutOut, true, "f5818b4a639a15da"},
    {R"([{"type":"duotone","dark":"#1b1f5e","light":"#ffd27a"}])", In::kPhoto, true, "c82b9c0398f40d83"},
    {R"([{"type":"duotone","dark":"#fff","light":"#000"}])", In::kCutOut, true, "f950d1c69e1924c1"},
    {R"([{"type":"posterize"}])", In::kPhoto, true, "c7c290a4a30ea303"},
    {R"([{"type":"posterize","levels":3}])", In::kPhoto, true, "feaf8bda5a609f3a"},
    {R"([{"type":"grain"}])", In::kPhoto, true, "e0fc3107bbab5aab"},
    {R"([{"type":"grain","amount":0.8,"seed":-42}])", In::kCutOut, true, "55a8c6d1da49e3c7"},
    {R"([{"type":"blur"}])", In::kPhoto, false, "e1bd6fa99918c4c2"},
    {R"([{"type":"blur","radius":3}])", In::kCutOut, false, "b837fde61f70c44b"},
    {R"([{"type":"depthblur"}])", In::kMasked, true, "a6c86e4594bf69f5"},
    {R"([{"type":"depthblur","radius":30}])", In::kMasked, true, "4acf95a59c3d253e"},
    {R"([{"type":"sharpen"}])", In::kPhoto, false, "6d21134dd4e0c393"},
    {R"([{"type":"sharpen","amount":2.5}])", In::kCutOut, false, "4eca9c5f96e50301"},
    {R"([{"type":"vignette"}])", In::kPhoto, true, "535213921d2d3229"},
    {R"([{"type":"vignette","amount":1}])", In::kCutOut, true, "5e6ec3f3f45a52e6"},
    // Drawn and finishing
    {R"([{"type":"engrave"}])", In::kPhoto, true, "a1e1e5608c8ea7ad"},
    {R"([{"type":"engrave","spacing":4,"angle":30,"ink":"#203040","paper":"#fff8e0"}])", In::kPhoto, true,
     "0b6df32cbf920de1"},
    {R"([{"type":"halftone"}])", In::kPhoto, true, "db1777c6903bd9cb"},
    {R"([{"type":"halftone","cell":6,"angle":15,"ink":"#0a3d62"}])", In::kPhoto, true, "3e8e699818860559"},
    {R"([{"type":"sticker"}])", In::kCutOut, false, "b610dfee240c327d"},
    {R"([{"type":"sticker","width":3,"color":"#ff0000"}])", In::kCutOut, false, "e7b08de05cef3aab"},
    {R"([{"type":"shadow"}])", In::kCutOut, false, "fa243b8fa8fba249"},
    {R"([{"type":"shadow","blur":6,"x":-3.5,"y":4,"opacity":0.9,"color":"#203080"}])", In::kCutOut, false,
     "2e7193ce8dbaa487"},
    {R"([{"type":"contact"}])", In::kCutOut, false, "aa00442476301e4f"},
    {R"([{"type":"contact","width":1.5,"opacity":1}])", In::kCutOut, false, "a30255564d16eef8"},
    // Layer styles
    {R"([{"type":"subject"}])", In::kMasked, false, "949888abbd6c20c7"},
    {R"([{"type":"subject","region":"left","feather":10}])", In::kMasked, false, "0ec9da46fd7ac56a"},
    {R"([{"type":"stroke"}])", In::kCutOut, false, "fbb1f63a28707829"},
    {R"([{"type":"stroke","position":"center","width":6,"color":"#e63946"}])", In::kCutOut, false, "388564b4fbd59552"},
    {R"([{"type":"stroke","position":"inside","width":4,"color":"#e63946"}])", In::kCutOut, true, "7f43ac0b97d45551"},
    {R"([{"type":"glow"}])", In::kCutOut, false, "26375b4ec0fe1ba6"},
    {R"([{"type":"glow","kind":"inner","size":8,"opacity":1,"color":"#ffd166"}])", In::kCutOut, true,
     "8bddc5733b57eb97"},
    {R"([{"type":"innershadow"}])", In::kCutOut, true, "e0bddac2f3544487"},
    {R"([{"type":"innershadow","x":3,"y":-2.7,"blur":4,"opacity":0.9,"color":"#3a0ca3"}])", In::kCutOut, true,
     "7ee635cd4bb072dd"},
    {R"([{"type":"bevel"}])", In::kCutOut, true, "c8237212b991ac8b"},
    {R"([{"type":"bevel","depth":1,"size":5,"angle":-45}])", In::kCutOut, true, "1203b2d0a8f4198a"},
};

image::Image Input(In in) { return in == In::kCutOut ? CutOut() : Photo(); }

void CheckGolden(const char* pool_name) {
  const image::Image mask = Mask();
  for (const Golden& g : kGolden) {
    const image::Image in = Input(g.in);
    auto out = Treat(in, g.recipe, g.in == In::kMasked ? &mask : nullptr, {});
    ASSERT_TRUE(out) << g.recipe << ": " << out.error().Text();
    EXPECT_EQ(out->Width(), in.Width()) << g.recipe;
    EXPECT_EQ(out->Height(), in.Height()) << g.recipe;
    if (g.alpha_kept) {
      bool same = true;
      for (int y = 0; y < in.Height(); y++)
        for (int x = 0; x < in.Width(); x++) same = same && out->At(x, y)[3] == in.At(x, y)[3];
      EXPECT_TRUE(same) << g.recipe << " changed alpha";
    }
    EXPECT_EQ(Digest(*out), g.digest) << g.recipe << " on " << pool_name;
  }
}

TEST(Kinds, GoldenOutputsOnOneWorkerAndOnMany) {
  {
    Pool one(1);
    UsePool use(one);
    CheckGolden("one worker");
  }
  Pool many(8);
  UsePool use(many);
  CheckGolden("eight workers");
}

// A parameter left at zero runs with the kind's default: the step without
// it and the step with the default written out give the same bytes. Pixel
// defaults are full-size lengths: in a render at half size they are halved,
// as written lengths arrive already scaled.
struct Defaulted {
  const char* zero;
  const char* written;  // at full size
  const char* half;     // the same at half size
  In in;
};

const Defaulted kDefaults[] = {
    {R"([{"type":"posterize"}])", R"([{"type":"posterize","levels":4}])", nullptr, In::kPhoto},
    {R"([{"type":"grain"}])", R"([{"type":"grain","amount":0.15}])", nullptr, In::kPhoto},
    {R"([{"type":"blur"}])", R"([{"type":"blur","radius":8}])", R"([{"type":"blur","radius":4}])", In::kCutOut},
    {R"([{"type":"depthblur"}])", R"([{"type":"depthblur","radius":12}])", R"([{"type":"depthblur","radius":6}])",
     In::kMasked},
    {R"([{"type":"sharpen"}])", R"([{"type":"sharpen","amount":1}])", nullptr, In::kPhoto},
    {R"([{"type":"vignette"}])", R"([{"type":"vignette","amount":0.35}])", nullptr, In::kPhoto},
    {R"([{"type":"engrave"}])", R"([{"type":"engrave","spacing":6,"ink":"#141517","paper":"#f4efe4"}])",
     R"([{"type":"engrave","spacing":3}])", In::kPhoto},
    {R"([{"type":"halftone"}])", R"([{"type":"halftone","cell":10,"angle":45,"ink":"#141517","paper":"#ffffff"}])",
     R"([{"type":"halftone","cell":5}])", In::kPhoto},
    {R"([{"type":"sticker"}])", R"([{"type":"sticker","width":14,"color":"#ffffff"}])",
     R"([{"type":"sticker","width":7}])", In::kCutOut},
    {R"([{"type":"shadow"}])", R"([{"type":"shadow","blur":24,"y":16,"opacity":0.35,"color":"#000000"}])",
     R"([{"type":"shadow","blur":12,"y":8}])", In::kCutOut},
    {R"([{"type":"contact"}])", R"([{"type":"contact","width":0.8,"opacity":0.45}])", nullptr, In::kCutOut},
    {R"([{"type":"stroke"}])", R"([{"type":"stroke","position":"outside","width":12,"color":"#ffffff"}])",
     R"([{"type":"stroke","width":6}])", In::kCutOut},
    {R"([{"type":"glow"}])", R"([{"type":"glow","kind":"outer","size":24,"opacity":0.6,"color":"#ffffff"}])",
     R"([{"type":"glow","size":12}])", In::kCutOut},
    {R"([{"type":"innershadow"}])", R"([{"type":"innershadow","y":8,"blur":16,"opacity":0.4,"color":"#000000"}])",
     R"([{"type":"innershadow","y":4,"blur":8}])", In::kCutOut},
    {R"([{"type":"bevel"}])", R"([{"type":"bevel","depth":0.5,"size":12,"angle":120}])",
     R"([{"type":"bevel","size":6}])", In::kCutOut},
};

TEST(Kinds, ZeroMeansTheDefaultAtEverySize) {
  const image::Image mask = Mask();
  for (const Defaulted& d : kDefaults) {
    const image::Image in = Input(d.in);
    const image::Image* m = d.in == In::kMasked ? &mask : nullptr;
    auto zero = Treat(in, d.zero, m), written = Treat(in, d.written, m);
    ASSERT_TRUE(zero && written) << d.zero;
    EXPECT_TRUE(*zero == *written) << d.zero;
    if (!d.half) continue;
    auto small = Treat(in, d.zero, m, {}, 0.5), half = Treat(in, d.half, m, {}, 0.5);
    ASSERT_TRUE(small && half) << d.zero;
    EXPECT_TRUE(*small == *half) << d.zero << " at half size";
  }
}

}  // namespace
}  // namespace fx
