// The window tests' page: runs the case named in the query and reports
// what it saw through the bridge's Report operation.
"use strict";
(() => {
  const bridge = window.__lumarelBridge;
  const params = new URLSearchParams(location.search);
  const report = (name, value) => bridge.call("Report", [name, value]);
  const settle = async (p) => {
    try {
      return { ok: true, value: await p };
    } catch (e) {
      return { ok: false, error: e instanceof Error ? e.message : String(e), isError: e instanceof Error };
    }
  };
  const frames = () => new Promise((r) => requestAnimationFrame(() => requestAnimationFrame(r)));
  const tricky = "</script><!-- \u2028\u2029 \uD83D\uDE00 \"q\" \\ end";

  const cases = {
    async binding() {
      let replaced;
      try {
        window.__lumarelBridge = null;
      } catch (e) {
        // strict mode: the property is read-only
      }
      replaced = window.__lumarelBridge !== bridge;
      await report("binding", {
        type: typeof bridge,
        frozen: Object.isFrozen(bridge),
        desktop: bridge.isDesktop,
        replaced,
        echo: await settle(bridge.call("Echo", [{ text: tricky, n: 1.5, list: [], big: 9007199254740991 }])),
        fail: await settle(bridge.call("Fail", ["That didn't work. Try again."])),
        unknown: await settle(bridge.call("Nope", [])),
        wrongKind: await settle(bridge.call("Slow", ["ten"])),
        arity: await settle(bridge.call("Fail", [])),
        runtimeViaCall: await settle(bridge.call("runtime:quit", [])),
        maximised: await settle(bridge.isMaximised()),
        badBackground: await settle(bridge.setBackground(300, 0, 0, 255)),
      });
    },

    async parallel() {
      const calls = Array.from({ length: 10 }, () => settle(bridge.call("Slow", [10])));
      await report("parallel", await Promise.all(calls));
    },

    async events() {
      const got = [];
      let other = 0;
      const off = bridge.on("test:other", () => { other++; });
      off();
      // A listener that throws must not keep the events from the others.
      window.addEventListener("error", (e) => e.preventDefault());
      bridge.on("test:event", () => { throw new Error("a faulty listener"); });
      const all = new Promise((resolve) => {
        bridge.on("test:event", (p) => {
          got.push(p);
          if (got.length === 1000) resolve();
        });
      });
      await bridge.call("Emit", ["test:other", 3, "x"]);
      await bridge.call("Emit", ["test:event", 1000, tricky]);
      await all;
      await report("events", {
        count: got.length,
        inOrder: got.every((p, i) => p.i === i),
        intact: got.every((p) => p.text === tricky),
        other,
      });
    },

    async drop() {
      const got = new Promise((resolve) => bridge.onFileDrop((x, y, paths) => resolve({ x, y, paths })));
      await report("drop-ready", true);
      await report("drop", await got);
    },

    async scheme() {
      const get = async (path) => {
        const r = await fetch(path);
        return { status: r.status, type: r.headers.get("content-type"), body: await r.text() };
      };
      await report("scheme", {
        home: await get("/home"),
        chunk: await get("/static/chunks/app.js"),
        file: await get("/files/p%201/assets/My%20photo%20%231.png?fx=%5B1%5D"),
        missing: await get("/nope.js"),
      });
    },

    async iframe() {
      const fromFrame = new Promise((resolve) => window.addEventListener("message", (e) => resolve(e.data)));
      const f = document.createElement("iframe");
      f.src = `http://127.0.0.1:${params.get("port")}/frame.html`;
      document.body.append(f);
      await report("iframe", await fromFrame);
    },

    async navigation() {
      // Two links the test clicks for real: a new window and this frame.
      const link = (id, href, target, top) => {
        const a = document.createElement("a");
        a.id = id;
        a.href = href;
        if (target) a.target = target;
        a.textContent = id;
        a.style.cssText = `position:absolute;left:0;top:${top}px;width:300px;height:100px;background:#fde589`;
        document.body.append(a);
      };
      link("newwin", "https://example.com/new-window", "_blank", 40);
      link("samewin", "https://example.com/clicked", "", 160);
      // Without a click, no window opens at all.
      window.open("https://example.com/unasked");
      await report("navigation-ready", {
        file: await settle(bridge.openURL("file:///etc/passwd")),
        script: await settle(bridge.openURL("javascript:alert(1)")),
        web: await settle(bridge.openURL("https://example.com/asked")),
        spaced: await settle(bridge.openURL("https://example.com/a file.pdf")),
        spacedHost: await settle(bridge.openURL("https://exa mple.com/")),
      });
    },

    async storage() {
      const before = localStorage.getItem("lumarel.test");
      localStorage.setItem("lumarel.test", String(Number(before || 0) + 1));
      await report("storage", before);
    },

    async paint() {
      await frames();
      await report("painted", { width: innerWidth, height: innerHeight });
    },

    async sink() {
      const n = Number(params.get("n") || 10000);
      let count = 0;
      let inOrder = true;
      const all = new Promise((resolve) => bridge.on("bench:event", (p) => {
        if (p.i !== count) inOrder = false;
        count++;
        if (count === n) resolve();
      }));
      await report("sink-ready", true);
      await all;
      await report("sink", { count, inOrder });
    },

    async roundtrip() {
      // One call after the other: the gaps between their arrivals are the
      // round trips (this page's clock is too coarse to time one call).
      const n = Number(params.get("n") || 1000);
      const t = performance.now();
      for (let i = 0; i < n; i++) await bridge.call("Empty", []);
      await report("roundtrip", { n, mean_ms: (performance.now() - t) / n });
    },

    async files() {
      // A project file through the page scheme: as a picture, whole, in
      // part, and one that is missing.
      const url = params.get("url");
      const img = new Image();
      const loaded = new Promise((resolve) => {
        img.onload = () => resolve(img.naturalWidth + "x" + img.naturalHeight);
        img.onerror = () => resolve("error");
      });
      img.src = url;
      const whole = await fetch(url, { cache: "no-store" });
      const bytes = (await whole.arrayBuffer()).byteLength;
      const part = await fetch(url, { cache: "no-store", headers: { Range: "bytes=0-7" } });
      const head = Array.from(new Uint8Array(await part.arrayBuffer()));
      const missing = await fetch(url.replace(/[^/]*$/, "missing.png"), { cache: "no-store" });
      await report("files", {
        image: await loaded,
        status: whole.status,
        type: whole.headers.get("content-type"),
        nosniff: whole.headers.get("x-content-type-options"),
        bytes,
        partStatus: part.status,
        partRange: part.headers.get("content-range"),
        head,
        missing: missing.status,
        missingText: await missing.text(),
      });
    },

    async fileloop() {
      // One whole fetch of a project file after the other.
      const url = params.get("url");
      const n = Number(params.get("n") || 200);
      const t = performance.now();
      let bytes = 0;
      for (let i = 0; i < n; i++) bytes += (await (await fetch(url, { cache: "no-store" })).arrayBuffer()).byteLength;
      await report("fileloop", { n, bytes, mean_ms: (performance.now() - t) / n });
    },
  };

  const name = params.get("case");
  if (name && cases[name]) {
    cases[name]().catch((e) => report("error", String(e && e.stack || e)));
  }
})();
