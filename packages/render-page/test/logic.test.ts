// @vitest-environment happy-dom
import { describe, expect, it } from "vitest";

import { url } from "@lumarel/kit";
import { photo } from "@lumarel/kit";
import { replaceFx, treatable, withFx } from "../../kit/src/files";
import { clipPath } from "../src/clip";
import { bareWeight, brandSlots, fontFaceRules, fontFormat, pickFiles, ttfAddress } from "../src/fonts";
import { keepPoster, toggleAccent, withPreviews } from "../src/frame";
import { rewriteSpecifiers, shimExports, shimSource } from "../src/loader";
import {
  alignHits,
  firstFamily,
  glyphCandidates,
  groupLines,
  isGenericFamily,
  isRemote,
  marginGap,
  msg,
  parseColor,
  seamCuts,
  short,
} from "../src/messages";
import { resolveProps } from "../src/props";
import { sanitize } from "../src/sanitize";

describe("code layer loading", () => {
  const shims = { react: "blob:r", "react/jsx-runtime": "blob:j", "react-dom": "blob:d", "@lumarel/kit": "blob:k" };
  it.each([
    ['import { useState } from "react";', 'import { useState } from "blob:r";'],
    ["import {jsx} from 'react/jsx-runtime'", "import {jsx} from 'blob:j'"],
    ['import * as K from"@lumarel/kit";', 'import * as K from"blob:k";'],
    ['import "react-dom";', 'import "blob:d";'],
    ['const m = await import( "react" );', 'const m = await import( "blob:r" );'],
    ['export * from "@lumarel/kit";', 'export * from "blob:k";'],
    // Not one of the shared modules: left as written.
    ['import { createRoot } from "react-dom/client";', 'import { createRoot } from "react-dom/client";'],
    ['import x from "@lumarel/kit/extra";', 'import x from "@lumarel/kit/extra";'],
    ['import x from "./react";', 'import x from "./react";'],
    ['const s = "from react";', 'const s = "from react";'],
  ])("%s", (src, want) => {
    expect(rewriteSpecifiers(src, shims)).toBe(want);
  });

  it("re-exports only plain identifier names", () => {
    const mod = { default: 1, useState: 2, $x: 3, _y: 4, "not-ident": 5, "1st": 6, class: 7, Fragment: 8 };
    expect(shimExports(mod)).toEqual(["$x", "Fragment", "_y", "useState"]);
    const src = shimSource("react", mod);
    expect(src).toContain('globalThis.__lumarelShared["react"]');
    expect(src).toContain("export const { $x, Fragment, _y, useState } = m;");
    expect(src).toContain("export default");
  });
});

describe("file references", () => {
  const base = "http://127.0.0.1:9/t/x/files/k/";
  it.each([
    ["./my photo.png", base + "my%20photo.png"],
    ["/assets/a#b?.png", base + "assets/a%23b%3F.png"],
    ["assets/été/x.jpg", base + "assets/%C3%A9t%C3%A9/x.jpg"],
    ["https://example.com/a b.png", "https://example.com/a b.png"],
    ["data:image/png;base64,AA", "data:image/png;base64,AA"],
    ["blob:http://x/1", "blob:http://x/1"],
  ])("%s", (ref, want) => expect(url(ref, base)).toBe(want));

  it("resolves file and colour props, people photos too", () => {
    const p = resolveProps(
      { src: "a.png", logo: "https://x/l.png", color: "brand.accent", fill: "#fff", people: [{ photo: "p q.png" }, 3] },
      base,
      { accent: "#3861f9" },
    );
    expect(p).toEqual({
      src: base + "a.png",
      logo: "https://x/l.png",
      color: "#3861f9",
      fill: "#fff",
      people: [{ photo: base + "p%20q.png" }, 3],
    });
  });

  it("adds treatments only where our route answers them", () => {
    const steps = [{ kind: "mono", amount: 0.5 }];
    const enc = encodeURIComponent(JSON.stringify(steps));
    expect(withFx(base + "a.png", steps)).toBe(`${base}a.png?fx=${enc}`);
    expect(withFx(base + "a.png?v=1", steps)).toBe(`${base}a.png?v=1&fx=${enc}`);
    expect(treatable("data:image/png;base64,AA", "")).toBe(false);
    expect(treatable("blob:x", "")).toBe(false);
    expect(treatable("https://example.com/a.png", "")).toBe(false);
    expect(treatable("http://localhost:3/a.png", "")).toBe(true);
    expect(treatable("http://127.0.0.1:3/a.png", "")).toBe(true);
    expect(treatable("https://app.local/a.png", "app.local")).toBe(true);
    expect(replaceFx(`${base}a.png?fx=old&v=1&fxw=480`, steps)).toBe(`${base}a.png?v=1&fx=${enc}`);
    expect(replaceFx(`${base}a.png?fx=old`, [])).toBe(`${base}a.png`);
    expect(photo("https://example.com/a.png", steps)).toBe(`https://example.com/a.png?fx=${enc}`);
    expect(photo("data:x", steps)).toBe("data:x");
  });
});

