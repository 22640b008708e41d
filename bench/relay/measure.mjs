// What bench.mjs and cluster.mjs share: processor time summed over process
// trees from /proc, the timed loop of callers, and a private display whose
// tray host keeps the application's window hidden, as a user has it.
import { spawnSync } from "node:child_process";
import { readFileSync, readdirSync } from "node:fs";
import { performance } from "node:perf_hooks";

import { Child, startXvfb, until } from "../../tests/relay-e2e/processes.mjs";

// Processor time in ms (user + system, all threads, and children already
// reaped) of each process tree under `roots`, from one pass over /proc: the
// application's web engine processes and the gateway's servers count too.
const ticksPerSecond =
  Number(spawnSync("getconf", ["CLK_TCK"], { encoding: "utf8" }).stdout) || 100;
export function processTable() {
  const table = new Map();
  for (const name of readdirSync("/proc")) {
    if (!/^\d+$/.test(name)) continue;
    let stat;
    try {
      stat = readFileSync(`/proc/${name}/stat`, "utf8");
    } catch {
      continue; // ended meanwhile
    }
    const f = stat.slice(stat.lastIndexOf(")") + 2).split(" ");
    const ticks = Number(f[11]) + Number(f[12]) + Number(f[13]) + Number(f[14]);
    table.set(Number(name), { ppid: Number(f[1]), ms: (ticks * 1000) / ticksPerSecond });
  }
  return table;
}
export function descendants(root, table = processTable()) {
  const found = [root];
  for (let i = 0; i < found.length; i++) {
    for (const [pid, { ppid }] of table) if (ppid === found[i]) found.push(pid);
  }
  return found.filter((pid) => table.has(pid));
}
export function treeCpuMs(roots) {
  const table = processTable();
  return roots.map((root) =>
    descendants(root, table).reduce((sum, pid) => sum + table.get(pid).ms, 0),
  );
}
export const ownCpuMs = () => {
  const { user, system } = process.cpuUsage();
  return (user + system) / 1000;
};

// Each caller calls in a loop, one call after the other, until the deadline:
// `call(i)` is caller i's call and throws on a wrong answer. Warm-up first,
// then the timed run, over which the processor time of this process (the
// clients) and of each tree in `trees` (relay, application or server) is taken.
export async function measure(callers, call, trees, { seconds, warmupSeconds }) {
  const loop = async (i, until, latencies) => {
    while (performance.now() < until) {
      const start = performance.now();
      await call(i);
      latencies?.push(performance.now() - start);
    }
  };
  const warmupEnd = performance.now() + warmupSeconds * 1000;
  await Promise.all(Array.from({ length: callers }, (_, i) => loop(i, warmupEnd)));

  const latencies = [];
  const before = treeCpuMs(Object.values(trees));
  const ownBefore = ownCpuMs();
  const start = performance.now();
  const end = start + seconds * 1000;
  await Promise.all(Array.from({ length: callers }, (_, i) => loop(i, end, latencies)));
  const elapsed = (performance.now() - start) / 1000;
  const ownAfter = ownCpuMs();
  const after = treeCpuMs(Object.values(trees));
  latencies.sort((a, b) => a - b);
  const rank = (p) =>
    latencies[Math.min(latencies.length - 1, Math.ceil((p / 100) * latencies.length) - 1)];
  const perCall = (ms) => ms / latencies.length;
  return {
    calls: latencies.length,
    perSecond: latencies.length / elapsed,
    p50: rank(50),
    p99: rank(99),
    cpu: {
      client: perCall(ownAfter - ownBefore),
      ...Object.fromEntries(Object.keys(trees).map((k, i) => [k, perCall(after[i] - before[i])])),
    },
  };
}

export const xdotool = (display, args) =>
  spawnSync("xdotool", args, { env: { ...process.env, DISPLAY: display }, encoding: "utf8" })
    .stdout.split("\n")
    .filter(Boolean);

// The application's visible windows on `display`, with their sizes: its tray
// icon is a small one docked in the tray host; its main window is 380 × 560.
function visibleAppWindows(display) {
  return xdotool(display, ["search", "--onlyvisible", "--classname", "corvane-app"]).map((id) => {
    const shell = xdotool(display, ["getwindowgeometry", "--shell", id]).join("\n");
    const size = (name) => Number(new RegExp(`^${name}=(\\d+)`, "m").exec(shell)?.[1]);
    return { id, width: size("WIDTH"), height: size("HEIGHT") };
  });
}
export function windowState(display) {
  const windows = visibleAppWindows(display);
  const icon = windows.find((w) => w.width <= 64 && w.height <= 64);
  const shown = windows.filter((w) => w !== icon);
  return { icon, shown };
}

// A private display with a tray host, so that the application starts hidden.
// Each started process's stop goes on `cleanup`.
export async function startTrayDisplay(cleanup) {
  const xvfb = await startXvfb("1280x800x24");
  cleanup.push(() => xvfb.stop());
  const trayer = new Child(
    "trayer",
    ["--edge", "top", "--align", "right", "--widthtype", "request", "--height", "32"]
      .concat(["--SetDockType", "false", "--SetPartialStrut", "false", "--expand", "false"]),
    { env: { ...process.env, DISPLAY: xvfb.display }, name: "trayer" },
  );
  cleanup.push(() => trayer.stop());
  await until(20000, "trayer's panel", () =>
    xdotool(xvfb.display, ["search", "--name", "^panel$"]).length > 0 ? true : undefined,
  );
  return xvfb;
}

// Throws unless `app`'s window is hidden in the tray; returns its tray icon.
export function hiddenInTray(display, app) {
  const { icon, shown } = windowState(display);
  if (!icon || shown.length > 0 || app.stderrText.includes("no system tray")) {
    throw new Error(
      `the application's window is not hidden in the tray: icon ${JSON.stringify(icon)}, ` +
        `shown ${JSON.stringify(shown)}\n${app.tail(5)}`,
    );
  }
  return icon;
}

// Waits for the tray icon, then checks that the window stays hidden.
export async function awaitTrayIcon(display, app) {
  await until(30000, "the application's tray icon", () => {
    try {
      return hiddenInTray(display, app);
    } catch {
      return undefined;
    }
  });
  return hiddenInTray(display, app);
}
