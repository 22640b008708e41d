// The tool list: its rows, the three-way mode controls, the Always-on
// confirmation, the warning banner, and the "✓ Active" mark of a session consent.

import assert from "node:assert/strict";
import { after, before, describe, test } from "node:test";
import { REGISTERED, TEST_TIMEOUT_MS, eventually, suiteFixtures } from "./harness.mjs";

const fx = suiteFixtures(before, after);

const SENSITIVE = ["write_file", "shell_exec", "desktop_control"];
const MODES = ["disabled", "require_enable", "pre_authorized"];
const TINT = { disabled: "active-disabled", require_enable: "active-require", pre_authorized: "active-preauth" };
const confirmText = (name) =>
  `Set "${name}" to Always on?\n\n` +
  "The tool will be available to your AI immediately — without a per-session prompt.\n\n" +
  "Only do this if you fully trust your AI assistant and the sessions you run.";

async function openMain(modes = {}, options = {}) {
  const app = await fx.open({ config: { ...REGISTERED, tool_auth_modes: modes }, ...options });
  await app.ready();
  return app;
}

const modeButton = (app, tool, mode) => app.page.locator(`#auth-${tool} [data-mode="${mode}"]`);

// What each control shows: the tinted mode, or null when none is tinted.
async function shownModes(app) {
  const shown = {};
  for (const tool of SENSITIVE) {
    const tinted = [];
    for (const mode of MODES) {
      const classes = (await modeButton(app, tool, mode).getAttribute("class")).split(/\s+/);
      const tints = classes.filter((c) => c.startsWith("active-"));
      if (tints.length > 0) tinted.push([mode, tints]);
    }
    assert.ok(tinted.length <= 1, `${tool}: at most one button is tinted`);
    if (tinted.length === 1) assert.deepEqual(tinted[0][1], [TINT[tinted[0][0]]], tool);
    shown[tool] = tinted.length === 1 ? tinted[0][0] : null;
  }
  return shown;
}

describe("the tool list", { timeout: TEST_TIMEOUT_MS }, () => {
  test("has five rows with names, badges, descriptions and controls", async () => {
    const app = await openMain();
    try {
      const rows = await app.page.locator("#tool-list .tool-row").evaluateAll((rows) => rows.map((row) => ({
        name: row.querySelector(".tool-name").firstChild.textContent.trim(),
        badge: row.querySelector(".badge").textContent,
        description: row.querySelector(".tool-desc").textContent,
        control: row.querySelector(".mode-group")
          ? [row.querySelector(".mode-group").id, ...[...row.querySelectorAll(".mode-btn")].map((b) => `${b.textContent}=${b.dataset.mode}`)]
          : (() => { const box = row.querySelector("input[type=checkbox]"); return `checkbox checked=${box.checked} disabled=${box.disabled}`; })(),
      })));
      assert.deepEqual(rows, [
        { name: "Screenshot", badge: "safe", description: "Capture what's on your screen", control: "checkbox checked=true disabled=true" },
        { name: "Read files", badge: "safe", description: "Read file contents from your computer", control: "checkbox checked=true disabled=true" },
        ...[
          ["Write files", "Create or modify files on your computer.", "auth-write_file"],
          ["Run commands", "Execute shell commands on your computer.", "auth-shell_exec"],
          ["Control mouse & keyboard", "Move the mouse and type on your keyboard.", "auth-desktop_control"],
        ].map(([name, description, id]) => ({
          name, badge: "sensitive", description,
          control: [id, "Off=disabled", "Ask me=require_enable", "Always on=pre_authorized"],
        })),
      ]);
    } finally {
      await app.close();
    }
  });

  test("the safe tools' check boxes cannot be unticked", async () => {
    const app = await openMain();
    try {
      const boxes = app.page.locator("#tool-list input[type=checkbox]");
      assert.equal(await boxes.count(), 2);
      for (const box of await boxes.all()) {
        await box.click({ force: true });
        assert.ok(await box.isChecked());
      }
      assert.deepEqual(await app.calls("set_tool_auth_mode"), []);
    } finally {
      await app.close();
    }
  });

  test("each mode's tint looks different, none like an untinted button; safe and sensitive badges differ", async () => {
    const app = await openMain({ write_file: "disabled", shell_exec: "require_enable", desktop_control: "pre_authorized" });
    try {
      const LOOK = ["color", "background-color"];
      const tinted = {};
      for (const [tool, mode] of [["write_file", "disabled"], ["shell_exec", "require_enable"], ["desktop_control", "pre_authorized"]]) {
        tinted[mode] = await app.look(`#auth-${tool} [data-mode="${mode}"]`, LOOK);
      }
      const plain = await app.look('#auth-write_file [data-mode="pre_authorized"]', LOOK);
      const looks = [plain, ...Object.values(tinted)].map((look) => JSON.stringify(look));
      assert.equal(new Set(looks).size, 4, looks.join("\n"));
      // The same mode looks the same on every control.
      assert.deepEqual(await app.look('#auth-shell_exec [data-mode="pre_authorized"]', LOOK), plain);

      assert.notDeepEqual(await app.look(".badge-safe >> nth=0", LOOK), await app.look(".badge-sensitive >> nth=0", LOOK));
    } finally {
      await app.close();
    }
  });
});

