import type { Box } from "@lumarel/scene";
import { describe, expect, it } from "vitest";

import type { Scene } from "../../src/bridge/types";
import type { Tool } from "../../src/design/canvas/keys";
import { Machine, type Ctx, type Pointer, type StateName } from "../../src/design/canvas/tools";

// The canvas's tool states driven through a fake page: each case presses,
// moves and lets go, and checks the state after every step and what the
// states asked of the page.
const BOXES: Box[] = [
  { id: "a", kind: "layer", x: 100, y: 100, w: 100, h: 100 },
  { id: "t", kind: "layer", x: 400, y: 100, w: 200, h: 50, text: true },
  { id: "p", kind: "layer", x: 100, y: 400, w: 200, h: 200, role: "image", media: { w: 400, h: 200 } },
];
const SCENE: Scene = {
  canvas: { w: 1000, h: 1000 },
  layers: BOXES.map((b) => ({ id: b.id, type: b.text ? "text" : b.role === "image" ? "image" : "kit:Shape", frame: { x: b.x, y: b.y, w: b.w, h: b.h } })),
};

interface Setup {
  tool?: Tool;
  selected?: string[];
  crop?: string;
}

function fakePage(setup: Setup): { ctx: Ctx; calls: string[] } {
  const calls: string[] = [];
  let tool: Tool = setup.tool ?? "select";
  let selected = setup.selected ?? [];
  const ctx: Ctx = {
    poster: () => ({ w: 1000, h: 1000, frames: 1 }),
    zoom: () => 1,
    boxes: () => BOXES,
    allBoxes: () => BOXES,
    scene: () => SCENE,
    guides: () => ({ x: [], y: [] }),
    selected: () => selected,
    select: (ids) => {
      selected = ids;
      calls.push(`select [${ids.join(",")}]`);
    },
    tool: () => tool,
    setTool: (t) => {
      tool = t;
      calls.push(`tool ${t}`);
    },
    preview: (edits) => calls.push(`preview ${edits.map((e) => e.id).join(",")}`),
    commit: (build) => calls.push(`commit ${build(SCENE).ops.map((o) => `${o.op} ${"id" in o ? o.id : ""}`).join(", ")}`),
    live: () => {},
    clearLive: () => {},
    pan: (dx, dy) => calls.push(`pan ${dx},${dy}`),
    insert: (t, at) => calls.push(`insert ${t} ${"w" in at ? `${at.w}x${at.h}` : `at ${at.x},${at.y}`}`),
    doubleClick: (b) => {
      calls.push(`double ${b.id}`);
      return !!b.text;
    },
    crop: () => setup.crop ?? null,
    copy: (moves) => calls.push(`copy ${moves.map((m) => m.id).join(",")}`),
  };
  return { ctx, calls };
}

type Step = ["down" | "move" | "up" | "double", number, number, Partial<Pointer>?] | ["cancel"];

const pointer = (x: number, y: number, more: Partial<Pointer> = {}): Pointer => ({ sx: x, sy: y, x, y, shift: false, alt: false, ctrl: false, button: 0, ...more });

function run(m: Machine, step: Step): StateName {
  if (step[0] === "cancel") m.cancel();
  else {
    const p = pointer(step[1], step[2], step[3]);
    if (step[0] === "down") m.pointerDown(p);
    else if (step[0] === "move") m.pointerMove(p);
    else if (step[0] === "up") m.pointerUp(p);
    else m.doubleClick(p);
  }
  return m.state;
}

describe("the tool states", () => {
  it.each<[string, Setup, Step[], StateName[], string[]]>([
    ["a click on empty poster clears the selection", { selected: ["a"] }, [["down", 50, 50], ["up", 50, 50]], ["pointing", "idle"], ["select []"]],
    ["a click on a box selects it", {}, [["down", 150, 150], ["up", 150, 150]], ["pointing", "idle"], ["select [a]"]],
    ["a shift-click adds to the selection", { selected: ["a"] }, [["down", 450, 120, { shift: true }], ["up", 450, 120]], ["pointing", "idle"], ["select [a,t]"]],
    [
      "a drag on a selected box moves it, once past the drag distance",
      { selected: ["a"] },
      [["down", 150, 150], ["move", 151, 150], ["move", 170, 150], ["up", 170, 150]],
      ["pointing", "pointing", "dragging", "idle"],
      ["preview a", "commit patch a"],
    ],
    ["an Alt-drag copies", { selected: ["a"] }, [["down", 150, 150, { alt: true }], ["move", 170, 150, { alt: true }], ["up", 170, 150]], ["pointing", "dragging", "idle"], ["copy a"]],
    ["a drag from empty poster selects with a box", {}, [["down", 50, 50], ["move", 250, 250], ["up", 250, 250]], ["pointing", "brushing", "idle"], ["select []", "select [a]"]],
    ["the hand tool pans", { tool: "hand" }, [["down", 0, 0], ["move", 10, 5], ["up", 10, 5]], ["panning", "panning", "idle"], ["pan 10,5"]],
    ["the middle button pans with any tool", { tool: "rect" }, [["down", 0, 0, { button: 1 }], ["up", 0, 0]], ["panning", "idle"], []],
    ["a click with the rectangle tool inserts there and goes back to select", { tool: "rect" }, [["down", 500, 500], ["up", 500, 500]], ["inserting", "idle"], ["tool select", "insert rect at 500,500"]],
    ["a drag with the text tool inserts into the band", { tool: "text" }, [["down", 500, 500], ["move", 600, 560], ["up", 600, 560]], ["inserting", "inserting", "idle"], ["tool select", "insert text 100x60"]],
    ["a corner handle resizes", { selected: ["a"] }, [["down", 200, 200], ["move", 230, 230], ["up", 230, 230]], ["resizing", "resizing", "idle"], ["preview a", "commit patch a"]],
    ["the handle above a box turns it", { selected: ["a"] }, [["down", 150, 76], ["move", 250, 150], ["up", 250, 150]], ["rotating", "rotating", "idle"], ["preview a", "commit patch a"]],
    ["in crop mode a press on the photo moves the picture", { crop: "p" }, [["down", 200, 500], ["move", 250, 500], ["up", 250, 500]], ["cropping", "cropping", "idle"], ["preview p", "commit patch p"]],
    ["Escape during a drag takes the preview back and writes nothing", { selected: ["a"] }, [["down", 150, 150], ["move", 170, 150], ["cancel"], ["up", 170, 150]], ["pointing", "dragging", "idle", "idle"], ["preview a", "preview "]],
    ["Escape while inserting goes back to select", { tool: "ellipse" }, [["down", 500, 500], ["cancel"]], ["inserting", "idle"], ["tool select", "preview "]],
    ["a double click on a text types into it", {}, [["double", 450, 120]], ["typing"], ["double t"]],
    ["a double click elsewhere stays idle", {}, [["double", 150, 150]], ["idle"], ["double a"]],
  ])("%s", (_name, setup, steps, states, calls) => {
    const page = fakePage(setup);
    const m = new Machine(page.ctx);
    expect(steps.map((s) => run(m, s))).toEqual(states);
    expect(page.calls).toEqual(calls);
  });

  it("takes only the payload each state declares", () => {
    const m = new Machine(fakePage({}).ctx);
    const p = pointer(0, 0);
    m.to("panning", p);
    expect(m.state).toBe("panning");
    // @ts-expect-error pointing needs the box under the pointer
    m.to("pointing", { p });
    // @ts-expect-error idle takes nothing
    m.to("idle", p);
    expect(m.state).toBe("idle");
  });
});
