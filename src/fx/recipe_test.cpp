/*
 * Pins down the recipe language from end to end: JSON text goes through Parse, which gives a list
 * of steps or an error, and the tests then compare the exact error text, the fields read, the
 * canonical JSON, the preset and hue tables, the scaled steps, and the mask and file queries. Many
 * checks are tables of input and expected output walked by one loop, so a new rule often means
 * just a new row. Messages are compared whole, so rewording one in the parser means rewording it
 * here. The tests share constant texts and small helpers but no changing state, so their order
 * does not matter.
 */
#include "fx/recipe.h"

#include <gtest/gtest.h>

namespace fx {
namespace {

// The error text of Parse, or "" when the recipe is sound.
std::string ParseError(std::string_view json) {
  auto steps = Parse(json);
  // Success and an error with empty text would look the same here, so a row that expects a failure
  // has to spell out its message.
  return steps ? "" : steps.error().Text();
}

// The order is part of the expected text: the first 15 names, grade to contact, are the basic
// kinds and the other 37, curves to trace, the craft kinds. The Tables test checks the same two
// counts, so a new kind has to be added both here and there.
constexpr const char* kUnknown =
    "unknown treatment; use one of grade, bw, duotone, posterize, grain, blur, depthblur, sharpen, vignette, sketch, "
    "engrave, halftone, sticker, shadow, contact, curves, levels, shadows, hdr, auto, hsl, vibrance, selective, "
    "mixer, gradientmap, lut, look, photofilter, match, smartsharpen, denoise, clarity, lensblur, tiltshift, motion, "
    "radialblur, oilpaint, displace, lighting, pixelate, texture, subject, stroke, glow, innershadow, bevel, blend, "
    "mesh, heal, fill, expand, trace";
// Expected for an unknown word such as "middle" and for a bare "mask" without its colon. "mask:"
// with nothing after the colon passes the parser for curves.
constexpr const char* kRegion = "region is subject, background, top, bottom, left, right, center or \"mask:<file>\"";
// A feather without any region brings this message too. It also wins over the unknown-kind
// message: type "nope" with region "top" is answered with this text, so the region test comes
// before the kind is looked up.
constexpr const char* kBasicRegion = "region works on craft steps; wrap this one with curves or levels instead";
// Shared by hsl and selective, which differ on a missing range: hsl without one is sound,
// selective without one is refused.
constexpr const char* kHue = "range is reds, yellows, greens, cyans, blues or magentas";
// Shared by texture and blend. Names must match in full: "burn" is refused although color-burn and
// linear-burn exist.
constexpr const char* kModes =
    "mode is one of normal, multiply, screen, overlay, soft-light, hard-light, darken, lighten, color-dodge, "
    "color-burn, difference, exclusion, linear-burn, linear-dodge";
// Lists the same twelve names in the same order as the Looks table, which the Tables test compares
// separately; adding or moving a preset changes both.
constexpr const char* kLooks =
    "name is one of film-warm, film-cool, matte, teal-orange, high-key, low-key, mono-silver, mono-warm, riso, faded, "
    "punchy, night";

// The prefix appears once per step, however many faults follow. When a step has several, the
// caller passes them in one string joined by newlines, in the order the parser reports them.
std::string Step1(std::string_view kind, std::string_view why) {
  return "fx: step 1 (" + std::string(kind) + "): " + std::string(why);
}

// Rows go from faults of the whole list to faults of one step. Range faults of a step add up, so
// exposure 4 with contrast -2 gives two lines, while some faults end the check early: a bad curve
// point hides exposure 9, and a bad sketch style hides a bad ink. Zero stands for an unset field,
// which is why posterize accepts levels 0 although its range is 2 to 16, and refuses 1, 17 and -3.
// Whole-number fields go by spelling, so 2.0 and 1e2 are refused.
TEST(Parse, EveryMessageOfTheRecipeLanguage) {
  // Fields that a kind does not read, or reads without a limit, get rows that expect success or no
  // mention: a heal feather of 9000, a mixer entry of 900, a shadow x of 1e300. Those rows guard
  // against a new range check being applied too widely.
  struct Case {
    const char* recipe;
    std::string want;  // "" = sound
  } cases[] = {
      // The whole recipe.
      {"[]", "fx: the recipe is empty"},
      {"null", "fx: the recipe is empty"},
      {"{}", "fx: the recipe is not a list of steps: json: cannot unmarshal object into the recipe of type list of steps"},
      {"[{\"type\":\"blur\",\"exposre\":1}]", "fx: the recipe is not a list of steps: json: unknown field \"exposre\""},
      {"[{\"type\":\"posterize\",\"levels\":2.5}]",
       "fx: the recipe is not a list of steps: json: cannot unmarshal number into field levels of type whole number"},
      {"[{\"type\":\"posterize\",\"levels\":2.0}]",
       "fx: the recipe is not a list of steps: json: cannot unmarshal number into field levels of type whole number"},
      {"[{\"type\":\"posterize\",\"levels\":1e2}]",
       "fx: the recipe is not a list of steps: json: cannot unmarshal number into field levels of type whole number"},
      {"[{\"type\":\"gradientmap\",\"stops\":[{\"pos\":0}]}]",
       "fx: the recipe is not a list of steps: a stop is [position, \"#colour\"]"},
      {"[{\"type\":\"gradientmap\",\"stops\":[[0]]}]", "fx: the recipe is not a list of steps: a stop is [position, \"#colour\"]"},
      {"[{\"type\":\"gradientmap\",\"stops\":[[0,\"#fff\",1]]}]",
       "fx: the recipe is not a list of steps: a stop is [position, \"#colour\"]"},
      {"[{\"type\":\"gradientmap\",\"stops\":[[\"0\",\"#fff\"]]}]",
       "fx: the recipe is not a list of steps: a stop's position is a number from 0 to 1"},
      {"[{\"type\":\"blur\"}] trailing words [1,2", ""},
      {"[{\"type\":\"blur\"}][{\"type\":\"nope\"}]", ""},
      {"[{\"type\":\"blur\"}", "fx: the recipe is not a list of steps: unexpected end of JSON input"},
      // One step.
      {"[{}]", Step1("", kUnknown)},
      {"[{\"type\":\"Grade\"}]", Step1("Grade", kUnknown)},
      {"[{\"type\":\"nope\",\"region\":\"top\"}]", Step1("nope", kBasicRegion)},
      {"[{\"type\":\"blur\",\"region\":\"top\"}]", Step1("blur", kBasicRegion)},
      {"[{\"type\":\"blur\",\"feather\":10}]", Step1("blur", kBasicRegion)},
      {"[{\"type\":\"grade\",\"exposure\":4,\"contrast\":-2}]",
       Step1("grade", "exposure must be between -3 and 3\ncontrast must be between -1 and 1")},
      {"[{\"type\":\"grade\",\"curve\":[[0.5,1.5]],\"exposure\":9}]", Step1("grade", "curve points must be in 0..1")},
      {"[{\"type\":\"bw\",\"contrast\":1.5}]", Step1("bw", "contrast must be between -1 and 1")},
      {"[{\"type\":\"duotone\",\"dark\":\"#000\"}]", Step1("duotone", "needs dark and light colours")},
      {"[{\"type\":\"duotone\",\"dark\":\"#000\",\"light\":\"#12\"}]",
       Step1("duotone", "light: \"#12\" is not a #rrggbb colour")},
      {"[{\"type\":\"posterize\",\"levels\":0}]", ""},
      {"[{\"type\":\"posterize\",\"levels\":2}]", ""},
      {"[{\"type\":\"posterize\",\"levels\":16}]", ""},
      {"[{\"type\":\"posterize\",\"levels\":1}]", Step1("posterize", "levels must be between 2 and 16")},
      {"[{\"type\":\"posterize\",\"levels\":17}]", Step1("posterize", "levels must be between 2 and 16")},
      {"[{\"type\":\"posterize\",\"levels\":-3}]", Step1("posterize", "levels must be between 2 and 16")},
      {"[{\"type\":\"grain\",\"amount\":1.5,\"seed\":-9}]", Step1("grain", "amount must be between 0 and 1")},
      {"[{\"type\":\"blur\",\"radius\":101}]", Step1("blur", "radius must be between 0 and 100")},
      {"[{\"type\":\"depthblur\",\"radius\":-1}]", Step1("depthblur", "radius must be between 0 and 100")},
      {"[{\"type\":\"sharpen\",\"amount\":6}]", Step1("sharpen", "amount must be between 0 and 5")},
      {"[{\"type\":\"vignette\",\"amount\":2}]", Step1("vignette", "amount must be between 0 and 1")},
      {"[{\"type\":\"sketch\",\"style\":\"crayon\",\"ink\":\"bad\"}]", Step1("sketch", "style is pencil or ink")},
      {"[{\"type\":\"sketch\",\"style\":\"ink\",\"ink\":\"bad\",\"paper\":\"worse\"}]",
       Step1("sketch", "ink: \"bad\" is not a #rrggbb colour")},
      {"[{\"type\":\"engrave\",\"ink\":\"\"}]", ""},
      {"[{\"type\":\"engrave\",\"spacing\":65,\"paper\":\"brand.paper\"}]",
       Step1("engrave",
             "spacing must be between 0 and 64\npaper: brand.paper was not resolved to a colour; use a brand role "
             "that exists in brand.json, or a hex")},
      {"[{\"type\":\"halftone\",\"cell\":65,\"angle\":1000}]", Step1("halftone", "cell must be between 0 and 64")},
      {"[{\"type\":\"sticker\",\"width\":121,\"color\":\"#ffffffff\"}]", Step1("sticker", "width must be between 0 and 120")},
      {"[{\"type\":\"shadow\",\"blur\":201,\"opacity\":2,\"x\":1e300,\"color\":\"#gg0000\"}]",
       Step1("shadow",
             "blur must be between 0 and 200\nopacity must be between 0 and 1\ncolor: \"#gg0000\" is not a #rrggbb "
             "colour")},
      {"[{\"type\":\"contact\",\"width\":3,\"opacity\":-1}]",
       Step1("contact", "width must be between 0 and 2\nopacity must be between 0 and 1")},
      // Craft kinds and regions.
      {"[{\"type\":\"curves\",\"region\":\"top\",\"feather\":40}]", ""},
      {"[{\"type\":\"curves\",\"region\":\"middle\",\"feather\":9000}]", Step1("curves", kRegion)},
      {"[{\"type\":\"vibrance\",\"feather\":500}]", Step1("vibrance", "feather must be between 0 and 400")},
      {"[{\"type\":\"curves\",\"region\":\"mask:\"}]", ""},
      {"[{\"type\":\"curves\",\"region\":\"mask\"}]", Step1("curves", kRegion)},
      {"[{\"type\":\"curves\",\"rgb\":[[0,2],[3,0]],\"g\":[[-1,0]]}]",
       Step1("curves", "rgb points must be in 0..1\ng points must be in 0..1")},
      {"[{\"type\":\"levels\",\"white\":0.2,\"black\":0.5}]", ""},
      {"[{\"type\":\"levels\",\"gamma\":11,\"outWhite\":2}]",
       Step1("levels", "gamma must be between 0 and 10\noutWhite must be between 0 and 1")},
      {"[{\"type\":\"shadows\",\"radius\":201}]", Step1("shadows", "radius must be between 0 and 200")},
      {"[{\"type\":\"hdr\",\"strength\":2,\"detail\":-1}]",
       Step1("hdr", "strength must be between 0 and 1\ndetail must be between 0 and 1")},
      {"[{\"type\":\"auto\",\"mode\":\"magic\"}]", Step1("auto", "mode is tone, contrast or color")},
      {"[{\"type\":\"hsl\"}]", ""},
      {"[{\"type\":\"hsl\",\"range\":\"Reds\",\"hue\":200}]", Step1("hsl", std::string(kHue) + "\nhue must be between -180 and 180")},
      {"[{\"type\":\"selective\"}]", Step1("selective", kHue)},
      {"[{\"type\":\"mixer\",\"matrix\":[1,2,3,4,5,6,7,8,900]}]", ""},
      {"[{\"type\":\"mixer\",\"matrix\":[1,2,3,4,5,6,7,8]}]", Step1("mixer", "matrix is 9 numbers: the red, green and blue rows")},
      {"[{\"type\":\"gradientmap\",\"stops\":[[3,\"#fff\"]]}]",
       Step1("gradientmap", "needs two stops or more\nstop position must be between 0 and 1")},
      {"[{\"type\":\"gradientmap\",\"stops\":[[0,\"#000\"],[1,\"nope\"]]}]",
       Step1("gradientmap", "stop: \"nope\" is not a #rrggbb colour")},
      {"[{\"type\":\"lut\",\"amount\":2}]",
       Step1("lut", "needs file: a .cube in brand/looks (for example \"brand/looks/film.cube\")\namount must be between 0 "
                    "and 1")},
      {"[{\"type\":\"look\"}]", Step1("look", kLooks)},
      {"[{\"type\":\"look\",\"name\":\"night\",\"amount\":0.5}]", ""},
      {"[{\"type\":\"photofilter\",\"color\":\"orange\",\"density\":2}]",
       Step1("photofilter", "color: \"orange\" is not a #rrggbb colour\ndensity must be between 0 and 1")},
      {"[{\"type\":\"match\"}]", Step1("match", "needs to: the photo whose colours to match")},
      {"[{\"type\":\"smartsharpen\",\"radius\":21,\"noise\":2}]",
       Step1("smartsharpen", "radius must be between 0 and 20\nnoise must be between 0 and 1")},
      {"[{\"type\":\"denoise\",\"strength\":-0.1}]", Step1("denoise", "strength must be between 0 and 1")},
      {"[{\"type\":\"clarity\",\"amount\":-1}]", ""},
      {"[{\"type\":\"clarity\",\"amount\":-1.5}]", Step1("clarity", "amount must be between -1 and 1")},
      {"[{\"type\":\"lensblur\",\"radius\":101}]", Step1("lensblur", "radius must be between 0 and 100")},
      {"[{\"type\":\"tiltshift\",\"feather\":500,\"angle\":91}]",
       Step1("tiltshift",
             "feather must be between 0 and 400\nangle must be between -90 and 90\nfeather must be between 0 and 400")},
      {"[{\"type\":\"motion\",\"distance\":301,\"angle\":-361}]",
       Step1("motion", "distance must be between 0 and 300\nangle must be between -360 and 360")},
      {"[{\"type\":\"radialblur\",\"kind\":\"twirl\",\"cx\":2}]",
       Step1("radialblur", "kind is spin or zoom\ncx must be between 0 and 1")},
      {"[{\"type\":\"oilpaint\",\"radius\":13}]", Step1("oilpaint", "radius must be between 0 and 12")},
      {"[{\"type\":\"displace\",\"x\":300}]",
       Step1("displace", "needs map: a texture file in the project\nx must be between -200 and 200")},
      {"[{\"type\":\"lighting\",\"kind\":\"laser\",\"intensity\":3,\"color\":\"#1234\"}]",
       Step1("lighting",
             "kind is spot, omni or directional\nintensity must be between 0 and 2\ncolor: \"#1234\" is not a #rrggbb "
             "colour")},
      {"[{\"type\":\"pixelate\",\"kind\":\"lego\",\"cell\":201}]",
       Step1("pixelate", "kind is mosaic or crystal\ncell must be between 0 and 200")},
      {"[{\"type\":\"texture\",\"mode\":\"burn\",\"opacity\":2}]",
       Step1("texture", std::string("needs file: a texture in the project (paper, riso, canvas)\n") + kModes +
                            "\nopacity must be between 0 and 1")},
      {"[{\"type\":\"subject\",\"region\":\"subject\"}]", ""},
      {"[{\"type\":\"stroke\",\"position\":\"around\",\"width\":201}]",
       Step1("stroke", "position is outside, inside or center\nwidth must be between 0 and 200")},
      {"[{\"type\":\"glow\",\"kind\":\"halo\",\"size\":201}]", Step1("glow", "kind is outer or inner\nsize must be between 0 and 200")},
      {"[{\"type\":\"innershadow\",\"x\":-9999,\"blur\":201}]", Step1("innershadow", "blur must be between 0 and 200")},
      {"[{\"type\":\"bevel\",\"depth\":2,\"angle\":400}]",
       Step1("bevel", "depth must be between 0 and 1\nangle must be between -360 and 360")},
      {"[{\"type\":\"blend\"}]", Step1("blend", "needs with: a colour (\"#ff6a3d\") or a file in the project")},
      {"[{\"type\":\"blend\",\"with\":\"#zzz\",\"mode\":\"add\"}]",
       Step1("blend", std::string("with: \"#zzz\" is not a #rrggbb colour\n") + kModes)},
      {"[{\"type\":\"blend\",\"with\":\"paper.jpg\"}]", ""},
      {"[{\"type\":\"mesh\",\"colors\":[\"#000\",\"#fff\",\"#f00\"]}]",
       Step1("mesh", "colors is 4 (corners) or 9 (a 3 x 3 grid) colours")},
      {"[{\"type\":\"mesh\",\"colors\":[\"#000\",\"#12\",\"#f00\",\"x\"]}]",
       Step1("mesh", "color: \"#12\" is not a #rrggbb colour\ncolor: \"x\" is not a #rrggbb colour")},
      {"[{\"type\":\"heal\",\"region\":\"top\"}]",
       Step1("heal", "needs spots: [[x, y, r], ...] in photo pixels\nheal repairs its spots; it takes no region")},
      {"[{\"type\":\"heal\",\"spots\":[[1,2,0],[3,4,500]]}]",
       Step1("heal", "a spot's radius is 1 to 400 px\na spot's radius is 1 to 400 px")},
      {"[{\"type\":\"heal\",\"spots\":[[1,2,3]],\"feather\":9000}]", ""},
      {"[{\"type\":\"fill\"}]", Step1("fill", "needs region: a painted mask (\"mask:<file>\"), subject or background")},
      {"[{\"type\":\"fill\",\"region\":\"top\",\"feather\":401}]",
       Step1("fill", "fill removes a painted mask (\"mask:<file>\"), the subject or the background\nfeather must be "
                     "between 0 and 400")},
      {"[{\"type\":\"fill\",\"region\":\"mask:team.m1.png\"}]", ""},
      {"[{\"type\":\"expand\"}]", Step1("expand", "needs a side to grow: left, top, right or bottom in px")},
      {"[{\"type\":\"expand\",\"left\":3000}]", Step1("expand", "left must be between 0 and 2048")},
      {"[{\"type\":\"expand\",\"top\":10,\"region\":\"subject\",\"feather\":-5}]",
       Step1("expand", "expand grows the whole photo; it takes no region")},
      {"[{\"type\":\"trace\",\"levels\":1}]", Step1("trace", "levels (the inks) must be between 2 and 16")},
      {"[{\"type\":\"trace\",\"levels\":0}]", ""},
      {"[{\"type\":\"trace\",\"smooth\":2,\"region\":\"top\"}]",
       Step1("trace", "smooth must be between 0 and 1\ntrace draws the whole photo; it takes no region")},
  };
  // EXPECT rather than ASSERT lets the remaining rows run after a mismatch, and the streamed
  // recipe tells which row failed, since the line number is the same for all of them.
  for (const Case& c : cases) EXPECT_EQ(ParseError(c.recipe), c.want) << c.recipe;
}

// The limit is inclusive, so the test stands on both sides of it: twelve steps pass and thirteen
// fail.
TEST(Parse, StepCountIsTestedBeforeAnyStep) {
  // Holds the list without its closing bracket until both strings are built, so the longer one can
  // start from the shorter.
  std::string twelve = "[", thirteen;
  // The first round adds no comma, giving [{..},{..} and so on. The std::string around the comma
  // is needed because two character pointers cannot be added.
  for (int i = 0; i < 12; i++) twelve += std::string(i ? "," : "") + "{\"type\":\"blur\"}";
  // Has to run before the bracket is added to the shorter list. The thirteenth step has an unknown
  // kind on purpose: if steps were checked first, the error would be about that kind and not about
  // the count.
  thirteen = twelve + ",{\"type\":\"nope\"}]";
  twelve += "]";
  EXPECT_EQ(ParseError(twelve), "");
  EXPECT_EQ(ParseError(thirteen), "fx: at most 12 steps; a few strong treatments beat many weak ones");
  // The step number counts from 1 and the kind is printed as written.
  EXPECT_EQ(ParseError("[{\"type\":\"blur\"},{\"type\":\"blur\",\"radius\":500}]"),
            "fx: step 2 (blur): radius must be between 0 and 100");
}

// Shows how loosely the reader takes shape and key case: short tuples are padded with zeros, extra
// entries are dropped, and null leaves a default. Range checks still run, so the values are picked
// to pass them, and the spots sit on a grade step, which does not check them.
TEST(Parse, ReadsStepsAsWritten) {
  auto steps = Parse(R"([{"Exposure":1,"TYPE":"grade","curve":[[0.5],[0.5,0.6,0.7],null],"contrast":null},
                         {"type":"gradientmap","stops":[[0,"#000"],[1,null],[null,"#fff"]]},
                         {"type":"grade","spots":[[1,2],[1,2,3,4]]},
                         {"type":"grain","seed":-9223372036854775808}])");
  // Fatal, because everything below dereferences the result.
  ASSERT_TRUE(steps) << steps.error().Text();
  // Fatal as well, since the lines below index steps 0 to 3.
  ASSERT_EQ(steps->size(), 4u);
  // Refers into the parsed list, so it is valid while steps lives and is not reassigned.
  const Step& grade = (*steps)[0];
  EXPECT_EQ(grade.type, "grade");
  EXPECT_EQ(grade.exposure, 1);
  // [0.5] lacks its second number and becomes (0.5, 0), [0.5,0.6,0.7] loses its third and becomes
  // (0.5, 0.6), and null becomes (0, 0).
  EXPECT_EQ(grade.curve, (std::vector<Point>{{0.5, 0}, {0.5, 0.6}, {0, 0}}));
  // A null colour turns into an empty string and a null position into 0. The empty colour gets
  // through the step check, unlike a wrong one such as "nope", so code that uses stops can meet
  // it.
  EXPECT_EQ((*steps)[1].stops, (std::vector<Stop>{{0, "#000"}, {1, ""}, {0, "#fff"}}));
  // A spot of two numbers gets radius 0 and a fourth number is dropped. On a heal step that radius
  // would be refused, as it has to be 1 to 400.
  EXPECT_EQ((*steps)[2].spots, (std::vector<Spot>{{1, 2, 0}, {1, 2, 3}}));
  // The lowest 64-bit value has to survive exactly, which a detour through double arithmetic would
  // not ensure for large seeds in general. The positive number of the same size is one too large
  // and is refused further down.
  EXPECT_EQ((*steps)[3].seed, INT64_MIN);

