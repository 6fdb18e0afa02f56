import { act, renderHook } from "@testing-library/react";
import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";

import { resetBridgeForTests } from "../../src/bridge/bridge";
import type { Design } from "../../src/bridge/types";
import { handEditable } from "../../src/design/live";
import { easedAt, fitFactor, ZOOM_EASE_MS } from "../../src/design/Canvas";
import { designSizeText, pageKey } from "../../src/design/DesignPage";
import { designSize } from "../../src/design/DesignMenu";
import { newDesign, type NewDesignForm } from "../../src/design/dialogs";
import { partHTML, textOps } from "../../src/design/doc/text";
import { BANTER, CAP, exportDescription, outputLine, percent, shuffled, START, step } from "../../src/design/exporting";
import { textBoxAt } from "../../src/design/PosterFrames";
import { LEFT, parsePanels, parseWidth, RIGHT } from "../../src/design/storage";
import { pickDesign, runningAfter, selectionTab, zoomedIn, zoomedOut } from "../../src/design/store";
import { useExport } from "../../src/design/useExport";
import { fakeBound } from "./stub";

const design = (d: Partial<Design>): Design => ({ id: "d1", name: "Launch", width: 1080, height: 1440, frames: 1, layers: [], ...d });

describe("stored widths", () => {
  it.each([
    [LEFT, null, 264],
    [LEFT, "600", 264],
    [LEFT, "199", 264],
    [LEFT, "200", 200],
    [LEFT, "520", 520],
    [LEFT, "300.5", 300.5],
    [LEFT, "wide", 264],
    [LEFT, "", 264],
    [LEFT, "Infinity", 264],
    [RIGHT, "250", 360],
    [RIGHT, "720", 720],
    [RIGHT, "721", 360],
    [RIGHT, "300", 300],
  ])("%#: %j reads as %j", (rule, text, want) => {
    expect(parseWidth(rule, text)).toBe(want);
  });

  it.each([
    [null, { left: true, right: true }],
    ['{"left":false,"right":true}', { left: false, right: true }],
    ['{"left":"no"}', { left: true, right: true }],
    ["[1]", { left: true, right: true }],
    ["not json", { left: true, right: true }],
  ])("panels %j", (text, want) => {
    expect(parsePanels(text)).toEqual(want);
  });
});

describe("export texts", () => {
  it.each([
    [design({}), 2, "png", "2160 × 2880px"],
    [design({ frames: 2 }), 3, "png", "3240 × 4320px, 2 files"],
    [design({ frames: 2 }), 3, "jpg", "3240 × 4320px, 2 files"],
    // One PDF page holds every frame side by side.
    [design({ frames: 2 }), 3, "pdf", "6480 × 4320px"],
    [design({ frames: 1 }), 1, "pdf", "1080 × 1440px"],
    [design({ frames: 5, width: 1000, height: 500 }), 4, "png", "4000 × 2000px, 5 files"],
  ])("%#: output of %j at %ix %s", (d, scale, format, want) => {
    expect(outputLine(d, scale, format)).toBe(want);
  });

  it("names the frames of a design with several", () => {
    expect(exportDescription(design({}))).toBe("Launch");
    expect(exportDescription(design({ frames: 2 }))).toBe("Launch, 2 frames");
  });

  it("shuffles the banter lines without losing one", () => {
    const order = shuffled(BANTER, () => 0);
    expect(order).not.toEqual([...BANTER]);
    expect([...order].sort()).toEqual([...BANTER].sort());
  });

  it("creeps up to 92 at most until the export reports 100, then reaches it", () => {
    let shown = 0;
    let target = START;
    let most = 0;
    const targets: Record<number, number> = { 10: 8, 40: 25, 400: 25 };
    for (let tick = 0; tick < 2000; tick++) {
      target = Math.max(target, targets[tick] ?? 0);
      shown = step(shown, target);
      most = Math.max(most, shown);
    }
    expect(most).toBeLessThanOrEqual(CAP);
    expect(percent(shown)).toBe(CAP);
    let ticks = 0;
    while (percent(shown) < 100 && ticks < 1000) {
      shown = step(shown, 100);
      ticks++;
    }
    expect(percent(shown)).toBe(100);
    expect(ticks).toBeLessThan(60);
  });
});

