// A screenshot as the service sees it, on each desktop back-end: the real
// application (the relay tests' copy) on a private 1280x800 session, called
// through the relay by an MCP client; the time from sending tools/call to
// having the whole answer. Prints a markdown table of medians. Run with:
//   CORVANE_RELAY=build/src/relay/corvane-relay \
//   CORVANE_APP_RELAY=build/tests/relay-e2e/corvane-app-relay \
//   node bench/relay/desktops.mjs
// CORVANE_BENCH_SHOTS (15) timed shots per desktop after 3 warm-up shots;
// CORVANE_BENCH_DESKTOPS (x11,gnome,wlroots) which ones.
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
  startXvfb,
} from "../../tests/relay-e2e/harness.mjs";

const SCREEN = { width: 1280, height: 800 };
const shots = Number(process.env.CORVANE_BENCH_SHOTS ?? 15);
const wanted = (process.env.CORVANE_BENCH_DESKTOPS ?? "x11,gnome,wlroots").split(",");

const desktops = {
  x11: async () => {
    const xvfb = await startXvfb(`${SCREEN.width}x${SCREEN.height}x24`);
    return { session: xvfb, app: { display: xvfb.display } };
  },
  gnome: async () => {
    const gnome = await startGnome(SCREEN);
    const env = { ...gnome.env, XDG_CURRENT_DESKTOP: "GNOME" };
    const wayland = { runtimeDir: gnome.runtimeDir, display: gnome.display, env };
    return { session: gnome, app: { wayland } };
  },
  wlroots: async () => {
    const sway = await startSway(SCREEN);
    const wayland = { runtimeDir: sway.runtimeDir, display: sway.display };
    return { session: sway, app: { wayland } };
  },
};

const median = (values) => {
  const sorted = [...values].sort((a, b) => a - b);
  return sorted[Math.floor(sorted.length / 2)];
};

const rows = [];
for (const name of wanted) {
  const start = desktops[name];
  if (!start) throw new Error(`unknown desktop ${name}`);
  const { session, app: where } = await start();
  const relay = await Relay.start({ port: PORT, args: ["--registrations-per-hour", "0"] });
  const account = await relay.register(`bench-${name}`);
  const app = startApp({ account, ...where });
  const clients = [];
  try {
    await appOnline(relay, account.username, 60000);
    const connected = await connectClient(relay, account.username);
    clients.push(connected);
    const times = [];
    let kib = 0;
    for (let i = 0; i < 3 + shots; i++) {
      const begun = performance.now();
      const result = await callTool(connected.client, "screenshot", {}, 60000);
      const ms = performance.now() - begun;
      const size = pngSize(result.content[0].data);
      if (size.width !== SCREEN.width || size.height !== SCREEN.height) {
        throw new Error(`${name}: a ${size.width}x${size.height} screenshot`);
      }
      kib = result.content[0].data.length / 1024;
      if (i >= 3) times.push(ms);
    }
    const line = app.stderrText.split("\n").find((l) => l.startsWith("Corvane: desktop: ")) ?? "";
    rows.push({ name, median: median(times), min: Math.min(...times), kib, line });
  } finally {
    await closeAll(clients);
    await app.stop();
    await relay.stop();
    await session.stop();
  }
}

console.log(`| desktop | median ms | fastest ms | answer KiB (Base64) | back-end line |`);
console.log(`|---|---|---|---|---|`);
for (const row of rows) {
  const cells = [row.name, row.median.toFixed(1), row.min.toFixed(1), row.kib.toFixed(0), row.line];
  console.log(`| ${cells.join(" | ")} |`);
}
process.exit(0);