  // A repeated key takes the later value; a key that differs only in case is
  // the same field.
  auto twice = Parse(R"([{"type":"blur","radius":3,"Radius":5}])");
  ASSERT_TRUE(twice);
  EXPECT_EQ(twice->front().radius, 5);
  // A whole-number field refuses a number that does not fit it.
  EXPECT_NE(ParseError(R"([{"type":"grain","seed":9223372036854775808}])"), "");
  // Wrong types name the field.
  EXPECT_EQ(ParseError(R"([{"type":"sketch","mask":1}])"),
            "fx: the recipe is not a list of steps: json: cannot unmarshal number into field mask of type bool");
  // A quoted number is not converted; the type in the JSON has to match the field.
  EXPECT_EQ(ParseError(R"([{"type":"blur","radius":"8"}])"),
            "fx: the recipe is not a list of steps: json: cannot unmarshal string into field radius of type number");
  EXPECT_EQ(ParseError(R"(["blur"])"),
            "fx: the recipe is not a list of steps: json: cannot unmarshal string into a step of type object");
}

// Three digits are doubled one by one, so #abc is aa, bb, cc. Eight digits are accepted with the
// last two dropped, yet those two must still be hex: #ff6a3dzz fails. A sign is refused, which a
// general number parser might let through in #+12345. Text that starts with "brand." gets its own
// message, even with no role after the dot, and odd bytes are escaped in the quoted text.
TEST(ParseColor, AcceptsHexOnly) {
  struct Case {
    const char* text;
    // Left empty and not compared in rows that expect an error.
    image::Color want;
    // Null marks a row that must succeed.
    const char* error;
  } cases[] = {
      {"#abc", {0xaa, 0xbb, 0xcc, 255}, nullptr},
      {"#AABBCC", {0xaa, 0xbb, 0xcc, 255}, nullptr},
      {"#ff6a3dcc", {0xff, 0x6a, 0x3d, 255}, nullptr},  // a brand colour's alpha is ignored
      {"abc", {}, "\"abc\" is not a #rrggbb colour"},
      {"aabbcc", {}, "\"aabbcc\" is not a #rrggbb colour"},
      {"#abcd", {}, "\"#abcd\" is not a #rrggbb colour"},
      {"#ggg000", {}, "\"#ggg000\" is not a #rrggbb colour"},
      {"#ff6a3dzz", {}, "\"#ff6a3dzz\" is not a #rrggbb colour"},
      {"#+12345", {}, "\"#+12345\" is not a #rrggbb colour"},
      {"#\t\xff", {}, "\"#\\t\\xff\" is not a #rrggbb colour"},
      {"brand.accent", {}, "brand.accent was not resolved to a colour; use a brand role that exists in brand.json, or a hex"},
      {"brand.", {}, "brand. was not resolved to a colour; use a brand role that exists in brand.json, or a hex"},
  };
  for (const Case& c : cases) {
    auto got = ParseColor(c.text);
    if (c.error) {
      // Fatal, since error() is read next and has a meaning only on failure. It ends the whole
      // test, so later rows do not run.
      ASSERT_FALSE(got) << c.text;
      EXPECT_EQ(got.error().Text(), c.error);
    } else {
      // Guards the dereference below in the same way.
      ASSERT_TRUE(got) << c.text;
      EXPECT_EQ(*got, c.want) << c.text;
    }
  }
}

// Uses EXPECT because the fatal ASSERT macros need a function that returns void. A recipe that
// fails to parse therefore gives an empty string, and the caller's comparison fails as well.
std::string CanonicalOf(std::string_view json) {
  auto steps = Parse(json);
  EXPECT_TRUE(steps) << json;
  return steps ? Canonical(*steps) : "";
}

// Two recipes that read into the same steps must give the same bytes, so that the text can stand
// for the recipe. Fields come out in a fixed order with type first, and those at their default are
// left out.
TEST(Canonical, OneFormPerRecipe) {
  const std::string want = R"([{"type":"grade","exposure":0.5,"curve":[[0,0.1],[1,1]]},{"type":"blur","radius":10}])";
  // Key order, key case, explicit zeros, white space and trailing text do
  // not change the form.
  EXPECT_EQ(CanonicalOf(R"([{"curve":[[0,0.1],[1,1]],"Exposure":0.5,"type":"grade","contrast":0,"mask":false,
                            "rgb":[],"ink":""}, {"radius":10.0,"type":"blur"}] and more)"),
            want);
  // The canonical text is itself a valid recipe and maps to itself, so applying the function twice
  // changes nothing.
  EXPECT_EQ(CanonicalOf(want), want);

  struct Case {
    const char* recipe;
    const char* want;
  } cases[] = {
      // Numbers in their shortest round-trip form, exponents only below 1e-6
      // and from 1e21.
      {R"([{"type":"curves","amount":1e-7,"x":1e21,"y":123456789,"opacity":-0.5,"size":1e20}])",
       R"([{"type":"curves","amount":1e-7,"x":1e+21,"y":123456789,"opacity":-0.5,"size":100000000000000000000}])"},
      {R"([{"type":"gradientmap","stops":[[0.25,"#000"],[1,"#fff"]]}])",
       R"([{"type":"gradientmap","stops":[[0.25,"#000"],[1,"#fff"]]}])"},
      {R"([{"type":"heal","spots":[[1,2,3.5]],"seed":-7,"levels":3}])",
       R"([{"type":"heal","levels":3,"seed":-7,"spots":[[1,2,3.5]]}])"},
      // A field the kind does not read is still part of the form.
      {R"([{"type":"curves","amount":50}])", R"([{"type":"curves","amount":50}])"},
      {R"([{"type":"blend","with":"a<b>&c.png","mono":true}])",
       R"([{"type":"blend","mono":true,"with":"a\u003cb\u003e\u0026c.png"}])"},
  };
  for (const Case& c : cases) EXPECT_EQ(CanonicalOf(c.recipe), c.want) << c.recipe;
}

