// The setup screen: registering the computer from "Get started".

import assert from "node:assert/strict";
import { after, before, describe, test } from "node:test";
import { TEST_TIMEOUT_MS, eventually, suiteFixtures } from "./harness.mjs";

const fx = suiteFixtures(before, after);

async function openSetup() {
  const app = await fx.open({ config: null });
  await app.ready();
  return app;
}

describe("the setup screen", { timeout: TEST_TIMEOUT_MS }, () => {
  test("shows its texts and an empty status line that keeps its height", async () => {
    const app = await openSetup();
    try {
      const screen = app.page.locator("#setup-screen");
      assert.deepEqual(
        (await screen.innerText()).split("\n").map((l) => l.trim()).filter(Boolean),
        [
          "🔗",
          "Connect your computer",
          "Corvane lets your AI assistant access tools on this computer — read files, take screenshots, and more — from anywhere.",
          "Get started",
        ]);
      assert.equal(await app.text("#setup-status"), "");
      const { height } = await app.page.locator("#setup-status").boundingBox();
      assert.ok(height > 0, "the empty status line keeps its height");
    } finally {
      await app.close();
    }
  });

  test("registering successfully: the texts, a disabled button, and the main screen 800 ms later", async () => {
    const app = await openSetup();
    try {
      await app.page.click("#register-btn");
      const call = await app.waitForCall("register_device");
      assert.deepEqual(call.args, {});
      assert.equal(await app.text("#setup-status"), "Registering your device…");
      assert.ok(await app.page.locator("#register-btn").isDisabled());

      // A second click while it runs starts nothing.
      await app.page.locator("#register-btn").click({ force: true });
      assert.equal((await app.calls("register_device")).length, 1);

      await app.resolve(call, {
        username: "bob", token: "t-1", tool_auth_modes: { shell_exec: "pre_authorized" },
      });
      await eventually(async () => assert.equal(await app.text("#setup-status"), "Connected! Setting up…"));
      await app.advance(799);
      assert.ok(await app.visible("#setup-screen"));
      assert.ok(!(await app.visible("#main-screen")));

      await app.advance(1);
      assert.ok(await app.visible("#main-screen"));
      assert.ok(!(await app.visible("#setup-screen")));
      assert.equal(await app.text("#endpoint-url"), "http://localhost:8787/u/bob/mcp");
      assert.match(await app.page.locator('#auth-shell_exec [data-mode="pre_authorized"]').getAttribute("class"),
        /\bactive-preauth\b/);
      assert.ok(await app.visible("#warning-banner"));
      assert.equal((await app.calls("register_device")).length, 1);
    } finally {
      await app.close();
    }
  });

  const failures = [
    "Registration failed (HTTP 503)",
    "Could not reach the service: connection refused",
    "<b>not markup</b>",
  ];
  for (const error of failures) {
    test(`registering fails with ${JSON.stringify(error)}: the text, an enabled button, still the setup screen`, async () => {
      const app = await openSetup();
      try {
        await app.page.click("#register-btn");
        await app.reject(await app.waitForCall("register_device"), error);
        await eventually(async () =>
          assert.equal(await app.text("#setup-status"), "Registration failed: " + error));
        assert.ok(await app.page.locator("#register-btn").isEnabled());
        assert.equal(await app.page.locator("#setup-status *").count(), 0);
        await app.advance(5000);
        assert.ok(await app.visible("#setup-screen"));
        assert.ok(!(await app.visible("#main-screen")));

        // And trying again works.
        await app.page.click("#register-btn");
        const retry = await app.waitForCall("register_device", 2);
        assert.equal(await app.text("#setup-status"), "Registering your device…");
        await app.resolve(retry, { username: "carol", token: "t", tool_auth_modes: {} });
        await eventually(async () => assert.equal(await app.text("#setup-status"), "Connected! Setting up…"));
        await app.advance(800);
        assert.equal(await app.text("#endpoint-url"), "http://localhost:8787/u/carol/mcp");
      } finally {
        await app.close();
      }
    });
  }

  test("the keyboard works too: Tab to the button and press Enter", async () => {
    const app = await openSetup();
    try {
      await app.page.keyboard.press("Tab");
      assert.equal(await app.page.evaluate(() => document.activeElement.id), "register-btn");
      await app.page.keyboard.press("Enter");
      await app.waitForCall("register_device");
      assert.equal(await app.text("#setup-status"), "Registering your device…");
    } finally {
      await app.close();
    }
  });
});
