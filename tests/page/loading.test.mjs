// Loading the page: which screen it shows for each configuration, the
// subscriptions it makes, and what it does when the core fails it.

import assert from "node:assert/strict";
import { after, before, describe, test } from "node:test";
import { REGISTERED, TEST_TIMEOUT_MS, eventually, suiteFixtures } from "./harness.mjs";

const fx = suiteFixtures(before, after);
const EVENTS = ["connection-status", "tool-enabled", "tool-called"];

describe("the document", { timeout: TEST_TIMEOUT_MS }, () => {
  test("is one English document titled Corvane that loads main.js as its only script", async () => {
    const app = await fx.open();
    try {
      await app.ready();
      const { page } = app;
      assert.equal(await page.title(), "Corvane");
      assert.equal(await page.locator("html").getAttribute("lang"), "en");
      const scripts = await page.locator("script").evaluateAll((els) =>
        els.map((s) => ({ type: s.type, src: s.getAttribute("src"), inline: s.textContent.trim() })));
      assert.deepEqual(scripts, [{ type: "module", src: "main.js", inline: "" }]);
      assert.deepEqual(app.requests, ["/", "/main.js"]);
      assert.equal(await app.text("#version-label"), "v0.1.0");
    } finally {
      await app.close();
    }
  });

  test("cannot have its text selected", async () => {
    const app = await fx.open({ config: REGISTERED });
    try {
      await app.ready();
      const selected = () => app.page.evaluate(() => String(getSelection()));
      for (const selector of ["#endpoint-url", "#status-text", "#activity-empty", ".tool-desc >> nth=0"]) {
        await app.page.locator(selector).dblclick();
        assert.equal(await selected(), "", selector);
        await app.page.locator(selector).click({ clickCount: 3 });
        assert.equal(await selected(), "", selector);
      }
      await app.page.keyboard.press("Control+A");
      assert.equal(await selected(), "");
    } finally {
      await app.close();
    }
  });
});

describe("loading", { timeout: TEST_TIMEOUT_MS }, () => {
  const cases = [
    { name: "no configuration", config: null, screen: "setup" },
    { name: "a configuration without a user name", config: { token: "t", tool_auth_modes: {} }, screen: "setup" },
    { name: "an empty user name", config: { username: "", token: "t" }, screen: "setup" },
    { name: "a registered configuration", config: REGISTERED, screen: "main" },
  ];
  for (const c of cases) {
    test(`${c.name}: the ${c.screen} screen, then the three subscriptions in order`, async () => {
      const app = await fx.open({ config: c.config });
      try {
        await app.ready();
        assert.deepEqual(await app.subscriptions(), EVENTS);
        assert.equal(await app.visible("#setup-screen"), c.screen === "setup");
        assert.equal(await app.visible("#main-screen"), c.screen === "main");
        const getConfig = await app.calls("get_config");
        assert.equal(getConfig.length, 1);
        assert.deepEqual(getConfig[0].args, {});
        if (c.screen === "main") {
          assert.equal(await app.text("#endpoint-url"), "http://localhost:8787/u/alice/mcp");
          assert.equal(await app.text("#status-text"), "Connecting…");
          assert.equal(await app.page.locator("#status-dot").getAttribute("class"), "status-dot");
        } else {
          assert.equal(await app.text("#setup-status"), "");
          assert.ok(await app.page.locator("#register-btn").isEnabled());
        }
      } finally {
        await app.close();
      }
    });
  }

  test("until get_config answers, the setup screen is shown and nothing is subscribed", async () => {
    const app = await fx.open({ holdConfig: true });
    try {
      const call = await app.waitForCall("get_config");
      assert.ok(await app.visible("#setup-screen"));
      assert.ok(!(await app.visible("#main-screen")));
      assert.deepEqual(await app.subscriptions(), []);
      await app.resolve(call, REGISTERED);
      await app.ready();
      assert.ok(await app.visible("#main-screen"));
      assert.ok(!(await app.visible("#setup-screen")));
    } finally {
      await app.close();
    }
  });

  test("get_config failing: setup screen, no subscriptions, the error in the console, and Get started still works", async () => {
    const app = await fx.open({ configError: "config unreadable" });
    try {
      await eventually(() => assert.ok(app.consoleErrors().some((t) => t.includes("config unreadable"))));
      assert.deepEqual(await app.subscriptions(), []);
      assert.ok(await app.visible("#setup-screen"));
      assert.equal(await app.text("#setup-status"), "");

      await app.page.click("#register-btn");
      const call = await app.waitForCall("register_device");
      await app.resolve(call, REGISTERED);
      await eventually(async () => assert.equal(await app.text("#setup-status"), "Connected! Setting up…"));
      await app.advance(800);
      assert.ok(await app.visible("#main-screen"));
    } finally {
      await app.close();
    }
  });

  test("a subscription failing: the later ones are not made, and the error goes to the console", async () => {
    const app = await fx.open({ config: REGISTERED, listenFailures: { "tool-enabled": "no such event" } });
    try {
      await eventually(() => assert.ok(app.consoleErrors().some((t) => t.includes("no such event"))));
      assert.deepEqual(await app.subscriptions(), ["connection-status", "tool-enabled"]);
      assert.ok(await app.visible("#main-screen"));
      await app.emit("connection-status", "connected");
      assert.equal(await app.text("#status-text"), "Connected");
    } finally {
      await app.close();
    }
  });
});