describe("stored modes at load", { timeout: TEST_TIMEOUT_MS }, () => {
  const cases = [
    { name: "nothing stored", modes: {}, shown: { write_file: "require_enable", shell_exec: "require_enable", desktop_control: "require_enable" }, banner: false },
    { name: "one of each", modes: { write_file: "disabled", shell_exec: "pre_authorized", desktop_control: "require_enable" }, shown: { write_file: "disabled", shell_exec: "pre_authorized", desktop_control: "require_enable" }, banner: true },
    { name: "an unknown value", modes: { write_file: "Disabled", shell_exec: "disabled" }, shown: { write_file: null, shell_exec: "disabled", desktop_control: "require_enable" }, banner: false },
    { name: "only modes of other tools", modes: { read_file: "pre_authorized", screenshot: "disabled" }, shown: { write_file: "require_enable", shell_exec: "require_enable", desktop_control: "require_enable" }, banner: false },
  ];
  for (const c of cases) {
    test(`${c.name}: ${JSON.stringify(c.shown)}, banner ${c.banner ? "shown" : "hidden"}`, async () => {
      const app = await openMain(c.modes);
      try {
        assert.deepEqual(await shownModes(app), c.shown);
        assert.equal(await app.visible("#warning-banner"), c.banner);
      } finally {
        await app.close();
      }
    });
  }

  test("the list enabled_tools is not read: no stored mode still shows Ask me", async () => {
    const app = await fx.open({ config: { ...REGISTERED, tool_auth_modes: {}, enabled_tools: ["shell_exec", "write_file"] } });
    try {
      await app.ready();
      assert.deepEqual(await shownModes(app), { write_file: "require_enable", shell_exec: "require_enable", desktop_control: "require_enable" });
      assert.ok(!(await app.visible("#warning-banner")));
    } finally {
      await app.close();
    }
  });
});