// Ties the tables to the parser: presets must pass the same step check as user recipes, and their
// names must be the ones the look message offers.
TEST(Tables, LooksAndHueRanges) {
  std::vector<std::string_view> names;
  for (const Look& l : Looks()) {
    // Collected in table order, since the comparison after the loop is sensitive to order as well
    // as to content.
    names.push_back(l.name);
    // Every preset is itself a sound recipe.
    for (const Step& s : l.steps) EXPECT_TRUE(s.check()) << l.name << " " << s.type;
    // Two steps at least, which is also what makes reading the second step of a preset below
    // possible.
    EXPECT_GE(l.steps.size(), 2u);
  }
  EXPECT_EQ(names, (std::vector<std::string_view>{"film-warm", "film-cool", "matte", "teal-orange", "high-key",
                                                  "low-key", "mono-silver", "mono-warm", "riso", "faded", "punchy",
                                                  "night"}));
  // Fatal, because a missing name gives a null pointer and the next line follows it.
  ASSERT_NE(FindLook("night"), nullptr);
  EXPECT_EQ(FindLook("night")->at(1).temperature, -0.35);
  // Comparing the canonical text fixes every number of the preset at once. Here red rises slightly
  // at the middle, 0.5 to 0.53, while blue is lifted at black to 0.12 and lowered at white to
  // 0.86, so dark areas turn bluer and bright ones warmer.
  EXPECT_EQ(Canonical(*FindLook("teal-orange")),
            R"([{"type":"curves","r":[[0,0],[0.5,0.53],[1,1]],"b":[[0,0.12],[0.5,0.5],[1,0.86]]},)"
            R"({"type":"vibrance","vibrance":0.25}])");
  // The grain seed is part of the preset, so changing it changes the preset's form just as a new
  // amount would.
  EXPECT_EQ(Canonical(*FindLook("riso")),
            R"([{"type":"posterize","levels":5},{"type":"grain","amount":0.12,"seed":5},)"
            R"({"type":"grade","saturation":0.15}])");
  // Preset names are matched by exact case, unlike the keys of a recipe.
  EXPECT_EQ(FindLook("Night"), nullptr);
  // The lookup returns a pointer to the range's hue in degrees, with null for an unknown name.
  EXPECT_EQ(*FindHueRange("magentas"), 300);
  // The reason an hsl step with range "Reds" is refused in the message table above.
  EXPECT_EQ(FindHueRange("Reds"), nullptr);
  // Together with the 37 craft kinds this makes the 52 names in the unknown-kind message.
  EXPECT_EQ(BasicKinds().size(), 15u);
  EXPECT_EQ(CraftKinds().size(), 37u);
}

