// The main screen's header, endpoint card and footer: the connection status,
// the endpoint address and its Copy button, and the two footer links.

import assert from "node:assert/strict";
import { after, before, describe, test } from "node:test";
import { REGISTERED, TEST_TIMEOUT_MS, eventually, suiteFixtures } from "./harness.mjs";

const fx = suiteFixtures(before, after);

async function openMain(options = {}) {
  const app = await fx.open({ config: REGISTERED, ...options });
  await app.ready();
  return app;
}

const readClipboard = (app) => app.page.evaluate(() => navigator.clipboard.readText());
const writeClipboard = (app, text) => app.page.evaluate((t) => navigator.clipboard.writeText(t), text);

describe("connection status", { timeout: TEST_TIMEOUT_MS }, () => {
  // [status event, text shown, the dot's state: its class besides status-dot]
  const cases = [
    ["connected", "Connected", "connected"],
    ["connecting", "Connecting…", "connecting"],
    ["disconnected", "Disconnected", "disconnected"],
    ["reconnecting", "reconnecting", null],
    ["<i>odd</i>", "<i>odd</i>", null],
  ];
  // In an order where each state replaces a different one.
  const order = [...cases, cases[0], cases[3], cases[1], cases[2]];
  const LOOK = ["background-color", "box-shadow"];
  const dotState = (app) => app.page.locator("#status-dot").evaluate(
    (el) => [...el.classList].filter((c) => c !== "status-dot"));

  test(`every status sets the text and the dot's state: ${cases.map(([s, t, d]) => `${s} → ${t}, ${d ?? "none"}`).join("; ")}`, async () => {
    const app = await openMain();
    try {
      assert.equal(await app.text("#status-text"), "Connecting…");
      assert.deepEqual(await dotState(app), []);
      for (const [status, text, state] of order) {
        await app.emit("connection-status", status);
        assert.equal(await app.text("#status-text"), text, status);
        assert.equal(await app.page.locator("#status-text *").count(), 0);
        assert.deepEqual(await dotState(app), state ? [state] : [], status);
      }
    } finally {
      await app.close();
    }
  });

  test("each state has a look of its own and an unknown one looks like none; only connecting pulses", async () => {
    const app = await openMain();
    try {
      const none = await app.look("#status-dot", LOOK);
      assert.equal(await app.animated("#status-dot"), false);
      const looks = new Map();
      for (const [status, , state] of order) {
        await app.emit("connection-status", status);
        const look = await app.look("#status-dot", LOOK);
        if (state === null) {
          assert.deepEqual(look, none, status);
        } else {
          if (!looks.has(state)) looks.set(state, look);
          assert.deepEqual(look, looks.get(state), `${status} looks as it did before`);
        }
        assert.equal(await app.animated("#status-dot"), state === "connecting", status);
      }
      const distinct = new Set([none, ...looks.values()].map((look) => JSON.stringify(look)));
      assert.equal(distinct.size, 4, [...distinct].join("\n"));
    } finally {
      await app.close();
    }
  });
});

describe("endpoint address and footer links", { timeout: TEST_TIMEOUT_MS }, () => {
  const cases = [
    { serviceUrl: "https://corvane.example", endpoint: "https://corvane.example/u/alice/mcp" },
    { serviceUrl: "https://corvane.example:8443", endpoint: "https://corvane.example:8443/u/alice/mcp" },
    { serviceUrl: "http://localhost:8787", endpoint: "http://localhost:8787/u/alice/mcp" },
    { serviceUrl: "http://127.0.0.1:9000/", base: "http://127.0.0.1:9000", endpoint: "http://127.0.0.1:9000/u/alice/mcp" },
    { serviceUrl: undefined, base: "http://localhost:8787", endpoint: "http://localhost:8787/u/alice/mcp" },
  ];
  for (const c of cases) {
    const base = c.base ?? c.serviceUrl;
    test(`service ${c.serviceUrl ?? "(not given)"}: shows and copies ${c.endpoint}, opens its account page with the token as it is, and the help page`, async () => {
      // Every character that means something in a URL, and a space.
      const token = "a+b/c=d?e&f#g%h i;j,k:l@m$n";
      const config = { ...REGISTERED, token };
      const app = await openMain({ config, serviceUrl: c.serviceUrl, replies: { open_url: { ok: null } } });
      try {
        assert.equal(await app.text("#endpoint-url"), c.endpoint);

        await app.page.getByRole("button", { name: "Copy" }).click();
        await eventually(async () => assert.equal(await app.text("#copy-btn"), "Copied!"));
        assert.equal(await readClipboard(app), c.endpoint);

        await app.page.getByRole("button", { name: "Account & billing" }).click();
        const account = new URL((await app.waitForCall("open_url")).args.url);
        assert.equal(account.origin + account.pathname, `${base}/account`);
        assert.equal(account.hash, "");
        assert.deepEqual([...account.searchParams], [["token", token]]);

        await app.page.getByRole("button", { name: "Help" }).click();
        const help = await app.waitForCall("open_url", 2);
        assert.deepEqual(help.args, { url: base });
      } finally {
        await app.close();
      }
    });
  }

  test("a long address is cut with an ellipsis on one line; Copy stays in view", async () => {
    // Hyphens: places where a line could break.
    const app = await openMain({ config: { ...REGISTERED, username: Array(15).fill("longname").join("-") } });
    try {
      const box = await app.page.locator("#endpoint-url").evaluate((el) => {
        const long = { height: el.getBoundingClientRect().height, overflow: el.scrollWidth > el.clientWidth };
        const text = el.textContent;
        el.textContent = "x";
        const oneLine = el.getBoundingClientRect().height;
        el.textContent = text;
        return { overflow: long.overflow, oneLine: long.height === oneLine, ellipsis: getComputedStyle(el).textOverflow };
      });
      assert.deepEqual(box, { overflow: true, oneLine: true, ellipsis: "ellipsis" });
      const copy = await app.page.locator("#copy-btn").boundingBox();
      const viewport = app.page.viewportSize();
      assert.ok(copy.x >= 0 && copy.x + copy.width <= viewport.width, JSON.stringify(copy));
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

  test("the footer: two links that show when the pointer is on them, and the version", async () => {
    const app = await openMain();
    try {
      const colour = (locator) => locator.evaluate((el) => getComputedStyle(el).color);
      for (const name of ["Account & billing", "Help"]) {
        const link = app.page.getByRole("button", { name });
        const resting = await colour(link);
        await link.hover();
        await eventually(async () => assert.notEqual(await colour(link), resting, name));
        await app.page.mouse.move(0, 0);
      }
      assert.equal(await app.text("#version-label"), "v0.1.0");
    } finally {
      await app.close();
    }
  });
});
