// The kit module's named exports are a contract with every code layer an
// agent writes: no name may go missing and none may be added by accident.
import { describe, expect, it } from "vitest";

import * as Kit from "../src/index";

const NAMES = `Art Badge Banknote Bars Blob Body CHECK CHEVRON Canvas Card Chevrons Code Coin CoinStack Compare Contacts
Cutout Defs Domes Duotone Extrude Eyebrow Fade Grain Grid Ground HEAD Halftone Hatch Headline ID Icon IsoBox LOOKS List
Lockup MONO Mark Marker Marks P PAD Panel Panorama Phone PhoneFrame Photo PhotoBackdrop PhotoStack PhotoWindow Price
Primitive3D REGISTRY Receipt Rich Ring SIZE SceneView Shape Spark Sparks SpeakerGrid Split Stack Stat Steps Sticker
Stroke Sub SvgDefs TEXT THEMES Tag Timeline accentOn alongPath area basePath blendPaths blobPath bounds bubble clipPath
containsPoint contrast cutoutOf dome ellipsePath exclude fitPath gridRepeat hardShadow hasFont head iconNames ink
intersect isoPt kitDocs lum mix morph noWidow offset on outline panel paper pathLength photo pointAt polygonPath qrMatrix
radialRepeat rectPath registerFont reversePath rosette roughen roundCorners rrect runOps seams setVector shade simplify
smoothPath starPath subtract text textOnPath textToPath theme themeFromBrand themeOf trace transformPath union url
vectorReady warp withAlpha zigzag`.split(/\s+/);

describe("kit module exports", () => {
  it("are exactly the published names", () => {
    expect(NAMES).toHaveLength(143);
    expect(Object.keys(Kit).sort()).toEqual([...NAMES].sort());
  });

  it("are all defined", () => {
    const k = Kit as Record<string, unknown>;
    expect(NAMES.filter((n) => k[n] === undefined || k[n] === null)).toEqual([]);
  });
});
