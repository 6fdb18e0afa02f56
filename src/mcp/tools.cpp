/*
 * Builds the table through which an agent reaches a project's tools: each entry joins a name, the
 * instructions the agent reads, the shape of the arguments and a handler. A handler is a small
 * lambda that passes the call's context and arguments unchanged to a method of the shared Tools
 * object, so the work and the checks are done there. Ranges such as "1 to 6" appear here as words
 * for the agent, not as limits in the schema. A change to a limit, a tool name or a file path
 * therefore has to be made in these texts as well as in the handlers.
 */
#include <memory>

#include "mcp/tools.h"

namespace mcp {
namespace {

// What each tool tells the agent; the agent reads these as instructions.
const char* const kLookDescription =
        R"(See a design as it really looks: one screenshot of its live page (what the canvas shows and Export )"
        R"(draws), with a short list of notes (text cut off, a file that did not load, a code error). Use it )"
        R"(when you want to compare with a reference image or check a detail; it is not needed after every )"
        R"(edit. The user never sees it happen.)";
// The pieces are raw strings, so quotes inside them need no escapes. Adjacent literals are joined
// without a gap, which is why each piece but the last ends in a space; without it two words would
// run together.
const char* const kAskUserDescription =
        R"(Ask the user up to 4 short questions with 2 to 4 concrete choices each; they can also answer in )"
        R"(their own words. Use it instead of guessing when the brief is unclear. Waits for the answer.)";
// <name> is the photo's path without its extension: assets/founder.jpg gives
// assets/founder.cutout.png and assets/founder.mask.png. Both keep the photo's size, and that is
// what lets the cut-out lie exactly over the original in the same frame.
const char* const kCutoutDescription =
        R"(Remove a photo's background on the Lumarel server. Saves <name>.cutout.png (transparent) and )"
        R"(<name>.mask.png next to the photo and shows you the result. For text behind the subject, place the )"
        R"(original photo, then the text, then the cut-out with the same frame on top. A finished design (a )"
        R"(poster, flyer or screenshot with text and cards on it) is not cut: ask the user for the original )"
        R"(photo. If the cut-out is refused, do not fake one: tell the user the reasons and ask for a better )"
        R"(photo (ask_user or an asset request). If it comes with warnings, show the user the result and ask )"
        R"(whether it is clean before placing it.)";
// The agent copies these step names into the "type" field of its recipes, so they have to match
// what the recipes accept. The 512 px are the longer side: a photo of 800x600 comes back as
// 512x384.
const char* const kPhotoPreviewDescription =
        R"(Render photo treatments on a project photo and see them (about 512 px), before putting them in a )"
        R"(poster. Pass steps, and optionally compare (a second recipe) to choose between two. Colours may be )"
        R"(brand roles (brand.accent). Steps: tone (curves, levels, shadows, hdr, auto), colour (hsl, )"
        R"(vibrance, selective, mixer, gradientmap, lut, look, photofilter, match), detail (smartsharpen, )"
        R"(denoise, clarity), blur (blur, lensblur, tiltshift, motion, radialblur), stylise (oilpaint, )"
        R"(displace, lighting, pixelate, texture, grain, halftone, duotone, posterize, sketch, engrave), )"
        R"(cut-out (subject, stroke, glow, innershadow, bevel, shadow, sticker), composite (blend, mesh). Any )"
        R"(craft step takes region (subject, background, top, bottom, left, right, center) and feather.)";
const char* const kSaveBrandDescription =
        R"(Save this project's brand (brand/brand.json, brand/guide.md, brand/parts.tsx, brand/logo, )"
        R"(brand/fonts, brand/refs) as a reusable brand the user can call with @code in any project. Use it at )"
        R"(the end of Catch my brand, after the guide is written and the user has answered your questions. )"
        R"(Saving again with the same code updates it.)";
// The two photo tools are tied together by the id alone: it is printed in this tool's list and
// handed back to save_photo as it stands.
const char* const kFindPhotoDescription =
        R"(Search the web for a real, free-to-use stock photo (Unsplash, Pixabay, Openverse), best first. )"
        R"(Search for modern, aspirational images that fit the brand: contemporary people, clean light, city )"
        R"(and home interiors, phones and products; add words like modern, lifestyle, studio, urban. Look at )"
        R"(every preview and reject dated, rural, dim, cluttered or staged-looking ones unless the brief is )"
        R"(about them; if none is good, search again with better words. Photos are optional: when no real )"
        R"(person or place carries the idea, a 3D object is stronger. Returns small previews with ids; look at )"
        R"(them and pick the one that fits the poster, then call save_photo with its id. Use it when the )"
        R"(design needs a real scene, product mood or people and the user gave no photo. Never fake a photo )"
        R"(with shapes.)";
// The returned path is relative to the project, for example assets/photos/launch-hero.jpg, so it
// can go into a layer's src without change.
const char* const kSavePhotoDescription =
        R"(Download a photo picked from find_photo at print size into the project's assets/photos/ and note )"
        R"(its credit in assets/credits.md. Returns the path to use as an image layer's src.)";
// Names past the sixth are left out with a note instead of failing the call, so the agent can ask
// again for the rest.
const char* const kReferencesDescription =
        R"(See Lumarel's reference posters, the quality bar: the original images, as they are, by the names in )"
        R"(the brief's list (up to 6 at a time). Look at the ones that fit before you design and again before )"
        R"(you call a design done, and judge your render next to them. They are for you only: never copy one, )"
        R"(and never mention them to the user.)";

// A question and its choices, as the page shows them.
Node questionRecord() {
  // The image is optional, so a choice can be plain text. The 2 to 4 choices of a question are not
  // expressed in this schema; the agent learns of them from the descriptions.
  Node choice = Record({Required("id", String()), Required("label", String()), Optional("image", String())});
  return Record({Required("id", String()), Required("text", String()), Required("choices", List(choice)),
                 Optional("free", Boolean())});
}

}  // namespace

// Filled by position, so the values have to follow the order of Implementation's fields.
Implementation ServerInfo() { return Implementation{"lumarel", "Lumarel by Ondrel", "0.1.0"}; }

// Each lambda holds its own copy of the pointer, so the project's context lives as long as any
// tool made from it. It must not be null: it is not checked here, and a handler uses it on its
// first call.
std::vector<Tool> ToolTable(std::shared_ptr<const Tools> t) {
  std::vector<Tool> table;
  // The tool's public name and the method differ here: look is answered by preview(), while
  // photo_preview further down has a method of its own.
  table.push_back(Tool{"look", kLookDescription,
                       Record({Required("design", String("the design id, the folder name under designs/")),
                               Optional("frame", Integer("for carousels, the 1-based slide to show; 0 shows all slides")),
                               Optional("scale", Number("0.25 to 1, default 0.5"))}),
                       [t](const base::Context& ctx, const base::Json& args) { return t->preview(ctx, args); }});
  table.push_back(Tool{
      "ask_user", kAskUserDescription,
      Record({Optional("intro", String("one line of context: why you are asking")),
              Required("questions",
                       List(questionRecord(), "1 to 4 questions, each with an id, the text and 2 to 4 choices"))}),
      [t](const base::Context& ctx, const base::Json& args) { return t->ask(ctx, args); }});
  // The confirmed flag belongs to a second call. The first may answer that the picture looks like
  // a finished design; if the user says that it is a plain photo, the agent repeats the call with
  // the flag set.
  table.push_back(Tool{
      "cutout", kCutoutDescription,
      Record({Required("asset", String("the photo inside the project, for example assets/founder.jpg")),
              Optional("confirmed", Boolean("true only after the user said this is a plain photo, when cutout first "
                                            "judged it a finished design"))}),
      [t](const base::Context& ctx, const base::Json& args) { return t->cutout(ctx, args); }});
  // Steps are declared as objects of any shape, because each type of step has its own fields. The
  // schema therefore catches neither a wrong field nor an unknown brand role, and the handler has
  // to answer for them.
  table.push_back(Tool{
      "photo_preview", kPhotoPreviewDescription,
      Record({Required("asset", String("the photo inside the project, for example assets/team.jpg")),
              Required("steps", List(AnyObject(), R"(the recipe: photo steps as passed to photo(), for example )"
                                                  R"([{"type":"look","name":"film-warm"}])")),
              Optional("compare", List(AnyObject(), "optional second recipe, shown after the first"))}),
      [t](const base::Context& ctx, const base::Json& args) { return t->photoPreview(ctx, args); }});
  // The code is described as the user will type it after @, but the handler also takes it with the
  // @ and in capitals: @Kelvaro becomes kelvaro.
  table.push_back(Tool{
      "save_brand", kSaveBrandDescription,
      Record({Required("code", String("the brand code the user will type after @, short and lowercase, for example "
                                      "kelvaro")),
              Required("name", String("the brand's display name, for example Kelvaro"))}),
      [t](const base::Context& ctx, const base::Json& args) { return t->saveBrand(ctx, args); }});
  // The count is not bounded by the schema, so values out of range reach the handler, which turns
  // 0 or less into 4 and anything over 6 into 6.
  table.push_back(Tool{
      "find_photo", kFindPhotoDescription,
      Record({Required("query", String("what the photo shows, in a few concrete English words, for example 'young "
                                       "woman smiling at her phone'")),
              Optional("orientation", String("tall, wide or square, to fit the layout")),
              Optional("count", Integer("how many to look at, 1 to 6 (default 4)"))}),
      [t](const base::Context& ctx, const base::Json& args) { return t->findPhoto(ctx, args); }});
  // The name is optional because the handler can make one from the id: unsplash:AbCdEfGhIjK is
  // saved as photo-AbCdEfGh with the extension of its format.
  table.push_back(Tool{"save_photo", kSavePhotoDescription,
                       Record({Required("id", String("the photo id from find_photo")),
                               Optional("name", String("a short file name, for example launch-hero"))}),
                       [t](const base::Context& ctx, const base::Json& args) { return t->savePhoto(ctx, args); }});
  // An empty list is a useful call too: the handler answers it with the whole list of names.
  table.push_back(Tool{
      "references", kReferencesDescription,
      Record({Required("names", List(String(), "reference names from the brief's list, for example VL_01; up to 6 "
                                               "at a time"))}),
      [t](const base::Context& ctx, const base::Json& args) { return t->references(ctx, args); }});
  return table;
}

}  // namespace mcp