// The factor 0.5 halves these values exactly in binary, so the results can be compared with
// EXPECT_EQ and need no tolerance.
TEST(Steps, ScaledMultipliesPixelLengthsOnly) {
  // Fields a kind does not read are scaled all the same (the form is one
  // record), so one step can show them all.
  Step sticker;
  sticker.type = "sticker";
  // All of these are pixel lengths and get halved. The negative y shows that an offset keeps its
  // sign: -8 becomes -4.
  sticker.width = 10, sticker.radius = 4, sticker.x = 8, sticker.y = -8, sticker.feather = 20;
  // Opacity and angle have to come through unchanged. In the spot, position and radius are all
  // lengths: (100, 50) becomes (50, 25), and 1.5 would become 0.75 but is held at 1.
  sticker.opacity = 0.5, sticker.angle = 30, sticker.spots = {{100, 50, 1.5}};
  Step contact;
  contact.type = "contact";
  // For contact the width has a range of 0 to 2 and is a share, so the same field that is scaled
  // for a sticker must be left alone here.
  contact.width = 0.8;
  // One step sets its radius and the other leaves it at 0, to tell a small value from an unset
  // one. Halving 1 gives 0.5, which is raised to 1, whereas raising 0 to 1 would turn the default
  // into a chosen radius.
  Step oil, oil_default;
  oil.type = oil_default.type = "oilpaint";
  oil.radius = 1;
  // Copies the steps, so their fields have to be set before this line. The order here gives the
  // indices 0 to 3 used below.
  std::vector<Step> steps = {sticker, contact, oil, oil_default};
  std::vector<Step> got;
  for (const Step& s : steps) got.push_back(s.scaled(0.5));
  EXPECT_EQ(got[0].width, 5);
  EXPECT_EQ(got[0].radius, 2);
  EXPECT_EQ(got[0].x, 4);
  EXPECT_EQ(got[0].y, -4);
  EXPECT_EQ(got[0].feather, 10);
  EXPECT_EQ(got[0].opacity, 0.5);
  EXPECT_EQ(got[0].angle, 30);
  EXPECT_EQ(got[0].spots, (std::vector<Spot>{{50, 25, 1}}));  // a spot keeps a radius of at least 1
  EXPECT_EQ(got[1].width, 0.8);                                // a fraction, not pixels
  EXPECT_EQ(got[2].radius, 1);                                 // a set oil-paint radius stays at least 1
  EXPECT_EQ(got[3].radius, 0);                                 // a default stays a default
}

