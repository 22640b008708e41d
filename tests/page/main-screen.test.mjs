// The main screen's header, endpoint card and footer: the connection status,
// the endpoint address and its Copy button, and the two footer links.

import assert from "node:assert/strict";
import { after, before, describe, test } from "node:test";
import { REGISTERED, TEST_TIMEOUT_MS, eventually, suiteFixtures } from "./harness.mjs";

const fx = suiteFixtures(before, after);

const GREEN = "rgb(63, 185, 80)";
const YELLOW = "rgb(210, 153, 34)";
const RED = "rgb(248, 81, 73)";
const MUTED = "rgb(139, 148, 158)";

async function openMain(options = {}) {
  const app = await fx.open({ config: REGISTERED, ...options });
  await app.ready();
  return app;
}

const readClipboard = (app) => app.page.evaluate(() => navigator.clipboard.readText());
const writeClipboard = (app, text) => app.page.evaluate((t) => navigator.clipboard.writeText(t), text);

describe("connection status", { timeout: TEST_TIMEOUT_MS }, () => {
  const cases = [
    { status: "connected", text: "Connected", colour: GREEN, glow: true, pulse: false },
    { status: "connecting", text: "Connecting…", colour: YELLOW, glow: false, pulse: true },
    { status: "disconnected", text: "Disconnected", colour: RED, glow: false, pulse: false },
    { status: "reconnecting", text: "reconnecting", colour: MUTED, glow: false, pulse: false },
    { status: "<i>odd</i>", text: "<i>odd</i>", colour: MUTED, glow: false, pulse: false },
  ];

  test("every status sets the dot's look and the text; the dot is 8 px round and fades over 0.3 s", async () => {
    const app = await openMain();
    try {
      assert.equal(await app.text("#status-text"), "Connecting…");
      assert.equal(await app.style("#status-dot", "background-color"), MUTED);
      assert.equal(await app.style("#status-dot", "width"), "8px");
      assert.equal(await app.style("#status-dot", "height"), "8px");
      assert.equal(await app.style("#status-dot", "border-radius"), "50%");
      assert.match(await app.style("#status-dot", "transition"), /background-color 0\.3s/);

      // In an order where each look replaces a different one.
      for (const c of [...cases, cases[0], cases[3], cases[1], cases[2]]) {
        await app.emit("connection-status", c.status);
        assert.equal(await app.text("#status-text"), c.text, c.status);
        assert.equal(await app.page.locator("#status-text *").count(), 0);
        // The colour fades in, in real time: wait for it to settle.
        await eventually(async () =>
          assert.equal(await app.style("#status-dot", "background-color"), c.colour, c.status));
        const shadow = await app.style("#status-dot", "box-shadow");
        if (c.glow) assert.match(shadow, /^rgb\(63, 185, 80\) 0px 0px 6px/, c.status);
        await eventually(async () => {
          const s = await app.style("#status-dot", "box-shadow");
          if (!c.glow) assert.equal(s, "none", c.status);
        });
        const animation = await app.page.locator("#status-dot").evaluate((el) => {
          const s = getComputedStyle(el);
          return [s.animationName, s.animationDuration, s.animationTimingFunction, s.animationIterationCount];
        });
        if (c.pulse) assert.deepEqual(animation, ["pulse", "1s", "ease-in-out", "infinite"], c.status);
        else assert.equal(animation[0], "none", c.status);
      }
    } finally {
      await app.close();
    }
  });

  test("the pulse goes from full opacity to 0.4 and back", async () => {
    const app = await openMain();
    try {
      await app.emit("connection-status", "connecting");
      const frames = await app.page.locator("#status-dot").evaluate((el) =>
        el.getAnimations().filter((a) => a.animationName === "pulse")
          .map((a) => a.effect.getKeyframes().map((k) => [k.offset, k.opacity])));
      assert.deepEqual(frames, [[[0, "1"], [0.5, "0.4"], [1, "1"]]]);
    } finally {
      await app.close();
    }
  });
});

