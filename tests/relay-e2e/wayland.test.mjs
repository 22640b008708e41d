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

// For one describe: a private session (`startSession()`, which gives its
// Wayland socket and what its programs need), the relay, and the application
// registered with it and online, its desktop tools pre-authorised.
function onWaylandDesktop(label, startSession) {
  const desktop = { clients: [] };
  before(async () => {
    desktop.session = await startSession();
    desktop.relay = await Relay.start({ port: PORT, args: ["--registrations-per-hour", "0"] });
    desktop.account = await desktop.relay.register(`e2e-${label}`);
    desktop.app = startApp({
      account: desktop.account,
      wayland: desktop.session.wayland,
      toolAuthModes: { desktop_control: "pre_authorized" },
    });
    await appOnline(desktop.relay, desktop.account.username, 60000);
  });
  after(async () => {
    await closeAll(desktop.clients);
    await desktop.app?.stop();
    try {
      await desktop.relay?.stop();
    } finally {
      await desktop.session?.stop();
    }
  });
  desktop.connect = async () => {
    const connected = await connectClient(desktop.relay, desktop.account.username);
    desktop.clients.push(connected);
    return connected.client;
  };
  return desktop;
}

// The screen tools see exactly one 1280x800 display at the origin.
async function expectOneScreen(client) {
  const info = await callTool(client, "get_screen_info");
  assert.equal(info.isError, false, info.content[0].text);
  const [display, ...others] = JSON.parse(info.content[0].text);
  assert.deepEqual(others, []);
  assert.deepEqual(
    [display.x, display.y, display.width, display.height, display.is_primary],
    [0, 0, SCREEN.width, SCREEN.height, true],
  );
  const shot = await callTool(client, "screenshot", {}, 60000);
  assert.equal(shot.content[0].type, "image", JSON.stringify(shot).slice(0, 300));
  assert.deepEqual(pngSize(shot.content[0].data), SCREEN);
}

describe("the application on a wlroots desktop", () => {
  const desktop = onWaylandDesktop("wlroots", async () => {
    const sway = await startSway(SCREEN);
    sway.wayland = { runtimeDir: sway.runtimeDir, display: sway.display };
    return sway;
  });

  test("the wlroots back-end serves, and the window is the compositor's own", async () => {
    await until(10000, "the back-end's line", () =>
      /desktop: wlroots/.test(desktop.app.stderrText) ? true : undefined,
    );
    const window = await until(20000, "Corvane's window in sway's tree", () => {
      const tree = desktop.session.swaymsg(["-t", "get_tree"]);
      return /"app_id": "corvane"/.test(tree) ? tree : undefined;
    });
    assert.match(window, /"shell": "xdg_shell"/);
  });

  test("the screen tools see the output", async () => {
    await expectOneScreen(await desktop.connect());
  });

  // A native Wayland window (no XWayland here) that reports what it receives.
  test("a click and typed text reach a native window", async (t) => {
    const window = desktop.session.client(testWindowBinary(), ["400", "300", "3366cc", "corvane-test"], {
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

    const client = await desktop.connect();
    const moved = await callTool(client, "mouse_move", { x: 300, y: 250 });
    assert.equal(moved.isError, false, moved.content[0].text);
    const click = await callTool(client, "mouse_click", { button: "left" });
    assert.equal(click.isError, false, click.content[0].text);
    const pressed = await until(10000, "the button press in the window", () =>
      lines.find((line) => line.startsWith("button 272 1 ")),
    );
    assert.match(pressed, /^button 272 1 200 150 /);

    const text = "Hello, é ß 日本 😀";
    const typed = await callTool(client, "keyboard_type", { text });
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
  const desktop = onWaylandDesktop("gnome", async () => {
    const gnome = await startGnome(SCREEN);
    const env = { ...gnome.env, XDG_CURRENT_DESKTOP: "GNOME" };
    gnome.wayland = { runtimeDir: gnome.runtimeDir, display: gnome.display, env };
    return gnome;
  });

  test("mutter's back-end serves, and the screen tools see its monitor", async () => {
    await until(10000, "the back-end's line", () =>
      /desktop: gnome/.test(desktop.app.stderrText) ? true : undefined,
    );
    await expectOneScreen(await desktop.connect());
  });
});

function testWindowBinary() {
  const binary = process.env.CORVANE_WAYLAND_TEST_WINDOW;
  if (!binary) throw new Error("CORVANE_WAYLAND_TEST_WINDOW is not set: run through ctest");
  return binary;
}
