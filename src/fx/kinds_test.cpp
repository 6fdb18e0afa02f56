// Every treatment kind on small fixtures: golden digests of the defaults and
// of one other setting, the size and alpha each promises, what a zero
// parameter stands for, and the same bytes on one worker and on many. Then
// the declared parameters: the checks, scaling and page table they give.
#include <gtest/gtest.h>

#include <algorithm>
#include <type_traits>

#include "base/files.h"
#include "base/gofmt.h"
#include "base/json.h"
#include "fx/kinds.h"
#include "fx/treat.h"
#include "fx/treat_testing.h"

namespace fx {
namespace {

using namespace fx::testing;

// Chooses both the picture and whether a mask goes with it. kPhoto and kMasked start from the same
// opaque photo, and the mask is handed to Treat as a separate argument for kMasked alone; a
// cut-out carries its shape in its own alpha and gets no mask.
enum class In {
  kPhoto,   // the opaque photo
  kMasked,  // the photo with its cut-out mask
  kCutOut,  // the cut-out photo (transparent around the subject)
};

// One recipe with what its output must be. The same rows serve twice: CheckGolden compares size,
// alpha and digest at the fixtures' usual size, while the sliver test reuses recipe, input and
// growth and ignores the other two.
struct Golden {
  const char* recipe;
  In in;
  // True asks for the input's alpha at every pixel. False merely skips that comparison and does
  // not claim the alpha changes; the digest still pins it. Rows that grow the photo need false,
  // since growth on the left or top moves pixels away from their old coordinates.
  bool alpha_kept;
  // Equal digests in the table are expected where settings agree: bare grade, curves and levels on
  // the photo all give one value, and bare bw matches a gradientmap from black to white.
  const char* digest;
  // Whole pixels, with the fraction of a side dropped: left 10 and top 3.7 are expected to add 10
  // columns and 3 rows.
  int grow_w = 0, grow_h = 0;  // pixels the step adds to the photo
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
    // Colour
    {R"([{"type":"curves"}])", In::kPhoto, true, "ba891d7f2796cfe2"},
    {R"([{"type":"curves","rgb":[[0.25,0.15],[0.75,0.85]],"r":[[0.5,0.6]],"b":[[0.4,0.3]]}])", In::kCutOut, true,
     "064571211df6fb66"},
    {R"([{"type":"levels"}])", In::kPhoto, true, "ba891d7f2796cfe2"},
    {R"([{"type":"levels","black":0.1,"white":0.8,"gamma":1.4,"outBlack":0.05,"outWhite":0.9}])", In::kPhoto, true,
     "d8b0fee2bc8e4294"},
    {R"([{"type":"shadows"}])", In::kPhoto, true, "ba891d7f2796cfe2"},
    {R"([{"type":"shadows","shadows":0.7,"highlights":-0.4,"radius":10}])", In::kPhoto, true, "56a6ba7aebd28eaa"},
    {R"([{"type":"hdr"}])", In::kPhoto, true, "4e60acf4ac6b605c"},
    {R"([{"type":"hdr","strength":1,"detail":0.2,"radius":6}])", In::kCutOut, true, "a09f124b61af75ab"},
    {R"([{"type":"auto"}])", In::kPhoto, true, "2a5a35cd59d1d6da"},
    {R"([{"type":"auto","mode":"color"}])", In::kPhoto, true, "edb46ec7682b0450"},
    {R"([{"type":"hsl"}])", In::kPhoto, true, "ba891d7f2796cfe2"},
    {R"([{"type":"hsl","range":"blues","hue":-60,"saturation":0.5,"lightness":-0.2}])", In::kPhoto, true,
     "257fa2271dcb049d"},
    {R"([{"type":"vibrance"}])", In::kPhoto, true, "ba891d7f2796cfe2"},
    {R"([{"type":"vibrance","vibrance":0.8,"saturation":-0.2}])", In::kPhoto, true, "83d62ebe843cddd6"},
    {R"([{"type":"selective","range":"reds"}])", In::kPhoto, true, "ba891d7f2796cfe2"},
    {R"([{"type":"selective","range":"blues","cyan":0.6,"magenta":-0.3,"yellow":0.2,"black":0.4}])", In::kPhoto, true,
     "6ae9506f61431051"},
    {R"([{"type":"mixer"}])", In::kPhoto, true, "ba891d7f2796cfe2"},
    {R"([{"type":"mixer","matrix":[0.5,0.5,0,0,1,0.2,-0.3,0,1.1],"mono":true}])", In::kPhoto, true, "d94e2e073f61abed"},
    {R"([{"type":"gradientmap","stops":[[0,"#000000"],[1,"#ffffff"]]}])", In::kPhoto, true, "1e0a56b563a8df7c"},
    {R"([{"type":"gradientmap","stops":[[0.7,"#ffd27a"],[0.2,"#1b1f5e"],[0.45,"#e63946"]]}])", In::kCutOut, true,
     "fdd5ad2684874672"},
    {R"([{"type":"lut","file":"warm.cube"}])", In::kPhoto, true, "c2fa48d08c9e0795"},
    {R"([{"type":"lut","file":"warm.cube","amount":0.4}])", In::kPhoto, true, "fef24a05c6336bbc"},
    {R"([{"type":"look","name":"film-warm"}])", In::kPhoto, true, "17f1ff956b221068"},
    {R"([{"type":"look","name":"night","amount":0.6}])", In::kPhoto, true, "8eb90919ac7a89bf"},
    {R"([{"type":"photofilter"}])", In::kPhoto, true, "bb5e90aeca793c81"},
    {R"([{"type":"photofilter","color":"#2a9d8f","density":0.7}])", In::kCutOut, true, "de92c9c0455b5fac"},
    {R"([{"type":"match","to":"ref.png"}])", In::kPhoto, true, "81e60fa96e99ee5f"},
    {R"([{"type":"match","to":"ref.png","amount":0.5}])", In::kPhoto, true, "99cd2310256b3398"},
    // Filters
    {R"([{"type":"smartsharpen"}])", In::kPhoto, true, "d01cf26170ceff1f"},
    {R"([{"type":"smartsharpen","amount":3,"radius":4,"noise":0.3}])", In::kCutOut, true, "d4ab37b84c168971"},
    {R"([{"type":"denoise"}])", In::kPhoto, true, "b7b0305d34225257"},
    {R"([{"type":"denoise","strength":1,"detail":0.8}])", In::kPhoto, true, "eeed0b235570c800"},
    {R"([{"type":"clarity"}])", In::kPhoto, true, "b99b930c98ff0cba"},
    {R"([{"type":"clarity","amount":-0.7}])", In::kPhoto, true, "4d0c6a071fa50743"},
    {R"([{"type":"lensblur"}])", In::kMasked, true, "3a9c0b60bc03804b"},
    {R"([{"type":"lensblur","radius":5,"region":"bottom"}])", In::kMasked, true, "1b4ddd496f749662"},
    {R"([{"type":"tiltshift"}])", In::kPhoto, true, "cc426bf1fca93aa2"},
    {R"([{"type":"tiltshift","center":0.3,"width":0.1,"feather":8,"radius":10,"angle":35}])", In::kPhoto, true,
     "61075c66e98917f8"},
    {R"([{"type":"motion"}])", In::kPhoto, false, "93b4675920262eec"},
    {R"([{"type":"motion","distance":7.5,"angle":-120}])", In::kCutOut, false, "705d6e3202f2b0b8"},
    {R"([{"type":"radialblur"}])", In::kPhoto, false, "133e27b7e6d0dc03"},
    {R"([{"type":"radialblur","kind":"spin","amount":0.8,"cx":0.2,"cy":0.7}])", In::kCutOut, false, "4516f0137d3f23d3"},
    {R"([{"type":"oilpaint"}])", In::kPhoto, true, "50643b7dcd1cfd1f"},
    {R"([{"type":"oilpaint","radius":2.9}])", In::kCutOut, true, "eef6cbdb42c39003"},
    {R"([{"type":"displace","map":"map.png"}])", In::kPhoto, false, "7daf12accf4f1904"},
    {R"([{"type":"displace","map":"map.png","x":-5,"y":20}])", In::kCutOut, false, "4cd2854d588d4442"},
    {R"([{"type":"lighting"}])", In::kPhoto, true, "b7b555af5055cc10"},
    {R"([{"type":"lighting","kind":"omni","cx":0.7,"cy":0.6,"intensity":2,"color":"#80c0ff"}])", In::kPhoto, true,
     "5272799d358e127c"},
    {R"([{"type":"lighting","kind":"directional"}])", In::kPhoto, true, "ccaf3afe9e05af53"},
    {R"([{"type":"pixelate"}])", In::kPhoto, false, "78ecfbf1a7a609c6"},
    {R"([{"type":"pixelate","kind":"crystal","cell":7}])", In::kCutOut, false, "f58b3230e91dd930"},
    {R"([{"type":"texture","file":"tex.png"}])", In::kPhoto, true, "97287fad64aff055"},
    {R"([{"type":"texture","file":"tex.png","mode":"soft-light","opacity":1}])", In::kCutOut, true, "bbff5d0ee4e64058"},
    {R"([{"type":"blend","with":"#ff6a3d"}])", In::kPhoto, true, "bce991a1d6aab1ad"},
    {R"([{"type":"blend","with":"tex.png","mode":"difference","opacity":0.8}])", In::kPhoto, true, "d7b36b11858a3dfa"},
    {R"([{"type":"mesh","colors":["#ff0000","#00ff00","#0000ff","#ffffff"]}])", In::kPhoto, true, "828af50af85762f9"},
    {R"([{"type":"mesh","colors":["#000","#f00","#000","#0f0","#fff","#00f","#000","#ff0","#000"],"opacity":0.5}])",
     In::kCutOut, true, "259fdb8222655be5"},
    // Sketch
    {R"([{"type":"sketch"}])", In::kPhoto, true, "62b7c1d743ad20b9"},
    {R"([{"type":"sketch","style":"ink","ink":"#3a0ca3","paper":"#fff8e0"}])", In::kCutOut, true, "65748f48d1b86346"},
    {R"([{"type":"sketch","mask":true}])", In::kMasked, true, "7d4f93b4ca582d1d"},
    // Retouching
    {R"([{"type":"heal","spots":[[20,14,5],[40.5,30,3]]}])", In::kPhoto, false, "b3b99b6037a9857b"},
    {R"([{"type":"heal","spots":[[24,18,8]]}])", In::kCutOut, false, "4fd51c8a64fa177a"},
    {R"([{"type":"fill","region":"background"}])", In::kMasked, false, "77f01614b20a5796"},
    {R"([{"type":"fill","region":"mask:hole.png","feather":3}])", In::kPhoto, false, "136bda716065aea9"},
    {R"([{"type":"expand","left":10,"top":3.7}])", In::kPhoto, false, "d36fde3c75972c0a", 10, 3},
    {R"([{"type":"expand","right":7,"bottom":12}])", In::kCutOut, false, "7b21aa8ce0cc42d8", 7, 12},
    // Trace
    {R"([{"type":"trace"}])", In::kPhoto, true, "565751aa6cc6188b"},
    {R"([{"type":"trace","levels":3,"detail":1,"smooth":0.2}])", In::kCutOut, true, "6d371a917d665bd3"},
};

// kMasked falls in with kPhoto here, so a caller has to pass the mask itself or the kinds that
// need one return their error.
image::Image Input(In in) { return in == In::kCutOut ? CutOut() : Photo(); }

// The project files the recipes read: a texture of another shape, a
// displacement map, a reference photo and a warming cube.
FileReader ProjectFiles() {
  // Three steps per axis make 27 rows. Red runs 0, 0.55, 1 (1.1 is capped by the min), green stays
  // linear at 0, 0.5, 1, and blue runs 0, 0.45, 0.9, so greys come out with more red than blue.
  std::string cube = "LUT_3D_SIZE 3\n";
  // Red has to be the innermost loop, because a .cube file lists its rows with red changing
  // fastest and blue slowest. Swapping the loops would exchange the axes and change the lut
  // digests.
  for (int b = 0; b < 3; b++)
    for (int g = 0; g < 3; g++)
      for (int r = 0; r < 3; r++) cube += fmt::format("{} {} {}\n", std::min(1.0, r * 0.55), g * 0.5, b * 0.45);
  // A painted blot to fill: white on clear.
  image::Image blot(image::ColorModel::kNRGBA, 16, 12);
  // Both ranges are half-open, so the blot covers columns 9 to 13 and rows 3 to 7, 25 pixels in
  // all. In the sliver runs the picture is smaller than this 16 by 12 file, so the fill region
  // also has to cope with a mask of another size.
  for (int y = 3; y < 8; y++)
    for (int x = 9; x < 14; x++) blot.Set(x, y, {255, 255, 255, 255});
  // The keys must match the names written in the recipes. The pictures differ in size and shape
  // from one another, so a kind that reads one cannot count on it fitting the photo.
  return Files({{"tex.png", PNG(Pattern(20, 30))},
                {"hole.png", PNG(blot)},
                {"map.png", PNG(Photo(16, 24))},
                {"ref.png", PNG(Pattern(12, 10))},
                {"warm.cube", cube}});
}

// Runs the whole table on whichever pool the caller has put in use; pool_name goes into the
// failure text and selects nothing. Since both callers are held to the same digests, a result that
// depends on how work is split among workers fails in at least one of them.
void CheckGolden(const char* pool_name) {
  // Made once, outside the loop, because the rows pass its address; the files are likewise built
  // once and shared by all the rows.
  const image::Image mask = Mask();
  const FileReader files = ProjectFiles();
  for (const Golden& g : kGolden) {
    // Kept const and apart from the output, as the size and alpha checks below still need the
    // untreated picture after the step has run.
    const image::Image in = Input(g.in);
    auto out = Treat(in, g.recipe, g.in == In::kMasked ? &mask : nullptr, files);
    // A fatal assertion returns from this function, not from the test that called it. A recipe
    // that fails to run therefore ends the current pass, and the test goes on to its next pool.
    ASSERT_TRUE(out) << g.recipe << ": " << out.error().Text();
    EXPECT_EQ(out->Width(), in.Width() + g.grow_w) << g.recipe;
    EXPECT_EQ(out->Height(), in.Height() + g.grow_h) << g.recipe;
    if (g.alpha_kept) {
      // The pixels are folded into one flag so that a kind which disturbs alpha gives a single
      // message naming its recipe, not one for every pixel.
      bool same = true;
      for (int y = 0; y < in.Height(); y++)
        for (int x = 0; x < in.Width(); x++) same = same && out->At(x, y)[3] == in.At(x, y)[3];
      EXPECT_TRUE(same) << g.recipe << " changed alpha";
    }
    // Covers what the size and alpha checks do not, the colours. A deliberate change to a
    // routine's output means a new digest in its row, and the new value must hold for one worker
    // and for eight.
    EXPECT_EQ(Digest(*out), g.digest) << g.recipe << " on " << pool_name;
  }
}

// Both passes compare with stored digests, not with each other, so a failure also tells which pool
// strayed.
TEST(Kinds, GoldenOutputsOnOneWorkerAndOnMany) {
  {
    // The inner block ends the single-worker pass before the second pool is made. Locals are
    // destroyed in reverse order, so the UsePool goes before the Pool it refers to; declaring them
    // the other way round would not allow that.
    Pool one(1);
    UsePool use(one);
    CheckGolden("one worker");
  }
  // Eight workers are asked for outright, whatever the machine has, so the split of the work does
  // not follow the host's core count.
  Pool many(8);
  UsePool use(many);
  CheckGolden("eight workers");
}

// Reuses the golden recipes for their settings. The digests belong to the usual fixture size and
// are not compared here; what counts is that the step succeeds and gives the promised size, for
// example 1x1 growing to 11x4 with left 10 and top 3.7.
TEST(Kinds, EveryKindRunsOnSlivers) {
  // One pixel, one row, one column: every sampler, window, distance and
  // blur stays inside the picture.
  const FileReader files = ProjectFiles();
  // Width comes first: a single pixel, a column of seven, a row of seven, and a small picture with
  // more than one pixel both ways. Many recipe lengths, such as a blur radius of 3 or a cell of 7,
  // reach across the whole of these.
  for (auto [w, h] : {std::pair{1, 1}, {1, 7}, {7, 1}, {2, 3}}) {
    // The mask has to be rebuilt for each size, because Ctx::MaskFor gives null unless width and
    // height both match the picture, and a kind with needs_mask then fails.
    const image::Image mask = Mask(w, h);
    for (const Golden& g : kGolden) {
      // Input() cannot be used here since it makes the fixtures at their own default size.
      const image::Image in = g.in == In::kCutOut ? CutOut(w, h) : Photo(w, h);
      auto out = Treat(in, g.recipe, g.in == In::kMasked ? &mask : nullptr, files);
      ASSERT_TRUE(out) << g.recipe << " on " << w << "x" << h << ": " << out.error().Text();
      EXPECT_EQ(out->Width(), w + g.grow_w) << g.recipe;
      EXPECT_EQ(out->Height(), h + g.grow_h) << g.recipe;
    }
  }
}

// A parameter left at zero runs with the kind's default: the step without
// it and the step with the default written out give the same bytes. Pixel
// defaults are full-size lengths: in a render at half size they are halved,
// as written lengths arrive already scaled.
struct Defaulted {
  // Leaves out the parameters under test, so they reach KindSpec::Filled as zero and take their
  // defaults there.
  const char* zero;
  // Spells the defaults out as nonzero values, which Filled leaves alone. Both recipes must
  // therefore hand the routine the same step.
  const char* written;  // at full size
  // Null where there is no pixel default to compare, and the second comparison is then skipped.
  // Parameters that do not scale may be left out: the shadow row writes blur 12 and y 8 and lets
  // opacity and colour be filled in as usual.
  const char* half;     // the same at half size
  In in;
};

// Pins the default values themselves. The table is written by hand and not derived from the Param
// declarations, so changing a default means changing its row too. A row needs a setting where the
// default shows: shadows is given 0.5 because the bare step gives the same digest as the other
// neutral kinds, and its radius would go untested.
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
    {R"([{"type":"levels"}])", R"([{"type":"levels","white":1,"gamma":1,"outWhite":1}])", nullptr, In::kPhoto},
    {R"([{"type":"shadows","shadows":0.5}])", R"([{"type":"shadows","shadows":0.5,"radius":30}])",
     R"([{"type":"shadows","shadows":0.5,"radius":15}])", In::kPhoto},
    {R"([{"type":"hdr"}])", R"([{"type":"hdr","strength":0.5,"detail":0.5,"radius":40}])",
     R"([{"type":"hdr","radius":20}])", In::kPhoto},
    {R"([{"type":"auto"}])", R"([{"type":"auto","mode":"tone"}])", nullptr, In::kPhoto},
    {R"([{"type":"lut","file":"warm.cube"}])", R"([{"type":"lut","file":"warm.cube","amount":1}])", nullptr,
     In::kPhoto},
    {R"([{"type":"look","name":"punchy"}])", R"([{"type":"look","name":"punchy","amount":1}])", nullptr, In::kPhoto},
    {R"([{"type":"photofilter"}])", R"([{"type":"photofilter","color":"#ec8a00","density":0.25}])", nullptr,
     In::kPhoto},
    {R"([{"type":"match","to":"ref.png"}])", R"([{"type":"match","to":"ref.png","amount":1}])", nullptr, In::kPhoto},
    {R"([{"type":"smartsharpen"}])", R"([{"type":"smartsharpen","amount":1,"radius":1.5}])",
     R"([{"type":"smartsharpen","radius":0.75}])", In::kPhoto},
    {R"([{"type":"denoise"}])", R"([{"type":"denoise","strength":0.5}])", nullptr, In::kPhoto},
    {R"([{"type":"clarity"}])", R"([{"type":"clarity","amount":0.4}])", nullptr, In::kPhoto},
    {R"([{"type":"lensblur"}])", R"([{"type":"lensblur","radius":16}])", R"([{"type":"lensblur","radius":8}])",
     In::kMasked},
    {R"([{"type":"tiltshift"}])", R"([{"type":"tiltshift","center":0.5,"width":0.2,"feather":160,"radius":14}])",
     R"([{"type":"tiltshift","feather":80,"radius":7}])", In::kPhoto},
    {R"([{"type":"motion"}])", R"([{"type":"motion","distance":30}])", R"([{"type":"motion","distance":15}])",
     In::kPhoto},
    {R"([{"type":"radialblur"}])", R"([{"type":"radialblur","kind":"zoom","amount":0.3,"cx":0.5,"cy":0.5}])", nullptr,
     In::kPhoto},
    {R"([{"type":"oilpaint"}])", R"([{"type":"oilpaint","radius":4}])", R"([{"type":"oilpaint","radius":2}])",
     In::kPhoto},
    {R"([{"type":"displace","map":"map.png"}])", R"([{"type":"displace","map":"map.png","x":12,"y":12}])",
     R"([{"type":"displace","map":"map.png","x":6,"y":6}])", In::kPhoto},
    {R"([{"type":"lighting"}])",
     R"([{"type":"lighting","kind":"spot","color":"#fff4e0","cx":0.3,"cy":0.25,"intensity":0.8}])", nullptr,
     In::kPhoto},
    {R"([{"type":"pixelate"}])", R"([{"type":"pixelate","kind":"mosaic","cell":16}])",
     R"([{"type":"pixelate","cell":8}])", In::kPhoto},
    {R"([{"type":"texture","file":"tex.png"}])",
     R"([{"type":"texture","file":"tex.png","mode":"multiply","opacity":0.6}])", nullptr, In::kPhoto},
    {R"([{"type":"blend","with":"tex.png"}])", R"([{"type":"blend","with":"tex.png","mode":"multiply","opacity":1}])",
     nullptr, In::kPhoto},
    {R"([{"type":"mesh","colors":["#f00","#0f0","#00f","#fff"]}])",
     R"([{"type":"mesh","colors":["#f00","#0f0","#00f","#fff"],"opacity":1}])", nullptr, In::kPhoto},
    {R"([{"type":"sketch"}])", R"([{"type":"sketch","style":"pencil","ink":"#141517","paper":"#ffffff"}])", nullptr,
     In::kCutOut},
    {R"([{"type":"trace"}])", R"([{"type":"trace","levels":6,"detail":0.5}])", nullptr, In::kPhoto},
};

// Follows the blur row: at full size a zero radius becomes 8 and must match a written 8. At scale
// 0.5 it becomes 8 * 0.5 = 4 and must match a written 4, which is nonzero and so is not scaled a
// second time.
TEST(Kinds, ZeroMeansTheDefaultAtEverySize) {
  const image::Image mask = Mask();
  const FileReader files = ProjectFiles();
  for (const Defaulted& d : kDefaults) {
    const image::Image in = Input(d.in);
    const image::Image* m = d.in == In::kMasked ? &mask : nullptr;
    // No scale is passed, so these two run at full size; the pair further down passes 0.5 to both
    // sides.
    auto zero = Treat(in, d.zero, m, files), written = Treat(in, d.written, m, files);
    ASSERT_TRUE(zero && written) << d.zero;
    EXPECT_TRUE(*zero == *written) << d.zero;
    // The full-size comparison has already been made by now, so rows without a half-size recipe
    // still count.
    if (!d.half) continue;
    auto small = Treat(in, d.zero, m, files, 0.5), half = Treat(in, d.half, m, files, 0.5);
    ASSERT_TRUE(small && half) << d.zero;
    EXPECT_TRUE(*small == *half) << d.zero << " at half size";
  }
  // Fixed blurs are pixel lengths too.
  const image::Image clear = *Treat(Photo(), R"([{"type":"clarity"}])", nullptr, {}, 0.5);
  // Neither clarity nor denoise has a half recipe in the table, as no parameter of theirs sets the
  // blur length. Calling the routines directly is what shows that the render's scale reaches them.
  const image::Image quiet = *Treat(Photo(), R"([{"type":"denoise"}])", nullptr, {}, 0.25);
  image::Image photo = Photo();
  // 0.4 is clarity's default amount and 12 the blur length that the run at scale 0.5 has to arrive
  // at. If the scale were dropped on the way, the two pictures would differ.
  EXPECT_TRUE(clear == clarity(photo, 0.4, 12));
  // Starts again from an untouched photo, so the second comparison does not depend on what the
  // first call did with its argument.
  photo = Photo();
  // Here the scale itself is handed over: default strength 0.5, detail left at zero, and the same
  // 0.25 the treated photo was rendered at.
  EXPECT_TRUE(quiet == denoise(photo, 0.5, 0, 0.25));
}


// ------------------------------------------------------------ declared params

// A value the parameter accepts, written into the step.
void SetSample(const Param& p, Step& s) {
  // The variant holds a pointer to a Step field, and the visitor is compiled once for each field
  // type, so the branches below are picked by type. Numbers, switches, curves and number lists
  // match no branch and keep what the step already holds; a required parameter of such a type
  // would need a branch of its own.
  std::visit(
      [&](auto m) {
        using T = std::remove_cvref_t<decltype(s.*m)>;
        T& v = s.*m;
        if constexpr (std::is_same_v<T, std::string>) {
          // Several sorts of value share the string type, so here the declared Value has to
          // decide. A choice needs a non-empty list, because front() on an empty one is undefined.
          switch (p.value) {
            case Value::kChoice: v = p.choices.front(); break;
            // Of the forms a region can take, this one names no mask file.
            case Value::kRegion: v = "subject"; break;
            // The files need not exist: the samples go through check() and Parse(), neither of
            // which is given a FileReader. The ending follows what the parameter accepts, a cube
            // or an image.
            case Value::kFile: v = p.accept == Accept::kCube ? "brand/looks/film.cube" : "assets/paper.png"; break;
            // Covers plain colours and also blend's source, which takes a colour as well as an
            // image.
            default: v = "#1b1f5e";
          }
        } else if constexpr (std::is_same_v<T, std::vector<Stop>>) {
          v = {{0, "#1b1f5e"}, {1, "#ffd27a"}};
        } else if constexpr (std::is_same_v<T, std::vector<std::string>>) {
          v = {"#f00", "#0f0", "#00f", "#fff"};
        } else if constexpr (std::is_same_v<T, std::vector<Spot>>) {
          v = {{10, 10, 5}};
        }
      },
      p.field);
}

// The step made of the kind's required values and nothing else.
Step Required(const KindSpec& k) {
  // Everything not named starts at its zero value, which stands for unset, so optional parameters
  // are absent from the step.
  Step s{.type = std::string(k.name)};
  for (const Param& p : k.params)
    if (p.required) SetSample(p, s);
  // The rule that some side must grow belongs to the kind as a whole, so the loop above finds no
  // required parameter to fill and the step would be refused.
  if (k.name == "expand") s.right = 256;  // a side to grow, which no single side requires
  return s;
}

// Turns the outcome into text, empty for a valid step. Several faults may be joined in one string,
// which is why the range test searches it for a message instead of comparing the whole.
std::string Fault(const Step& s) {
  auto ok = s.check();
  return ok ? "" : ok.error().Text();
}

// Tests the required flag both ways: the required values together are enough, and taking away a
// single one is a fault. A parameter wrongly marked optional shows up in the first half, one
// wrongly marked required in the second.
TEST(KindParams, TheRequiredValuesMakeAValidStepAndEachIsNeeded) {
  for (const KindSpec& k : Kinds()) {
    const Step s = Required(k);
    // Goes through the canonical text and back, so the sample must survive being written and read
    // as JSON as well as pass the checks.
    auto parsed = Parse(Canonical(std::span(&s, 1)));
    EXPECT_TRUE(parsed) << k.name << ": " << parsed.error().Text();
    for (const Param& p : k.params) {
      if (!p.required) continue;
      // Starts from the full step each time, so exactly one required value is missing and the
      // fault can be laid to it.
      Step without = s;
      // Empty braces reset a field of any type in the variant: an empty string, an empty list,
      // zero or false.
      std::visit([&](auto m) { without.*m = {}; }, p.field);
      EXPECT_NE(Fault(without), "") << k.name << " without " << p.name;
    }
  }
}

// Derives the expected message from the declaration, so a new ranged parameter is covered without
// a new test. It does not tell whether the declared bounds are good ones, just that they are
// enforced.
TEST(KindParams, RangesAreCheckedAsDeclared) {
  int ranged = 0;
  for (const KindSpec& k : Kinds()) {
    for (const Param& p : k.params) {
      if (!p.Ranged()) continue;
      ranged++;
      // A message of the parameter's own replaces the usual sentence entirely. Without one, a
      // parameter called levels with bounds 2 and 16 gives "levels must be between 2 and 16";
      // FormatG keeps the bounds free of trailing zeros.
      const std::string want =
          p.message ? p.message
                    : fmt::format("{} must be between {} and {}", p.name, base::FormatG(p.lo), base::FormatG(p.hi));
      // Both bounds belong to the range and must pass; one below and one above must not. For 2 to
      // 16 the values are 2, 16, 1 and 17. The step of 1 keeps whole-number fields exact.
      for (double v : {p.lo, p.hi, p.lo - 1, p.hi + 1}) {
        Step s = Required(k);
        std::visit(
            [&](auto m) {
              using T = std::remove_cvref_t<decltype(s.*m)>;
              // The guard is needed for the visitor to compile, since a double cannot be converted
              // to the string and list types. A range on such a field would leave the step
              // unchanged, and the out-of-range cases would then fail.
              if constexpr (std::is_arithmetic_v<T>) s.*m = T(v);
            },
            p.field);
        const bool inside = v >= p.lo && v <= p.hi;
        const std::string fault = Fault(s);
        // The expand sides add up to more than the one side set; tiltshift's
        // feather is checked again as the region's.
        if (inside) {
          // Asks for the absence of this one message, not for a valid step, because a value at its
          // own bound may still break another rule.
          EXPECT_EQ(fault.find(want), std::string::npos) << k.name << "." << p.name << " = " << v;
        } else {
          EXPECT_NE(fault.find(want), std::string::npos) << k.name << "." << p.name << " = " << v << ": " << fault;
        }
      }
    }
  }
  // Guards against passing on nothing: if the ranges were lost from the table, the loops would
  // skip every parameter and report success.
  EXPECT_GT(ranged, 80);
}

TEST(KindParams, ChoicesAreTheListedValues) {
  for (const KindSpec& k : Kinds()) {
    for (const Param& p : k.params) {
      if (p.value != Value::kChoice) continue;
      for (std::string_view c : p.choices) {
        Step s = Required(k);
        // std::get throws if the field is not a string, so a choice declared on any other type
        // fails the test here.
        s.*std::get<std::string Step::*>(p.field) = c;
        // Stricter than the range test: with the required values present, a listed choice must
        // leave no fault at all.
        EXPECT_EQ(Fault(s), "") << k.name << "." << p.name << " = " << c;
      }
      Step s = Required(k);
      // Stands for a value outside the list; a fault of any wording will do.
      s.*std::get<std::string Step::*>(p.field) = "Nothing";
      EXPECT_NE(Fault(s), "") << k.name << "." << p.name;
      // An unset choice is not tested against the list by the loop above, so a default missing
      // from it would reach the routine as a value that could not have been written by hand.
      if (p.has_def) {
        const Names& names = p.choices;
        EXPECT_TRUE(std::find(names.begin(), names.end(), p.def_text) != names.end()) << k.name;
      }
    }
  }
}

// Pixel parameters are the ones a reduced render scales, so a default and
// a written value shrink alike.
TEST(KindParams, PixelParametersAreTheScaledOnes) {
  // Checks the two ways a length is reduced against the one Unit declaration: Step::scaled for
  // written values and KindSpec::Filled for defaults. If they disagreed, a preview would change
  // look once the default was written out.
  for (const KindSpec& k : Kinds()) {
    for (const Param& p : k.params) {
      // Integer, text and list fields are passed over; the comparisons below apply to double
      // fields.
      const auto* m = std::get_if<double Step::*>(&p.field);
      if (!m) continue;
      Step s = Required(k);
      // m points at the variant's content, itself a pointer to a field, so it is dereferenced once
      // before being applied to the step.
      s.** m = 10;
      const double want = p.unit == Unit::kPixels ? 5 : 10;
      EXPECT_EQ(s.scaled(0.5).**m, want) << k.name << "." << p.name;
      if (p.has_def) {
        const double def = p.unit == Unit::kPixels ? p.def / 2 : p.def;
        // The required step leaves this field at zero, so Filled puts the default in. For blur's
        // radius that is 8 at full size and 4 here.
        EXPECT_EQ(k.Filled(Required(k), 0.5).**m, def) << k.name << "." << p.name;
      }
    }
  }
  // A written value is kept.
  Step blur{.type = "blur", .radius = 3};
  // Filled must not touch a nonzero value even at scale 0.5. Written lengths have been through
  // scaled() before this point, and halving again would turn 3 into 1.5.
  EXPECT_EQ(FindKind("blur")->Filled(blur, 0.5).radius, 3);
}

// Ties the checked-in JSON the page reads to the declarations, so changing a parameter's range,
// default or choices also means generating that file again.
TEST(KindParams, ThePagesTableIsTheKindsOutput) {
  auto page = base::ReadFile(std::string(LUMAREL_SOURCE_DIR) + "/frontend/src/design/panels/fxkinds.gen.json");
  ASSERT_TRUE(page) << page.error().Text();
  // Compares the text byte for byte, so order and spacing count too. EXPECT_TRUE keeps a mismatch
  // from printing both documents in full and leaves the command to run as the message.
  EXPECT_TRUE(*page == KindsJSON()) << "fxkinds.gen.json is stale: run node frontend/scripts/fxkinds.mjs";
  // Each kind once, in message order.
  auto doc = base::ParseOrderedJSON(KindsJSON());
  ASSERT_TRUE(doc);
  // Basic and craft kinds together must account for all the entries, so one dropped from the
  // output or listed twice changes the count.
  ASSERT_EQ(doc->size(), BasicKinds().size() + CraftKinds().size());
  EXPECT_EQ((*doc)[0]["type"], "grade");
  // Spot-checks one whole parameter entry, with its bounds and default, by position: the fourth
  // kind's first parameter. Putting a kind ahead of it shifts the index.
  EXPECT_EQ((*doc)[3]["params"][0],
            base::ParseOrderedJSON(R"({"name":"levels","kind":"whole","min":2,"max":16,"default":4,"required":false})")
                .value());
}

}  // namespace
}  // namespace fx