describe("brand fonts", () => {
  const brand = {
    fonts: {
      head: { family: "Inter Tight", source: "google", files: [
        { file: "brand/fonts/Inter Tight/a-latin-ext.woff2", weight: 700 },
        { file: "brand/fonts/Inter Tight/a-latin.woff2", weight: 700, unicodeRange: "U+0000-00FF" },
        { file: "brand/fonts/Inter Tight/b.woff2" },
        { file: "brand/fonts/Inter Tight/b-italic.woff2", style: "italic" },
        { file: "brand/fonts/Inter Tight/c.ttf", weight: 500 },
      ] },
      text: { family: "Switzer", source: "app" },
      accent: "Plain Text Family",
      empty: { family: " ", source: "upload" },
    },
  };
  it("keeps one normal file per weight, latin winning ties", () => {
    const slots = brandSlots(brand);
    expect(slots.map((s) => s.family)).toEqual(["Inter Tight"]);
    expect(pickFiles(slots[0].files).map((f) => [f.weight, f.file.split("/").pop()])).toEqual([
      [400, "b.woff2"],
      [500, "c.ttf"],
      [700, "a-latin.woff2"],
    ]);
  });
  it.each([
    [[400, 500, 700], 400],
    [[500, 700], 500],
    [[300, 550], 550],
    [[300, 600], 300],
    [[], undefined],
  ])("bare family weight of %j is %s", (ws, want) => expect(bareWeight(ws as number[])).toBe(want));
  it.each([
    ["a.woff2", "woff2"],
    ["a.WOFF", "woff"],
    ["a.ttf", "truetype"],
    ["a.otf", "opentype"],
    ["a.eot", ""],
  ])("format of %s", (f, want) => expect(fontFormat(f)).toBe(want));
  it("asks for TrueType only for WOFF2", () => {
    expect(ttfAddress("http://h/f/a.woff2")).toBe("http://h/f/a.woff2?ttf=1");
    expect(ttfAddress("http://h/f/a.ttf")).toBe("http://h/f/a.ttf");
  });
  it("writes one @font-face rule per file", () => {
    const css = fontFaceRules(brandSlots(brand), "http://h/files/");
    const rules = css.split("\n");
    expect(rules).toHaveLength(5);
    expect(rules[1]).toBe(
      '@font-face{font-family:"Inter Tight";src:url("http://h/files/brand/fonts/Inter%20Tight/a-latin.woff2") format("woff2");' +
        "font-weight:700;font-style:normal;font-display:block;unicode-range:U+0000-00FF}",
    );
    expect(rules[3]).toContain("font-style:italic");
    expect(rules[4]).toContain('format("truetype");font-weight:500');
  });
});

describe("sanitiser", () => {
  it.each([
    ["plain & 1 < 2 > 0", "plain &amp; 1 &lt; 2 &gt; 0"],
    ["<text>unknown</text> tag", "unknown tag"],
    ["<b onclick=\"x()\" style=\"color:red\">bold</b>", '<b style="color:red">bold</b>'],
    ["<span class=\"c\">s</span><i>i</i><em>e</em><u>u</u><sup>1</sup><sub>2</sub><small>s</small><mark>m</mark><strong>t</strong>",
      "<span>s</span><i>i</i><em>e</em><u>u</u><sup>1</sup><sub>2</sub><small>s</small><mark>m</mark><strong>t</strong>"],
    ["<div>one</div><p>two</p>", "one<br>two"],
    ["a<br/>b", "a<br>b"],
    ["<a href=\"javascript:x\">link <b>in</b></a>", "link <b>in</b>"],
    ["<img src=x onerror=alert(1)>after", "after"],
    ["<script>alert(1)</script>", "alert(1)"],
    ["<span style='a:\"b\"'>q</span>", '<span style="a:&quot;b&quot;">q</span>'],
  ])("%s", (html, want) => expect(sanitize(html)).toBe(want));
});