describe("new design dialog", () => {
  const form = (f: Partial<NewDesignForm>): NewDesignForm => ({ name: "Launch story", format: "feed", width: "1200", height: "1200", slides: "5", ...f });
  it.each([
    [{}, { name: "Launch story", format: "feed", width: 1080, height: 1440, slides: 1 }],
    [{ name: "  Story  ", format: "story" }, { name: "Story", format: "story", width: 1080, height: 1920, slides: 1 }],
    [{ format: "carousel" }, { name: "Launch story", format: "carousel", width: 1080, height: 1440, slides: 5 }],
    [{ format: "carousel", slides: "20" }, { name: "Launch story", format: "carousel", width: 1080, height: 1440, slides: 20 }],
    [{ format: "carousel", slides: "1" }, { name: "Launch story", format: "carousel", width: 1080, height: 1440, slides: 1 }],
    [{ format: "carousel", slides: "21" }, null],
    [{ format: "carousel", slides: "0" }, null],
    [{ format: "carousel", slides: "" }, null],
    [{ format: "custom" }, { name: "Launch story", format: "custom", width: 1200, height: 1200, slides: 1 }],
    [{ format: "custom", width: "16", height: "8000" }, { name: "Launch story", format: "custom", width: 16, height: 8000, slides: 1 }],
    [{ format: "custom", width: "15" }, null],
    [{ format: "custom", height: "8001" }, null],
    [{ format: "custom", width: "" }, null],
    // A custom size only counts for the custom format.
    [{ format: "square", width: "15" }, { name: "Launch story", format: "square", width: 1080, height: 1080, slides: 1 }],
    [{ name: "   " }, null],
    [{ name: "x".repeat(81) }, null],
    [{ format: "poster" }, null],
  ])("%#: %j", (f, want) => {
    expect(newDesign(form(f))).toEqual(want);
  });

  it("reads sizes and slides in the menu and the title bar", () => {
    expect(designSize(design({}))).toBe("1080 x 1440");
    expect(designSize(design({ frames: 5 }))).toBe("5 slides");
    expect(designSizeText(design({}))).toBe("1080 × 1440");
    expect(designSizeText(design({ frames: 5 }))).toBe("1080 × 1440 · 5");
  });
});

