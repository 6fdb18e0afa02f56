/*
 * Runs the value rules over tables of small JSON documents and compares either the whole document
 * after an accepted edit or the whole message of a refusal. Most rows sit on a limit or just past
 * it, so a limit that shifts or a comparison that turns strict shows up as a failure. The table
 * loops build a new document for each row, so rows do not depend on each other. The last test
 * builds its values in C++ instead, because JSON text has no way to write NaN or infinity.
 */
#include "lumarel/edit_internal.h"

#include <cmath>
#include <limits>
#include <string>

#include <gtest/gtest.h>

#include "lumarel/store_testing.h"

namespace lumarel {
namespace {

using base::Json;

using testing::J;

// Empty text stands for acceptance, so one comparison covers both outcomes.
std::string errText(const base::Result<void>& r) { return r ? "" : r.error().Text(); }

// Spelled out rather than taken from ErrBadEdit, so that a change to the wording fails here.
constexpr const char* kBad = "that edit cannot be applied: ";

// Accepted layer patches: the layer after the patch, pins included.
TEST(PatchLayer, AcceptedPatchesAndPins) {
  // The rows give the layer before, the patch and the full layer after, so an unwanted pin or a
  // lost field fails as well. In the row where null deletes, opacity, name and shadow all go, but
  // only opacity and shadow are pinned. In the row with "frame":5, the number is replaced by a new
  // object instead of being merged into.
  struct Case {
    const char* name;
    const char* layer;
    const char* patch;
    const char* want;
  } cases[] = {
      {"opacity pins", R"({"id":"a"})", R"({"opacity":0.5})", R"({"id":"a","opacity":0.5,"pins":["opacity"]})"},
      {"pin not repeated", R"({"id":"a","opacity":0.2,"pins":["opacity"]})", R"({"opacity":0.5})",
       R"({"id":"a","opacity":0.5,"pins":["opacity"]})"},
      {"props merge, null deletes, both pinned sorted", R"({"id":"a","props":{"src":"a.png","size":3}})",
       R"({"props":{"text":"Hi","src":null}})",
       R"({"id":"a","props":{"size":3,"text":"Hi"},"pins":["props.src","props.text"]})"},
      {"name adds no pin", R"({"id":"a"})", R"({"name":"Title"})", R"({"id":"a","name":"Title"})"},
      {"existing order kept without new pin", R"({"id":"a","pins":["z","b"]})", R"({"name":"n","hidden":true})",
       R"({"id":"a","name":"n","hidden":true,"pins":["z","b"]})"},
      {"new pin sorts the whole list", R"({"id":"a","pins":["z","b"]})", R"({"blend":"multiply"})",
       R"({"id":"a","blend":"multiply","pins":["b","blend","z"]})"},
      {"non-text pins dropped", R"({"id":"a","pins":["z",3,null]})", R"({"locked":false})",
       R"({"id":"a","locked":false,"pins":["z"]})"},
      {"frame merge; unknown member deleted by null", R"({"id":"a","frame":{"x":1,"y":2,"old":7}})",
       R"({"frame":{"x":10,"old":null}})", R"({"id":"a","frame":{"x":10,"y":2},"pins":["frame"]})"},
      {"frame created when missing", R"({"id":"a","frame":5})", R"({"frame":{"w":5,"flipX":true,"rotate":-360}})",
       R"({"id":"a","frame":{"w":5,"flipX":true,"rotate":-360},"pins":["frame"]})"},
      {"null deletes and still pins", R"({"id":"a","opacity":1,"name":"n","shadow":{"x":1}})",
       R"({"opacity":null,"name":null,"shadow":null})", R"({"id":"a","pins":["opacity","shadow"]})"},
      {"shadow replaced whole at its bounds", R"({"id":"a","shadow":{"x":1,"color":"#fff"}})",
       R"({"shadow":{"x":-1000,"y":1000,"blur":0,"opacity":1,"color":"0123456789012345678901234567890123456789012345678901234567890123"}})",
       R"({"id":"a","shadow":{"x":-1000,"y":1000,"blur":0,"opacity":1,"color":"0123456789012345678901234567890123456789012345678901234567890123"},"pins":["shadow"]})"},
      {"partial shadow", R"({"id":"a"})", R"({"shadow":{"x":0,"y":8}})",
       R"({"id":"a","shadow":{"x":0,"y":8},"pins":["shadow"]})"},
      {"blur bounds", R"({"id":"a"})", R"({"blur":200})", R"({"id":"a","blur":200,"pins":["blur"]})"},
      {"opacity bounds", R"({"id":"a"})", R"({"opacity":0})", R"({"id":"a","opacity":0,"pins":["opacity"]})"},
      {"patch that is not an object changes nothing", R"({"id":"a"})", "null", R"({"id":"a"})"},
  };
  for (const auto& c : cases) {
    Json layer = J(c.layer);
    auto r = patchLayer(layer, J(c.patch));
    // Stops at the first refused row, because comparing a layer that was only partly patched would
    // tell nothing. The message is built only on failure, which is when r holds an error to read.
    ASSERT_TRUE(r) << c.name << ": " << r.error().Text();
    // Compares values, not text: the order of keys does not count, but the order inside a list
    // does, so this also checks how pins are sorted.
    EXPECT_EQ(layer, J(c.want)) << c.name << ": got " << layer.dump();
  }
}

// Each row breaks one rule. Some pairs differ only in the kind of value, to fix which message
// wins: an unknown frame member "depth" gives "frame has no depth" for 3 but "depth must be a
// number" for "3". Null rows cover the places where null does not mean delete: inside a shadow,
// for frame and props as a whole, and for keys that cannot be edited.
TEST(PatchLayer, Refusals) {
  // One byte over the 64 a shadow color may take; the accepted table has one of exactly 64.
  const std::string long_color(65, 'c');
  // Held as std::string because one patch is put together at run time around long_color.
  struct Case {
    std::string patch;
    std::string want;  // after "that edit cannot be applied: "
  } cases[] = {
      {R"({"name":5})", "name must be text"},
      {R"({"blend":true})", "blend must be text"},
      {R"({"hidden":"yes"})", "hidden must be true or false"},
      {R"({"locked":1})", "locked must be true or false"},
      {R"({"opacity":1.01})", "opacity is from 0 to 1"},
      {R"({"opacity":-0.01})", "opacity is from 0 to 1"},
      {R"({"opacity":"1"})", "opacity is from 0 to 1"},
      {R"({"blur":200.5})", "blur is from 0 to 200"},
      {R"({"blur":-1})", "blur is from 0 to 200"},
      {R"({"blur":[]})", "blur is from 0 to 200"},
      {R"({"shadow":5})", "a shadow is {x, y, blur, color, opacity}"},
      {R"({"shadow":{"x":0,"spread":1}})", "a shadow has no spread"},
      {R"({"shadow":{"spread":null}})", "a shadow has no spread"},
      {R"({"shadow":{"x":1001}})", "shadow x is out of range"},
      {R"({"shadow":{"y":-1000.5}})", "shadow y is out of range"},
      {R"({"shadow":{"blur":"4"}})", "shadow blur is out of range"},
      {R"({"shadow":{"x":null}})", "shadow x is out of range"},
      {R"({"shadow":{"opacity":1.5}})", "shadow opacity is out of range"},
      {R"({"shadow":{"opacity":-0.1}})", "shadow opacity is out of range"},
      {R"({"shadow":{"color":5}})", "shadow color must be text"},
      {R"({"shadow":{"color":null}})", "shadow color must be text"},
      {R"({"shadow":{"color":")" + long_color + R"("}})", "shadow color must be text"},
      {R"({"frame":null})", "frame must be an object"},
      {R"({"frame":[1]})", "frame must be an object"},
      {R"({"props":null})", "props must be an object"},
      {R"({"props":"x"})", "props must be an object"},
      {R"({"clip":"circle"})", "clip cannot be edited by hand"},
      {R"({"id":"other"})", "id cannot be edited by hand"},
      {R"({"children":null})", "children cannot be edited by hand"},
      {R"({"frame":{"x":"1"}})", "x must be a number"},
      {R"({"frame":{"dy":true}})", "dy must be a number"},
      {R"({"frame":{"w":0}})", "w must be above 0"},
      {R"({"frame":{"h":-1}})", "h must be above 0"},
      {R"({"frame":{"w":"wide"}})", "w must be a number"},
      {R"({"frame":{"rotate":360.5}})", "rotate is from -360 to 360"},
      {R"({"frame":{"rotate":-361}})", "rotate is from -360 to 360"},
      {R"({"frame":{"rotate":"90"}})", "rotate must be a number"},
      {R"({"frame":{"flipX":1}})", "flipX must be true or false"},
      {R"({"frame":{"flipY":"true"}})", "flipY must be true or false"},
      {R"({"frame":{"depth":3}})", "frame has no depth"},
      {R"({"frame":{"depth":"3"}})", "depth must be a number"},
  };
  for (const auto& c : cases) {
    // The layer already has a frame, so the frame rows are refused while merging into an existing
    // object.
    Json layer = J(R"({"id":"a","frame":{"x":1}})");
    auto r = patchLayer(layer, J(c.patch));
    EXPECT_EQ(errText(r), kBad + c.want) << c.patch;
    // A row accepted by mistake has already failed the comparison above; reading its error would
    // not be valid, hence the guard.
    if (!r) {
      EXPECT_TRUE(base::Is(r.error(), ErrBadEdit)) << c.patch;
    }
  }
}

// Values with a limit are given at it or close to it. The offset dx has no limit beyond being
// finite, so -1e308 passes, while w must be above 0, so 0.001 stands in for its lower end.
TEST(PatchPart, AcceptedValuesAtTheirBounds) {
  // The longest id accepted; the refusals below use 121.
  const std::string id120(120, 'p');
  const std::string text5000(5000, 't');
  struct Case {
    // The value is JSON text, so strings bring their own quotes. The limits count what is between
    // them: the longest text is 5000 bytes although its JSON form has 5002.
    std::string key;
    std::string value;
  } cases[] = {
      {"dx", "-1e308"}, {"dy", "0.5"},      {"w", "0.001"},         {"h", "4000"},
      {"rotate", "360"}, {"flipX", "false"}, {"flipY", "true"},     {"z", "1000"},
      {"z", "-1000"},   {"size", "2000"},   {"size", "0.1"},        {"weight", "100"},
      {"weight", "1000"}, {"opacity", "1"}, {"opacity", "0"},       {"text", "\"" + text5000 + "\""},
      {"color", "\"" + std::string(64, 'c') + "\""},                {"bg", "\"brand.paper\""},
      {"font", "\"" + std::string(80, 'f') + "\""},                 {"align", "\"justify\""},
      {"align", "\"center\""}, {"blur", "0"}, {"shadow", R"({"x":3,"color":"#000"})"},
      {"hidden", "true"}, {"fx", "[1,2,3,4,5,6,7,8,9,10,11,12]"},    {"fx", "[]"},
  };
  for (const auto& c : cases) {
    // There is no "parts" yet, so each row also covers creating it and the override inside it.
    Json scene = J(R"({"layers":[]})");
    Json value = J(c.value);
    // The inner pair with a text key makes this an object with a single member.
    auto r = patchPart(scene, id120, Json{{c.key, value}});
    // The value is cut to 40 bytes so that a failure on the 5000 byte text stays readable.
    ASSERT_TRUE(r) << c.key << "=" << c.value.substr(0, 40) << ": " << r.error().Text();
    // The override must hold the value exactly as sent, with no rounding or clamping at the
    // limits.
    EXPECT_EQ(scene["parts"][id120][c.key], value) << c.key;
  }
}

// The two id rows carry a valid patch, so it can only be the id that is refused. The row with "x"
// shows that a part does not take a layer's frame keys, and the one with "frame":null that an
// unknown key is refused even when it asks for a deletion.
TEST(PatchPart, Refusals) {
  std::string euro2000;
  // Tells a count of bytes from a count of letters: 2000 letters would fit into 5000, but 6000
  // bytes do not.
  for (int i = 0; i < 2000; ++i) euro2000 += "\xE2\x82\xAC";  // 2000 letters, 6000 bytes
  struct Case {
    std::string id;
    std::string patch;
    std::string want;
  } cases[] = {
      {"", R"({"z":1})", "a part needs its id"},
      {std::string(121, 'p'), R"({"z":1})", "a part needs its id"},
      {"p", R"({"z":2.5})", "a part's z is out of range"},
      {"p", R"({"z":-1001})", "a part's z is out of range"},
      {"p", R"({"z":"1"})", "a part's z is out of range"},
      {"p", R"({"size":0})", "a part's size is out of range"},
      {"p", R"({"size":2000.5})", "a part's size is out of range"},
      {"p", R"({"weight":99})", "a part's weight is out of range"},
      {"p", R"({"weight":1001})", "a part's weight is out of range"},
      {"p", R"({"opacity":1.01})", "a part's opacity is out of range"},
      {"p", R"({"text":")" + std::string(5001, 't') + R"("})", "a part's text must be text up to 5000 characters"},
      {"p", R"({"text":")" + euro2000 + R"("})", "a part's text must be text up to 5000 characters"},
      {"p", R"({"text":5})", "a part's text must be text up to 5000 characters"},
      {"p", R"({"color":")" + std::string(65, 'c') + R"("})", "a part's color must be text up to 64 characters"},
      {"p", R"({"bg":true})", "a part's bg must be text up to 64 characters"},
      {"p", R"({"font":")" + std::string(81, 'f') + R"("})", "a part's font must be text up to 80 characters"},
      {"p", R"({"align":"middle"})", "align is left, center, right or justify"},
      {"p", R"({"align":"justified"})", "a part's align must be text up to 8 characters"},
      {"p", R"({"align":1})", "a part's align must be text up to 8 characters"},
      {"p", R"({"hidden":"no"})", "hidden must be true or false"},
      {"p", R"({"fx":[1,2,3,4,5,6,7,8,9,10,11,12,13]})", "a part's fx is a list of up to 12 photo steps"},
      {"p", R"({"fx":{"step":1}})", "a part's fx is a list of up to 12 photo steps"},
      {"p", R"({"blur":201})", "blur is from 0 to 200"},
      {"p", R"({"shadow":{"q":1}})", "a shadow has no q"},
      {"p", R"({"shadow":[]})", "a shadow is {x, y, blur, color, opacity}"},
      {"p", R"({"dx":"1"})", "dx must be a number"},
      {"p", R"({"w":0})", "w must be above 0"},
      {"p", R"({"rotate":400})", "rotate is from -360 to 360"},
      {"p", R"({"flipY":"t"})", "flipY must be true or false"},
      {"p", R"({"x":1})", "a part's x cannot be edited"},
      {"p", R"({"frame":null})", "a part's frame cannot be edited"},
  };
  for (const auto& c : cases) {
    // The override "p" exists already, so these refusals are not caused by a missing part.
    Json scene = J(R"({"parts":{"p":{"z":1}}})");
    auto r = patchPart(scene, c.id, J(c.patch));
    // Cutting the patch to 60 bytes keeps the long text rows from filling the output.
    EXPECT_EQ(errText(r), kBad + c.want) << c.patch.substr(0, 60);
  }
}

// Follows the clean-up after a patch. An empty patch on a new id first creates "parts" and the
// override, finds both empty and removes them, so {"v":1} comes out unchanged. When another
// override still has keys, "parts" stays. The first row also deletes "fx", which was never set, to
// show that this is accepted.
TEST(PatchPart, NullDeletesAndEmptyOverridesGo) {
  struct Case {
    const char* name;
    const char* scene;
    const char* id;
    const char* patch;
    const char* want;
  } cases[] = {
      {"null deletes one key", R"({"parts":{"p":{"z":3,"text":"a"}}})", "p", R"({"z":null,"fx":null})",
       R"({"parts":{"p":{"text":"a"}}})"},
      {"last key of last override removes parts", R"({"v":1,"parts":{"p":{"z":3}}})", "p", R"({"z":null})",
       R"({"v":1})"},
      {"last key of one override keeps the others", R"({"parts":{"p":{"z":3},"q":{"z":1}}})", "p", R"({"z":null})",
       R"({"parts":{"q":{"z":1}}})"},
      {"empty patch on a new id adds nothing", R"({"v":1})", "new", "{}", R"({"v":1})"},
      {"empty patch keeps other overrides", R"({"parts":{"a":{"z":1}}})", "b", "{}", R"({"parts":{"a":{"z":1}}})"},
      {"parts that is not an object starts afresh", R"({"parts":[1]})", "p", R"({"hidden":true})",
       R"({"parts":{"p":{"hidden":true}}})"},
      {"merge into an existing override", R"({"parts":{"p":{"z":3}}})", "p", R"({"dx":-4,"text":"Hi"})",
       R"({"parts":{"p":{"z":3,"dx":-4,"text":"Hi"}}})"},
  };
  for (const auto& c : cases) {
    Json scene = J(c.scene);
    auto r = patchPart(scene, c.id, J(c.patch));
    ASSERT_TRUE(r) << c.name << ": " << r.error().Text();
    // Comparing the whole scene also catches an empty object left behind, which a look at single
    // keys would miss.
    EXPECT_EQ(scene, J(c.want)) << c.name << ": got " << scene.dump();
  }
}

TEST(GuidesValue, AxesAreShortListsOfNumbers) {
  // Gives n numbers, 0, 1.5, 3 and so on, so whole and fractional positions are both covered.
  auto numbers = [](int n) {
    Json a = Json::array();
    for (int i = 0; i < n; ++i) a.push_back(i * 1.5);
    return a;
  };
  // The guides are held as built values because the long lists come from the helper above. An
  // empty want means the row must be accepted.
  struct Case {
    const char* name;
    Json guides;
    std::string want;
  } cases[] = {
      {"64 on each axis", Json{{"x", numbers(64)}, {"y", numbers(64)}}, ""},
      {"absent and null axes", Json{{"y", nullptr}}, ""},
      {"not an object", Json(), ""},
      {"65 members", Json{{"y", numbers(65)}}, "guides are up to 64 numbers on each axis"},
      {"not a list", Json{{"x", 5}}, "guides are up to 64 numbers on each axis"},
      {"text member", Json{{"x", Json::array({1, "2"})}}, "a guide must be a number"},
      {"null member", Json{{"x", Json::array({nullptr})}}, "a guide must be a number"},
  };
  for (const auto& c : cases) {
    // The prefix is added only for refusals; an accepted row must compare equal to the empty text
    // that errText gives.
    std::string want = c.want.empty() ? "" : kBad + c.want;
    EXPECT_EQ(errText(guidesValue(c.guides)), want) << c.name;
  }
}

// Values built directly (not from JSON text) can be NaN or infinite; every
// rule that asks for a number refuses them instead of storing them.
TEST(EditRules, NonFiniteValuesAreRefused) {
  const double nan = std::numeric_limits<double>::quiet_NaN();
  const double inf = std::numeric_limits<double>::infinity();
  // One layer serves all the calls below. Refused patches may leave something behind, such as an
  // empty frame, but only the messages are compared, so that does not matter.
  Json layer = Json::object();
  // The prefix is made a std::string first, since two plain character pointers cannot be added.
  EXPECT_EQ(errText(patchLayer(layer, Json{{"frame", {{"x", nan}}}})), std::string(kBad) + "x must be a number");
  // Infinity is above 0, so the sign rule for w would let it through; the test for a finite number
  // has to stop it.
  EXPECT_EQ(errText(patchLayer(layer, Json{{"frame", {{"w", inf}}}})), std::string(kBad) + "w must be a number");
  // NaN is neither below -360 nor above 360, so the range test alone would accept it.
  EXPECT_EQ(errText(patchLayer(layer, Json{{"frame", {{"rotate", nan}}}})),
            std::string(kBad) + "rotate must be a number");
  EXPECT_EQ(errText(patchLayer(layer, Json{{"opacity", nan}})), std::string(kBad) + "opacity is from 0 to 1");
  EXPECT_EQ(errText(patchLayer(layer, Json{{"blur", inf}})), std::string(kBad) + "blur is from 0 to 200");
  EXPECT_EQ(errText(patchLayer(layer, Json{{"shadow", {{"y", -inf}}}})),
            std::string(kBad) + "shadow y is out of range");
  // The scene is shared as well: the refused calls leave an empty override "p", which the accepted
  // call at the end fills.
  Json scene = Json::object();
  EXPECT_EQ(errText(patchPart(scene, "p", Json{{"z", inf}})), std::string(kBad) + "a part's z is out of range");
  // With no range for dx, being finite is the only thing asked of its number.
  EXPECT_EQ(errText(patchPart(scene, "p", Json{{"dx", nan}})), std::string(kBad) + "dx must be a number");
  // The valid number comes first, so the check has to go past it and look at every member.
  EXPECT_EQ(errText(guidesValue(Json{{"x", Json::array({1.0, nan})}})), std::string(kBad) + "a guide must be a number");
  // Integer-typed values built in C++ are numbers like any other.
  EXPECT_TRUE(patchPart(scene, "p", Json{{"z", int64_t{-1000}}, {"weight", uint64_t{400}}}));
}

}  // namespace
}  // namespace lumarel
