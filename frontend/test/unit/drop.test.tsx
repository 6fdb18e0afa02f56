import { act, cleanup, render } from "@testing-library/react";
import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";

import { resetBridgeForTests } from "../../src/bridge/bridge";
import { useFileDrop, type DropHandler } from "../../src/bridge/drop";
import { fakeBound, type FakeBound } from "./stub";

function Zone({ name, onDrop }: { name: string; onDrop: DropHandler }) {
  const props = useFileDrop(name, onDrop);
  return (
    <div {...props} data-testid={name}>
      <span data-testid={`${name}-inner`}>inside</span>
    </div>
  );
}

let b: FakeBound;
beforeEach(() => {
  resetBridgeForTests();
  b = fakeBound();
  window.__lumarelBridge = b;
});
afterEach(() => {
  cleanup();
  delete window.__lumarelBridge;
  vi.restoreAllMocks();
});

// happy-dom draws nothing, so the element under a point is set by hand.
function under(el: Element | null) {
  vi.spyOn(document, "elementFromPoint").mockReturnValue(el);
}

describe("drop zones", () => {
  it("sends a drop to the zone under the point, and a drop elsewhere nowhere", () => {
    const assets = vi.fn();
    const canvas = vi.fn();
    const { getByTestId } = render(
      <>
        <Zone name="assets" onDrop={assets} />
        <Zone name="req:r1" onDrop={canvas} />
      </>,
    );
    expect(b.onFileDrop).toHaveBeenCalledTimes(1);
    under(getByTestId("req:r1-inner"));
    b.drop(40, 60, ["/home/sam/a.png"]);
    expect(canvas).toHaveBeenCalledWith(["/home/sam/a.png"], { x: 40, y: 60 });
    under(document.body);
    b.drop(1, 1, ["/home/sam/b.png"]);
    under(null);
    b.drop(-5, -5, ["/home/sam/c.png"]);
    expect(assets).not.toHaveBeenCalled();
    expect(canvas).toHaveBeenCalledTimes(1);
  });

  it("ignores an element named like a zone that no page registered", () => {
    const assets = vi.fn();
    const { container } = render(<Zone name="assets" onDrop={assets} />);
    const stray = document.createElement("div");
    stray.setAttribute("data-drop", "logo:dark");
    container.append(stray);
    under(stray);
    b.drop(1, 1, ["/x.png"]);
    expect(assets).not.toHaveBeenCalled();
  });

  it("unhooks from the window when the last zone goes", () => {
    const view = render(<Zone name="assets" onDrop={() => {}} />);
    under(view.getByTestId("assets"));
    view.unmount();
    const fn = vi.fn();
    render(<Zone name="canvas" onDrop={fn} />);
    expect(b.onFileDrop).toHaveBeenCalledTimes(2);
  });

});