describe("page rules", () => {
  const list = [design({ id: "a" }), design({ id: "b" })];
  it.each([
    [list, "b", undefined, "b"],
    [list, "gone", undefined, "a"],
    [list, "a", "b", "b"],
    [list, "a", "gone", "a"],
    [[], "a", undefined, ""],
  ])("%#: the design on screen after a list change", (designs, current, want, got) => {
    expect(pickDesign(designs, current, want)).toBe(got);
  });

  it.each([
    [false, "user", true],
    [false, "text", false],
    [true, "text", true],
    [true, "tool", true],
    [true, "done", false],
    [true, "error", false],
    [false, "done", false],
  ] as const)("%#: running %j after %j", (running, kind, want) => {
    expect(runningAfter(running, { kind })).toBe(want);
  });

  it("brings the design tab forward when a selection appears on one picked design", () => {
    expect(selectionTab({ picked: ["d"], selected: [], rightTab: "agent" }, ["x"])).toBe("design");
    expect(selectionTab({ picked: ["d"], selected: ["y"], rightTab: "agent" }, ["x"])).toBe("agent");
    expect(selectionTab({ picked: ["d", "e"], selected: [], rightTab: "agent" }, ["x"])).toBe("agent");
    expect(selectionTab({ picked: ["d"], selected: [], rightTab: "agent" }, [])).toBe("agent");
  });

  it("zooms by 1.25 within 0.05 and 4", () => {
    expect(zoomedIn({ zoom: "fit", fit: 0.4 })).toBeCloseTo(0.5);
    expect(zoomedIn({ zoom: 3.5, fit: 1 })).toBe(4);
    expect(zoomedOut({ zoom: 1, fit: 1 })).toBeCloseTo(0.8);
    expect(zoomedOut({ zoom: 0.06, fit: 1 })).toBe(0.05);
  });

  it.each([
    [{ ctrlKey: true, key: "k", code: "KeyK" }, "composer"],
    [{ metaKey: true, key: "k", code: "KeyK" }, "composer"],
    [{ ctrlKey: true, key: "0", code: "Digit0" }, "fit"],
    [{ ctrlKey: true, key: "=", code: "Equal" }, "in"],
    [{ ctrlKey: true, shiftKey: true, key: "+", code: "Equal" }, "in"],
    [{ ctrlKey: true, key: "-", code: "Minus" }, "out"],
    [{ ctrlKey: true, shiftKey: true, key: "N", code: "KeyN" }, "new"],
    [{ ctrlKey: true, key: "n", code: "KeyN" }, null],
    [{ key: "k", code: "KeyK" }, null],
    [{ ctrlKey: true, altKey: true, key: "0", code: "Digit0" }, null],
  ])("%#: keys %j", (e, want) => {
    expect(pageKey({ ctrlKey: false, metaKey: false, shiftKey: false, altKey: false, ...e })).toBe(want);
  });

  it("fits the board into the area the panels leave, never above 1", () => {
    expect(fitFactor({ w: 1144, h: 2000 }, { w: 1000, h: 1000 })).toBe(1);
    expect(fitFactor({ w: 644, h: 2000 }, { w: 1000, h: 1000 })).toBe(0.5);
    expect(fitFactor({ w: 2000, h: 344 }, { w: 1000, h: 1000 })).toBe(0.2);
  });

  it("eases a zoom forward only, from a frame timed before the ease began to its end", () => {
    const from = { x: 100, y: 50, z: 0.5 };
    const aim = { x: -200, y: -100, z: 1 };
    // A frame's time may precede the moment the ease was set off.
    const times = [-5, -0.3, 0, 1, 40, 80, 120, ZOOM_EASE_MS - 1, ZOOM_EASE_MS, ZOOM_EASE_MS + 30];
    const zs = times.map((t) => easedAt(from, aim, t)[0].z);
    expect(zs[0]).toBe(from.z);
    expect(zs[1]).toBe(from.z);
    for (let i = 1; i < zs.length; i++) expect(zs[i]).toBeGreaterThanOrEqual(zs[i - 1]);
    expect(easedAt(from, aim, ZOOM_EASE_MS - 1)[1]).toBe(false);
    expect(easedAt(from, aim, ZOOM_EASE_MS)).toEqual([aim, true]);
  });
});

