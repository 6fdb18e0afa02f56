import { afterEach, beforeEach, describe, expect, it } from "vitest";

import { fileURL, FX_LOOK, FX_QUICK } from "../../src/bridge/files";
import { fakeBound } from "./stub";

describe("fileURL", () => {
  beforeEach(() => {
    window.__lumarelBridge = fakeBound();
  });
  afterEach(() => {
    delete window.__lumarelBridge;
  });

  it.each([
    ["p 1", "assets/My photo #1.png", "/files/p%201/assets/My%20photo%20%231.png"],
    ["abc", "brand/logo/light.svg", "/files/abc/brand/logo/light.svg"],
    ["abc", "assets/100%?.png", "/files/abc/assets/100%25%3F.png"],
    ["abc", "assets/café & co.jpg", "/files/abc/assets/caf%C3%A9%20%26%20co.jpg"],
    ["a/b", "x.png", "/files/a%2Fb/x.png"],
    ["abc", "", ""],
  ])("%j + %j gives %j", (project, path, want) => {
    expect(fileURL(project, path)).toBe(want);
  });

  it("decodes back to the project and path it was made from", () => {
    const path = "assets/ünïcode/a b#c?d%e&f=g/h+i.png";
    const url = new URL(fileURL("p 1", path), "http://127.0.0.1");
    const [, files, project, ...rest] = url.pathname.split("/");
    expect(files).toBe("files");
    expect(decodeURIComponent(project)).toBe("p 1");
    expect(rest.map(decodeURIComponent).join("/")).toBe(path);
    expect(url.search).toBe("");
  });

  it.each([
    [{ steps: [{ type: "mono" }], w: FX_LOOK }, "?fx=%5B%7B%22type%22%3A%22mono%22%7D%5D&fxw=160"],
    [{ steps: [{ type: "trace", levels: 6 }], svg: true as const }, "?fx=%5B%7B%22type%22%3A%22trace%22%2C%22levels%22%3A6%7D%5D&svg=1"],
  ])("adds the effect query %j", (fx, query) => {
    expect(fileURL("p", "assets/a.png", fx)).toBe("/files/p/assets/a.png" + query);
    const url = new URL(fileURL("p", "assets/a.png", fx), "http://127.0.0.1");
    expect(JSON.parse(url.searchParams.get("fx")!)).toEqual(fx.steps);
  });
  it("asks for the photo itself with an empty recipe", () => {
    expect(fileURL("p", "assets/a.png", { steps: [], w: FX_QUICK })).toBe("/files/p/assets/a.png");
  });


  it("is empty outside the desktop window", () => {
    delete window.__lumarelBridge;
    expect(fileURL("p 1", "assets/a.png")).toBe("");
    window.__lumarelBridge = fakeBound(undefined, false);
    expect(fileURL("p 1", "assets/a.png")).toBe("");
  });
});
