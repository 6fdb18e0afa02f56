// Which designs stay picked when the design list changes or the person
// picks on the board: a prompt for several designs names only designs that
// still exist, and the design on screen stays picked when nothing else is.
import { beforeEach, describe, expect, it } from "vitest";

import type { Design } from "../../src/bridge/types";
import { applyDesigns, togglePicked } from "../../src/design/designs";
import { useDesign } from "../../src/design/store";

const d = (id: string): Design => ({ id, name: id, width: 1080, height: 1080, frames: 1, layers: [] });

describe("picked designs", () => {
  beforeEach(() => useDesign.setState({ designs: ["d1", "d2", "d3"].map(d), designId: "d1", picked: ["d1"], selected: ["h1"] }));

  it.each([
    ["a new list keeps the picked designs still listed", ["d1", "d2"], ["d1", "d2", "d3"], "d1", ["d1", "d2"], ["h1"]],
    ["a picked design gone from the list leaves the picked ones", ["d1", "d3"], ["d1", "d2"], "d1", ["d1"], ["h1"]],
    ["the design on screen gone: the next one on screen is picked alone", ["d1", "d2"], ["d2", "d3"], "d2", ["d2"], []],
  ])("%s", (_, picked, listed, onScreen, want, selected) => {
    useDesign.setState({ picked });
    applyDesigns(listed.map(d));
    const s = useDesign.getState();
    expect([s.designId, s.picked, s.selected]).toEqual([onScreen, want, selected]);
  });

  it("Shift-click adds and takes out; taking out the last leaves the design on screen", () => {
    const picks: string[][] = [];
    for (const id of ["d2", "d3", "d1", "d2", "d3"]) {
      togglePicked(id);
      picks.push(useDesign.getState().picked);
    }
    expect(picks).toEqual([["d1", "d2"], ["d1", "d2", "d3"], ["d2", "d3"], ["d3"], ["d1"]]);
  });
});