describe("typing and hand edits", () => {
  it.each([
    [{ id: "title", kind: "layer" }, true],
    [{ id: "price", kind: "part" }, true],
    [{ id: "part-3", kind: "part" }, false],
    [{ id: "part-3b", kind: "part" }, true],
  ] as const)("%#: %j may be edited by hand: %j", (b, want) => {
    expect(handEditable({ ...b, x: 0, y: 0, w: 1, h: 1 })).toBe(want);
  });

  it("finds the smallest editable text under a point", () => {
    const boxes = [
      { id: "bg", kind: "layer" as const, x: 0, y: 0, w: 1000, h: 1000 },
      { id: "block", kind: "layer" as const, x: 0, y: 0, w: 500, h: 500, text: true },
      { id: "title", kind: "part" as const, x: 10, y: 10, w: 100, h: 50, text: true },
      { id: "part-2", kind: "part" as const, x: 20, y: 20, w: 10, h: 10, text: true },
    ];
    expect(textBoxAt(boxes, 25, 25, handEditable)?.id).toBe("title");
    expect(textBoxAt(boxes, 300, 300, handEditable)?.id).toBe("block");
    expect(textBoxAt(boxes, 800, 800, handEditable)).toBeNull();
  });

  it.each([
    ["Plain", "Plain"],
    ["a < b & c > d", "a &lt; b &amp; c &gt; d"],
    ["<b>not bold</b>", "&lt;b&gt;not bold&lt;/b&gt;"],
    ["two\nlines", "two<br>lines"],
    ["&amp;", "&amp;amp;"],
  ])("part text %j is saved as %j", (typed, html) => {
    expect(partHTML(typed)).toBe(html);
  });

  it("saves a layer's text as a prop and a part's as escaped HTML", () => {
    const scene = { layers: [{ id: "g", children: [{ id: "title", type: "kit:Headline" }] }] };
    expect(textOps(scene, "title", "Big <sale>")).toEqual([{ op: "patch", id: "title", patch: { props: { text: "Big <sale>" } } }]);
    expect(textOps(scene, "price", "Big <sale>")).toEqual([{ op: "part", id: "price", patch: { text: "Big &lt;sale&gt;" } }]);
  });
});

describe("the export hook", () => {
  let bound: ReturnType<typeof fakeBound>;
  let settle: { resolve: (p: string) => void; reject: (e: Error) => void };
  beforeEach(() => {
    vi.useFakeTimers();
    bound = fakeBound(
      (op) =>
        op === "Export"
          ? new Promise((resolve, reject) => (settle = { resolve: resolve as (p: string) => void, reject }))
          : Promise.resolve(null),
    );
    window.__lumarelBridge = bound;
  });
  afterEach(() => {
    vi.useRealTimers();
    delete window.__lumarelBridge;
    resetBridgeForTests();
  });

  it("shows at most 92 until the 100 event and the answer, then the path", async () => {
    const { result } = renderHook(() => useExport("p1", "d1"));
    await act(async () => result.current.run(3, "pdf"));
    expect(bound.call).toHaveBeenCalledWith("Export", ["p1", "d1", 3, "pdf"]);
    let most = 0;
    const ticks = async (n: number) => {
      for (let i = 0; i < n; i++) {
        await act(async () => vi.advanceTimersByTime(60));
        most = Math.max(most, result.current.shown);
      }
    };
    await ticks(20);
    act(() => bound.emit("export:progress", { pct: 25 }));
    await ticks(20);
    act(() => bound.emit("export:progress", { pct: 8 })); // never down
    await act(async () => vi.advanceTimersByTime(200_000));
    await ticks(1);
    expect(most).toBeLessThanOrEqual(92);
    expect(percent(result.current.shown)).toBe(92);
    expect(result.current.phase).toBe("busy");

    act(() => bound.emit("export:progress", { pct: 100 }));
    await act(async () => settle.resolve("/exports/Launch@3x.pdf"));
    await ticks(80);
    expect(result.current.phase).toBe("done");
    expect(result.current.path).toBe("/exports/Launch@3x.pdf");

    await act(async () => result.current.reveal());
    expect(bound.call).toHaveBeenCalledWith("RevealExport", ["p1", "/exports/Launch@3x.pdf"]);
  });

  it("changes the banter line every 2.8 seconds and keeps a failure's sentence", async () => {
    const { result } = renderHook(() => useExport("p1", "d1"));
    await act(async () => result.current.run(2, "png"));
    const first = result.current.banter;
    await act(async () => vi.advanceTimersByTime(2700));
    expect(result.current.banter).toBe(first);
    await act(async () => vi.advanceTimersByTime(200));
    expect(result.current.banter).not.toBe(first);
    await act(async () => settle.reject(new Error("The export didn't finish. Try again in a moment.")));
    expect(result.current.phase).toBe("failed");
    expect(result.current.error).toBe("The export didn't finish. Try again in a moment.");
    act(() => result.current.clear());
    expect(result.current.phase).toBe("idle");
    expect(result.current.error).toBe("");
  });
});