describe("check messages", () => {
  it.each([
    [msg.broken("kit:Stat", "x is undefined"), "kit:Stat failed to draw (x is undefined); fix its props or code"],
    [msg.overflow("  Sale ends  "), 'Text is clipped: "Sale ends"'],
    [msg.overflow("a".repeat(41)), `Text is clipped: "${"a".repeat(40)}..."`],
    [msg.overflow("a".repeat(40)), `Text is clipped: "${"a".repeat(40)}"`],
    [msg.widow("now", "Buy it now"), 'One word alone on the last line ("now") in "Buy it now"'],
    [msg.offCanvasText("Edge"), 'Text runs off the canvas: "Edge"'],
    [msg.seam(2, "Cut"), 'Text sits within 60px of the cut between slide 2 and 3: "Cut"'],
    [msg.safeArea("Top"), 'Text sits under the story\'s top or reply bar: "Top"'],
    [msg.font("Brand Sans"), 'Font "Brand Sans" is not loaded; a system fallback is showing'],
    [msg.noGlyph(["漢"], "漢 sale"), 'No font has "漢"; it shows as empty boxes in "漢 sale"'],
    [msg.noGlyph([..."一二三四五六七八九"], "count"), 'No font has "一二三四五六七八..."; they show as empty boxes in "count"'],
    [msg.lowRes(640, 799.6), "Image is 640px wide but shown at 800px; it will look soft at 2x export"],
    [msg.image("http://h/files/a.png"), "Image did not load: http://h/files/a.png"],
    [msg.refused("  recipe step 2 is unknown\n"), "Photo treatment refused: recipe step 2 is unknown"],
    [msg.offCanvasLayer(), "Layer sits fully outside the canvas"],
    [msg.covered("Sale", 0.456, "photo"), '"Sale" is 46% hidden behind layer photo; keep at least 70% of every word visible'],
    [msg.align("right", 2.25, "b", 100.4, 102.6), "Its right edge is 2.3px off layer b's (100 vs 103); line them up exactly"],
    [msg.margin(12.4, " " + "b".repeat(45), 54), `Text sits 12px from the edge: "${"b".repeat(40)}"; keep at least 54px (5%) unless it bleeds on purpose`],
  ])("%s", (got, want) => expect(got).toBe(want));
  expect(short(" x ")).toBe("x");
});

describe("web addresses the page refuses", () => {
  const page = "http://127.0.0.1:4100/render";
  const files = "http://127.0.0.1:4200/files/";
  it.each([
    ["https://images.example.com/a.jpg", true],
    ["http://cdn.example.com/font.woff2", true],
    ["//images.example.com/a.jpg", true],
    ["http://localhost:9000/a.png", false],
    ["http://127.0.0.1:4200/files/assets/a.png", false],
    ["/assets/a.png", false],
    ["assets/a.png", false],
    ["data:image/png;base64,AA==", false],
    ["blob:http://127.0.0.1:4100/x", false],
  ])("%s is remote: %s", (src, want) => expect(isRemote(src, page, files)).toBe(want));
  it("treats the page's own host as local", () => {
    expect(isRemote("https://lumarel.localhost/files/a.png", "https://lumarel.localhost/page", "")).toBe(false);
  });
});

describe("check geometry", () => {
  it("groups words into lines by their top rounded to 4px", () => {
    const lines = groupLines([{ top: 12 }, { top: 13.9 }, { top: 60 }, { top: 10.1 }]);
    expect(lines.map((l) => l.length)).toEqual([3, 1]);
  });
  it.each([
    [{ left: 1060, top: 0, right: 1100, bottom: 10 }, 3, [1]],
    [{ left: 900, top: 0, right: 1019, bottom: 10 }, 3, []],
    [{ left: 1000, top: 0, right: 2200, bottom: 10 }, 3, [1, 2]],
    [{ left: 1060, top: 0, right: 1100, bottom: 10 }, 1, []],
  ])("seams of %j over %d frames", (r, frames, want) => expect(seamCuts(r, 1080, frames)).toEqual(want));
  it.each([
    [{ left: 54, right: 1026 }, undefined],
    [{ left: 53, right: 500 }, 53],
    [{ left: 100, right: 1030 }, 50],
    [{ left: 1100, right: 1500 }, 20],
    [{ left: 1200, right: 2150 }, 10],
  ])("margin of %j", (r, want) =>
    expect(marginGap({ top: 0, bottom: 1, ...r }, 1080, 2)).toBe(want));
  it("reports each pair and edge once, on the first layer", () => {
    const hits = alignHits([
      { id: "a", left: 100, right: 300 },
      { id: "b", left: 103, right: 301 },
      { id: "c", left: 100.4, right: 307 },
    ]);
    expect(hits.map((h) => `${h.layer}-${h.other}-${h.edge}-${h.dist.toFixed(1)}`)).toEqual([
      "a-b-left-3.0",
      "a-b-right-1.0",
      "b-c-left-2.6",
      "b-c-right-6.0",
    ]);
  });
  it.each([
    ["Switzer, ui-sans-serif", "Switzer", false],
    ['"Stack Sans Headline", sans-serif', "Stack Sans Headline", false],
    ["ui-monospace", "ui-monospace", true],
    ["system-ui", "system-ui", true],
    ["serif", "serif", true],
    ["Serifa", "Serifa", false],
  ])("first family of %s", (css, fam, generic) => {
    expect(firstFamily(css)).toBe(fam);
    expect(isGenericFamily(fam)).toBe(generic);
  });
  it.each([
    ["Plain ASCII, even ~{}!", []],
    ["Café café", ["é"]],
    ["漢字 and 漢", ["漢", "字"]],
    // Joiners, variation selectors, combining marks and odd spaces draw
    // nothing of their own; astral characters stay whole.
    ["👩\u200d💻\ufe0f e\u0301\u00a0\u3000", ["👩", "💻"]],
    ["\u{F0000}\t\n", ["\u{F0000}"]],
  ])("characters to probe in %j", (text, want) => expect(glyphCandidates(text)).toEqual(want));
  it.each([
    ["rgb(1, 2, 3)", [1, 2, 3, 1]],
    ["rgba(10, 20, 30, 0.5)", [10, 20, 30, 0.5]],
    ["rgb(10 20 30 / 25%)", [10, 20, 30, 0.25]],
    ["color(display-p3 1 0 0)", [0, 0, 0, 1]],
  ])("colour %s", (css, want) => expect(parseColor(css)).toEqual(want));
});