describe("choosing a mode", { timeout: TEST_TIMEOUT_MS }, () => {
  const clicks = [
    { tool: "shell_exec", mode: "disabled", text: "Off" },
    { tool: "write_file", mode: "require_enable", text: "Ask me" },
    { tool: "desktop_control", mode: "disabled", text: "Off" },
  ];
  for (const c of clicks) {
    test(`"${c.text}" for ${c.tool}: shown at once, sent unchanged, then the configuration reloaded`, async () => {
      const app = await openMain({ write_file: "disabled", shell_exec: "require_enable", desktop_control: "pre_authorized" });
      try {
        await app.hold("get_config");
        await app.page.locator(`#auth-${c.tool}`).getByRole("button", { name: c.text, exact: true }).click();
        const call = await app.waitForCall("set_tool_auth_mode");
        assert.deepEqual(call.args, { tool: c.tool, mode: c.mode });
        assert.equal((await shownModes(app))[c.tool], c.mode, "shown before the command answers");
        assert.deepEqual(app.dialogs, []);
        assert.equal((await app.calls("get_config")).length, 1);

        await app.resolve(call, null);
        const reload = await app.waitForCall("get_config", 2);
        assert.deepEqual(reload.args, {});
        await app.resolve(reload, { ...REGISTERED, tool_auth_modes: { [c.tool]: c.mode } });
        assert.equal((await shownModes(app))[c.tool], c.mode);
        assert.deepEqual(app.consoleErrors(), []);
      } finally {
        await app.close();
      }
    });
  }

  for (const [tool, name] of [["write_file", "Write files"], ["shell_exec", "Run commands"], ["desktop_control", "Control mouse & keyboard"]]) {
    test(`Always on for ${tool}, confirmed: the dialog names "${name}", the banner shows before the answer`, async () => {
      const app = await openMain({}, { replies: { set_tool_auth_mode: { ok: null } } });
      try {
        app.answerDialogs(true);
        await modeButton(app, tool, "pre_authorized").click();
        assert.deepEqual(app.dialogs, [{ type: "confirm", message: confirmText(name) }]);
        const call = await app.waitForCall("set_tool_auth_mode");
        assert.deepEqual(call.args, { tool, mode: "pre_authorized" });
        assert.equal((await shownModes(app))[tool], "pre_authorized");
        assert.ok(await app.visible("#warning-banner"));
      } finally {
        await app.close();
      }
    });
  }

  test("Always on, cancelled: nothing changes and nothing is sent", async () => {
    const app = await openMain({ shell_exec: "disabled" });
    try {
      const before = await shownModes(app);
      app.answerDialogs(false);
      await modeButton(app, "shell_exec", "pre_authorized").click();
      assert.equal(app.dialogs.length, 1);
      await app.advance(1000);
      assert.deepEqual(await shownModes(app), before);
      assert.ok(!(await app.visible("#warning-banner")));
      assert.deepEqual(await app.calls("set_tool_auth_mode"), []);
      assert.equal((await app.calls("get_config")).length, 1);
    } finally {
      await app.close();
    }
  });

  test("Always on when it is already on asks again", async () => {
    const app = await openMain({ desktop_control: "pre_authorized" });
    try {
      app.answerDialogs(false, true);
      await modeButton(app, "desktop_control", "pre_authorized").click();
      assert.deepEqual(await app.calls("set_tool_auth_mode"), []);
      await modeButton(app, "desktop_control", "pre_authorized").click();
      assert.equal(app.dialogs.length, 2);
      const call = await app.waitForCall("set_tool_auth_mode");
      assert.deepEqual(call.args, { tool: "desktop_control", mode: "pre_authorized" });
    } finally {
      await app.close();
    }
  });

  test("the banner: its text, and hidden again once the last Always on is switched off", async () => {
    const app = await openMain({ write_file: "pre_authorized", shell_exec: "pre_authorized" });
    try {
      const banner = app.page.locator("#warning-banner");
      assert.ok(await banner.isVisible());
      assert.equal(await banner.textContent(),
        "⚠️ One or more tools are set to Always on. They'll be available to your AI without a per-session prompt.");
      assert.equal(await banner.locator("strong, b").textContent(), "Always on");

      await modeButton(app, "write_file", "disabled").click();
      assert.ok(await banner.isVisible(), "shell_exec is still Always on");
      await modeButton(app, "shell_exec", "require_enable").click();
      assert.ok(!(await banner.isVisible()));
      assert.deepEqual((await app.calls("set_tool_auth_mode")).map((c) => c.args), [
        { tool: "write_file", mode: "disabled" },
        { tool: "shell_exec", mode: "require_enable" },
      ]);
    } finally {
      await app.close();
    }
  });

  test("quick clicks are each sent; the control shows the last one", async () => {
    const app = await openMain();
    try {
      await modeButton(app, "write_file", "disabled").click();
      await modeButton(app, "write_file", "require_enable").click();
      await modeButton(app, "write_file", "disabled").click();
      await app.waitForCall("set_tool_auth_mode", 3);
      assert.deepEqual((await app.calls("set_tool_auth_mode")).map((c) => c.args.mode),
        ["disabled", "require_enable", "disabled"]);
      assert.equal((await shownModes(app)).write_file, "disabled");
    } finally {
      await app.close();
    }
  });

  const failures = [
    { name: "set_tool_auth_mode fails", failOn: "set_tool_auth_mode", getConfigCalls: 1 },
    { name: "the get_config after it fails", failOn: "get_config", getConfigCalls: 2 },
  ];
  for (const f of failures) {
    test(`${f.name}: "Failed to save auth mode:" in the console only, the new mode stays`, async () => {
      const app = await openMain({ shell_exec: "require_enable" });
      try {
        await app.hold("get_config");
        await modeButton(app, "shell_exec", "disabled").click();
        const call = await app.waitForCall("set_tool_auth_mode");
        if (f.failOn === "set_tool_auth_mode") {
          await app.reject(call, "Permission denied");
        } else {
          await app.resolve(call, null);
          await app.reject(await app.waitForCall("get_config", 2), "Permission denied");
        }
        await eventually(() => assert.deepEqual(app.consoleErrors(), ["Failed to save auth mode: Permission denied"]));
        assert.equal((await app.calls("get_config")).length, f.getConfigCalls);
        assert.equal((await shownModes(app)).shell_exec, "disabled");
        assert.deepEqual(app.dialogs, []);
        assert.ok(!(await app.page.getByText("Permission denied").isVisible()));
      } finally {
        await app.close();
      }
    });
  }
});

