// The real application on Wayland desktops with no X server at all (a private
// headless sway, a private headless GNOME), with WAYLAND_DISPLAY and no
// DISPLAY, used by an MCP client through the relay.
import assert from "node:assert/strict";
import { after, before, describe, test } from "node:test";

import {
  PORT,
  Relay,
  appOnline,
  callTool,
  closeAll,
  connectClient,
  pngSize,
  startApp,
  startGnome,
  startSway,
  until,
} from "./harness.mjs";

const SCREEN = { width: 1280, height: 800 };

describe("the application on a wlroots desktop", () => {
  let sway;
  let relay;
  let app;
  let account;
  const clients = [];

  before(async () => {
    sway = await startSway(SCREEN);
    relay = await Relay.start({ port: PORT, args: ["--registrations-per-hour", "0"] });
    account = await relay.register("e2e-wayland");
    app = startApp({
      account,
      wayland: { runtimeDir: sway.runtimeDir, display: sway.display },
      toolAuthModes: { desktop_control: "pre_authorized" },
    });
    await appOnline(relay, account.username, 60000);
  });

  after(async () => {
    await closeAll(clients);
    await app?.stop();
    try {
      await relay?.stop();
    } finally {
      await sway?.stop();
    }
  });

  test("the wlroots back-end serves, and the window is the compositor's own", async () => {
    await until(10000, "the back-end's line", () =>
      /desktop: wlroots/.test(app.stderrText) ? true : undefined,
    );
    const window = await until(20000, "Corvane's window in sway's tree", () => {
      const tree = sway.swaymsg(["-t", "get_tree"]);
      return /"app_id": "corvane"/.test(tree) ? tree : undefined;
    });
    assert.match(window, /"shell": "xdg_shell"/);
  });

  test("the screen tools see the output", async () => {
    const connected = await connectClient(relay, account.username);
    clients.push(connected);
    const info = await callTool(connected.client, "get_screen_info");
    assert.equal(info.isError, false, info.content[0].text);
    const [display, ...others] = JSON.parse(info.content[0].text);
    assert.deepEqual(others, []);
    assert.deepEqual(
      [display.x, display.y, display.width, display.height, display.is_primary],
      [0, 0, SCREEN.width, SCREEN.height, true],
    );

    const shot = await callTool(connected.client, "screenshot", {}, 60000);
    assert.equal(shot.content[0].type, "image", JSON.stringify(shot).slice(0, 300));
    assert.deepEqual(pngSize(shot.content[0].data), SCREEN);
  });

  // A native Wayland window (no XWayland here) that reports what it receives.
  test("a click and typed text reach a native window", async (t) => {
    const window = sway.client(testWindowBinary(), ["400", "300", "3366cc", "corvane-test"], {
      stdio: ["ignore", "pipe", "pipe"],
      name: "wayland_test_window",
    });
    t.after(() => window.stop());
    const lines = [];
    window.proc.stdout.setEncoding("utf8");
    let pending = "";
    window.proc.stdout.on("data", (chunk) => {
      pending += chunk;
      const parts = pending.split("\n");
      pending = parts.pop();
      lines.push(...parts);
    });
    await until(10000, "the test window shown", () => (lines.includes("shown") ? true : undefined));

    const connected = await connectClient(relay, account.username);
    clients.push(connected);
    const moved = await callTool(connected.client, "mouse_move", { x: 300, y: 250 });
    assert.equal(moved.isError, false, moved.content[0].text);
    const click = await callTool(connected.client, "mouse_click", { button: "left" });
    assert.equal(click.isError, false, click.content[0].text);
    const pressed = await until(10000, "the button press in the window", () =>
      lines.find((line) => line.startsWith("button 272 1 ")),
    );
    assert.match(pressed, /^button 272 1 200 150 /);

    const text = "Hello, é ß 日本 😀";
    const typed = await callTool(connected.client, "keyboard_type", { text });
    assert.equal(typed.isError, false, typed.content[0].text);
    const received = await until(10000, "the typed text in the window", () => {
      const keys = lines
        .filter((line) => line.startsWith("key "))
        .map((line) => String.fromCodePoint(parseInt(line.slice(4), 16)))
        .join("");
      return keys.length >= [...text].length ? keys : undefined;
    });
    assert.equal(received, text);
  });
});

describe("the application on a GNOME desktop", () => {
  let gnome;
  let relay;
  let app;
  let account;
  const clients = [];

  before(async () => {
    gnome = await startGnome(SCREEN);
    relay = await Relay.start({ port: PORT, args: ["--registrations-per-hour", "0"] });
    account = await relay.register("e2e-gnome");
    app = startApp({
      account,
      wayland: {
        runtimeDir: gnome.runtimeDir,
        display: gnome.display,
        env: { ...gnome.env, XDG_CURRENT_DESKTOP: "GNOME" },
      },
      toolAuthModes: { desktop_control: "pre_authorized" },
    });
    await appOnline(relay, account.username, 60000);
  });

  after(async () => {
    await closeAll(clients);
    await app?.stop();
    try {
      await relay?.stop();
    } finally {
      await gnome?.stop();
    }
  });

  test("mutter's back-end serves, and the screen tools see its monitor", async () => {
    await until(10000, "the back-end's line", () =>
      /desktop: gnome/.test(app.stderrText) ? true : undefined,
    );
    const connected = await connectClient(relay, account.username);
    clients.push(connected);
    const info = await callTool(connected.client, "get_screen_info");
    assert.equal(info.isError, false, info.content[0].text);
    const [display, ...others] = JSON.parse(info.content[0].text);
    assert.deepEqual(others, []);
    assert.deepEqual(
      [display.x, display.y, display.width, display.height, display.is_primary],
      [0, 0, SCREEN.width, SCREEN.height, true],
    );
    const shot = await callTool(connected.client, "screenshot", {}, 60000);
    assert.equal(shot.content[0].type, "image", JSON.stringify(shot).slice(0, 300));
    assert.deepEqual(pngSize(shot.content[0].data), SCREEN);
  });
});

function testWindowBinary() {
  const binary = process.env.CORVANE_WAYLAND_TEST_WINDOW;
  if (!binary) throw new Error("CORVANE_WAYLAND_TEST_WINDOW is not set: run through ctest");
  return binary;
}