describe("clip shapes", () => {
  it.each([
    ["rounded", 200, 100, "inset(0 round 8px)"],
    [{ shape: "rounded", r: 20 }, 200, 100, "inset(0 round 20px)"],
    ["pill", 200, 100, "inset(0 round 50px)"],
    ["circle", 200, 100, "ellipse(50% 50% at 50% 50%)"],
    [{ path: "M0 0L10 0L5 5Z" }, 200, 100, 'path("M0 0L10 0L5 5Z")'],
    ["notch", 100, 100, "polygon(0px 0px, 100px 0px, 100px 72px, 72px 72px, 72px 100px, 0px 100px)"],
    ["unknown", 100, 100, undefined],
    [42, 100, 100, undefined],
  ])("%j", (clip, w, h, want) => expect(clipPath(clip, w as number, h as number)).toBe(want));
  it("draws the other shapes as paths inside the box", () => {
    for (const name of ["arch", "bubble", "wave", "scallop", "blob", { shape: "wave", edge: "left" }, { shape: "blob", seed: 7 }]) {
      const v = clipPath(name, 300, 200)!;
      expect(v.startsWith('path("M')).toBe(true);
      const nums = [...v.matchAll(/-?\d+(\.\d+)?/g)].map((m) => Number(m[0]));
      expect(Math.min(...nums)).toBeGreaterThanOrEqual(0);
      expect(Math.max(...nums)).toBeLessThanOrEqual(300);
    }
    expect(clipPath({ shape: "blob", seed: 2 }, 300, 200)).not.toBe(clipPath({ shape: "blob", seed: 3 }, 300, 200));
    expect(clipPath("wave", 300, 200)).toBe(clipPath({ shape: "wave", edge: "top", depth: 12, waves: 2 }, 300, 200));
  });
});

describe("frame side", () => {
  const poster = { id: "poster", name: "Poster", type: "code:poster.tsx" };
  it("keeps the poster's own layer when the page sends a scene", () => {
    const cur = { layers: [poster, { id: "a" }] };
    expect(keepPoster({ layers: [{ id: "b" }] }, cur).layers).toEqual([poster, { id: "b" }]);
    expect(keepPoster({ layers: [poster] }, cur).layers).toEqual([poster]);
    expect(keepPoster({ layers: [{ id: "b" }] }, { layers: [{ id: "a" }] }).layers).toEqual([{ id: "b" }]);
  });
  it("applies previews to a copy", () => {
    const scene = { layers: [{ id: "g", type: "group", children: [{ id: "a", frame: { x: 1, y: 2 }, props: { t: 1 } }] }] };
    const out = withPreviews(scene as any, [
      { id: "a", frame: { x: 5 }, props: { u: 2 } },
      { id: "part-1", part: { text: "hi" } },
    ]);
    expect((out.layers[0] as any).children[0]).toEqual({ id: "a", frame: { x: 5, y: 2 }, props: { t: 1, u: 2 } });
    expect(out.parts).toEqual({ "part-1": { text: "hi" } });
    expect((scene.layers[0] as any).children[0].frame.x).toBe(1);
  });
  it.each([
    ["Your headline", 5, 13, "Your *headline*"],
    ["Your *headline*", 6, 10, "Your headline"],
    ["Big sale today", 0, 2, "*Big* sale today"],
    ["Big sale", 3, 3, "Big sale"],
  ])("accent toggle in %s", (text, s, e, want) => expect(toggleAccent(text, s, e)).toBe(want));
});