describe("session consent mark", { timeout: TEST_TIMEOUT_MS }, () => {
  const askMeTexts = (app) => app.page.locator('.mode-btn[data-mode="require_enable"]').allTextContents();

  test('"tool-enabled" for desktop_control: its Ask me reads "✓ Active" for 3 s; mode and tint stay', async () => {
    const app = await openMain({ desktop_control: "disabled" });
    try {
      const before = await shownModes(app);
      await app.emit("tool-enabled", { tool: "desktop_control" });
      assert.deepEqual(await askMeTexts(app), ["Ask me", "Ask me", "✓ Active"]);
      await app.advance(2999);
      assert.deepEqual(await askMeTexts(app), ["Ask me", "Ask me", "✓ Active"]);
      assert.deepEqual(await shownModes(app), before);
      await app.advance(1);
      assert.deepEqual(await askMeTexts(app), ["Ask me", "Ask me", "Ask me"]);
      assert.deepEqual(await shownModes(app), before);
      assert.deepEqual(await app.calls("set_tool_auth_mode"), []);
      assert.equal((await app.calls("get_config")).length, 1);
    } finally {
      await app.close();
    }
  });

  test('a second "tool-enabled" for the same tool keeps the mark for 3 s from the second', async () => {
    const app = await openMain();
    try {
      await app.emit("tool-enabled", { tool: "write_file" });
      await app.advance(2000);
      await app.emit("tool-enabled", { tool: "write_file" });
      await app.advance(2999);
      assert.equal(await modeButton(app, "write_file", "require_enable").textContent(), "✓ Active");
      await app.advance(1);
      assert.equal(await modeButton(app, "write_file", "require_enable").textContent(), "Ask me");
    } finally {
      await app.close();
    }
  });

  for (const tool of ["read_file", "screenshot", "<img src=x>", ""]) {
    test(`"tool-enabled" for ${JSON.stringify(tool)} changes nothing`, async () => {
      const app = await openMain();
      try {
        const before = await app.page.locator("#tool-list").innerHTML();
        await app.emit("tool-enabled", { tool });
        await app.advance(100);
        assert.equal(await app.page.locator("#tool-list").innerHTML(), before);
      } finally {
        await app.close();
      }
    });
  }
});