// Wanting and needing a mask are separate questions. Some kinds need it by themselves, such as
// depthblur, lensblur and subject; others through a region of subject or background. A sketch with
// mask set wants one but can do without. A "mask:" region names a file of its own and asks for
// neither.
TEST(Steps, MaskAndFiles) {
  struct Case {
    const char* recipe;
    bool wants, needs;
    // Files are expected in the order of first use and once each: t.jpg serves both texture and
    // displace but is listed once. Within a step the file comes before the region's mask, whose
    // "mask:" prefix is removed. A blend colour such as #fff is no file, and the file on the grade
    // step is left out because that kind does not read it.
    std::vector<std::string> files;
  } cases[] = {
      {R"([{"type":"blur"}])", false, false, {}},
      {R"([{"type":"depthblur"}])", true, true, {}},
      {R"([{"type":"lensblur"}])", true, true, {}},
      {R"([{"type":"subject"}])", true, true, {}},
      {R"([{"type":"curves","region":"background"}])", true, true, {}},
      {R"([{"type":"fill","region":"subject"}])", true, true, {}},
      {R"([{"type":"sketch","mask":true}])", true, false, {}},
      {R"([{"type":"sketch"}])", false, false, {}},
      {R"([{"type":"texture","file":"t.jpg","region":"mask:m.png"},{"type":"lut","file":"a.cube"},
          {"type":"match","to":"ref.jpg"},{"type":"displace","map":"t.jpg"},{"type":"blend","with":"#fff"},
          {"type":"blend","with":"b.png"},{"type":"fill","region":"mask:hole.png"},{"type":"grade","file":"x"}])",
       false,
       false,
       {"t.jpg", "m.png", "a.cube", "ref.jpg", "b.png", "hole.png"}},
  };
  for (const Case& c : cases) {
    auto steps = Parse(c.recipe);
    // Fatal, as the three queries below dereference the list; the parser's own message is printed
    // to show why a row was refused.
    ASSERT_TRUE(steps) << c.recipe << ": " << steps.error().Text();
    EXPECT_EQ(WantsMask(*steps), c.wants) << c.recipe;
    EXPECT_EQ(NeedsMask(*steps), c.needs) << c.recipe;
    EXPECT_EQ(FilesRead(*steps), c.files) << c.recipe;
  }
}

}  // namespace
}  // namespace fx