describe("endpoint address and footer links", { timeout: TEST_TIMEOUT_MS }, () => {
  const cases = [
    { serviceUrl: "https://corvane.example", endpoint: "https://alice.corvane.example/mcp" },
    { serviceUrl: "https://corvane.example:8443", endpoint: "https://alice.corvane.example:8443/mcp" },
    { serviceUrl: "http://localhost:8787", endpoint: "http://localhost:8787/u/alice/mcp" },
    { serviceUrl: "http://127.0.0.1:9000/", base: "http://127.0.0.1:9000", endpoint: "http://127.0.0.1:9000/u/alice/mcp" },
    { serviceUrl: undefined, base: "http://localhost:8787", endpoint: "http://localhost:8787/u/alice/mcp" },
  ];
  for (const c of cases) {
    const base = c.base ?? c.serviceUrl;
    test(`service ${c.serviceUrl ?? "(not given)"}: shows and copies ${c.endpoint}, opens its account and help pages`, async () => {
      const config = { ...REGISTERED, token: "tok+/=?&x" };
      const app = await openMain({ config, serviceUrl: c.serviceUrl, replies: { open_url: { ok: null } } });
      try {
        assert.equal(await app.text("#endpoint-url"), c.endpoint);

        await app.page.getByRole("button", { name: "Copy" }).click();
        await eventually(async () => assert.equal(await app.text("#copy-btn"), "Copied!"));
        assert.equal(await readClipboard(app), c.endpoint);

        await app.page.getByRole("button", { name: "Account & billing" }).click();
        const account = await app.waitForCall("open_url");
        assert.deepEqual(account.args, { url: `${base}/account?token=tok+/=?&x` });

        await app.page.getByRole("button", { name: "Help" }).click();
        const help = await app.waitForCall("open_url", 2);
        assert.deepEqual(help.args, { url: base });
      } finally {
        await app.close();
      }
    });
  }

  test("a long address is cut with an ellipsis on one line", async () => {
    const app = await openMain({ config: { ...REGISTERED, username: "a".repeat(120) } });
    try {
      const box = await app.page.locator("#endpoint-url").evaluate((el) => {
        const s = getComputedStyle(el);
        return { overflow: el.scrollWidth > el.clientWidth, ellipsis: s.textOverflow, wrap: s.whiteSpace, font: s.fontFamily };
      });
      assert.deepEqual({ ...box, font: /monospace/.test(box.font) },
        { overflow: true, ellipsis: "ellipsis", wrap: "nowrap", font: true });
      assert.equal(await app.style("#endpoint-url", "color"), "rgb(88, 166, 255)");
    } finally {
      await app.close();
    }
  });

  test("Copy reads Copied! for 2000 ms", async () => {
    const app = await openMain();
    try {
      await app.page.click("#copy-btn");
      await eventually(async () => assert.equal(await app.text("#copy-btn"), "Copied!"));
      await app.advance(1999);
      assert.equal(await app.text("#copy-btn"), "Copied!");
      await app.advance(1);
      assert.equal(await app.text("#copy-btn"), "Copy");
    } finally {
      await app.close();
    }
  });

  test("Copy twice within 2 s: Copy again 2 s after the second click", async () => {
    const app = await openMain();
    try {
      await app.page.click("#copy-btn");
      await eventually(async () => assert.equal(await app.text("#copy-btn"), "Copied!"));
      await app.advance(1500);
      await writeClipboard(app, "something else");
      await app.page.click("#copy-btn");
      await eventually(async () => assert.equal(await readClipboard(app), "http://localhost:8787/u/alice/mcp"));
      assert.equal(await app.text("#copy-btn"), "Copied!");
      await app.advance(1999);
      assert.equal(await app.text("#copy-btn"), "Copied!");
      await app.advance(1);
      assert.equal(await app.text("#copy-btn"), "Copy");
      await app.advance(5000);
      assert.equal(await app.text("#copy-btn"), "Copy");
    } finally {
      await app.close();
    }
  });

  test("Copy when the clipboard refuses the write: nothing is shown", async () => {
    const app = await openMain({ clipboardFails: true });
    try {
      await app.page.click("#copy-btn");
      await app.advance(100);
      assert.equal(await app.text("#copy-btn"), "Copy");
      assert.deepEqual(app.consoleErrors(), []);
    } finally {
      await app.close();
    }
  });

  test("Copy before any configuration is known does nothing", async () => {
    const app = await fx.open({ config: null });
    try {
      await app.ready();
      await writeClipboard(app, "untouched");
      // The button sits on the hidden main screen: deliver the click to it directly.
      await app.page.locator("#copy-btn").dispatchEvent("click");
      await app.advance(100);
      assert.equal(await readClipboard(app), "untouched");
      assert.equal(await app.text("#copy-btn"), "Copy");
      assert.equal(await app.text("#endpoint-url"), "—");
    } finally {
      await app.close();
    }
  });

  test("Account & billing without a token does nothing", async () => {
    const app = await openMain({ config: { username: "alice", tool_auth_modes: {} }, replies: { open_url: { ok: null } } });
    try {
      await app.page.getByRole("button", { name: "Account & billing" }).click();
      // Help afterwards: its call is the first and only one.
      await app.page.getByRole("button", { name: "Help" }).click();
      await app.waitForCall("open_url");
      assert.deepEqual((await app.calls("open_url")).map((c) => c.args), [{ url: "http://localhost:8787" }]);
    } finally {
      await app.close();
    }
  });

  test("open_url failing shows nothing", async () => {
    const app = await openMain({ replies: { open_url: { error: "no browser" } } });
    try {
      await app.page.getByRole("button", { name: "Help" }).click();
      await eventually(async () => assert.ok((await app.calls("open_url"))[0]?.settled));
      await app.advance(100);
      assert.deepEqual(app.consoleErrors(), []);
      assert.ok(await app.visible("#main-screen"));
    } finally {
      await app.close();
    }
  });

  test("the footer: two links without underline, the version in the border colour", async () => {
    const app = await openMain();
    try {
      for (const name of ["Account & billing", "Help"]) {
        const link = app.page.getByRole("button", { name });
        assert.equal(await link.evaluate((el) => getComputedStyle(el).textDecorationLine), "none");
        assert.equal(await link.evaluate((el) => getComputedStyle(el).color), MUTED);
        await link.hover();
        await eventually(async () =>
          assert.equal(await link.evaluate((el) => getComputedStyle(el).color), "rgb(230, 237, 243)"));
      }
      assert.equal(await app.text("#version-label"), "v0.1.0");
      assert.equal(await app.style("#version-label", "color"), "rgb(48, 54, 61)");
    } finally {
      await app.close();
    }
  });
});
