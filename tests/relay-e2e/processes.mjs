// The parts that the relay's tests and its benchmark start: the relay, a
// private Xvfb and the application, each in a process group of its own that
// only we end, by its id. Node's own modules only, so that the benchmark can
// import this file without the tests' packages.
import { spawn, spawnSync } from "node:child_process";
import { once } from "node:events";
import {
  mkdtempSync,
  rmSync,
  mkdirSync,
  readFileSync,
  readdirSync,
  writeFileSync,
} from "node:fs";
import http from "node:http";
import https from "node:https";
import { tmpdir } from "node:os";
import path from "node:path";
import { setTimeout as sleep } from "node:timers/promises";

// Bounds every wait of the tests: a fault shows as a failure naming what was
// awaited, never as a hang.
export async function within(ms, what, promise) {
  let timer;
  const expired = new Promise((_, reject) => {
    timer = setTimeout(() => reject(new Error(`${what}: nothing after ${ms} ms`)), ms);
  });
  try {
    return await Promise.race([promise, expired]);
  } finally {
    clearTimeout(timer);
  }
}

// Polls `probe` until it returns something other than undefined.
export async function until(ms, what, probe, pauseMs = 50) {
  const deadline = Date.now() + ms;
  let last;
  while (Date.now() < deadline) {
    try {
      const value = await probe();
      if (value !== undefined) return value;
    } catch (error) {
      last = error;
    }
    await sleep(pauseMs);
  }
  throw new Error(`${what}: not within ${ms} ms${last ? ` (last: ${last.message})` : ""}`);
}

const tempDirs = [];
export function tempDir(prefix) {
  const dir = mkdtempSync(path.join(tmpdir(), `corvane-${prefix}-`));
  tempDirs.push(dir);
  return dir;
}

// Every group we started, so that a failing test leaves nothing running.
const groups = new Set();
function endAll() {
  for (const pid of groups) {
    try {
      process.kill(-pid, "SIGKILL");
    } catch {
      // already gone
    }
  }
  groups.clear();
  for (const dir of tempDirs) rmSync(dir, { recursive: true, force: true });
}
process.on("exit", endAll);
// Ended from outside (a timeout of the runner or of ctest): take ours along.
for (const [signal, number] of [
  ["SIGTERM", 15],
  ["SIGINT", 2],
  ["SIGHUP", 1],
]) {
  process.once(signal, () => {
    endAll();
    process.exit(128 + number);
  });
}

// A child in a process group of its own; stderr is kept (up to a bound) for
// the assertions and for the failure message.
export class Child {
  constructor(command, args, { env, stdio, name, keepStderr = 4 << 20 } = {}) {
    this.name = name ?? path.basename(command);
    this.stderrText = "";
    this.proc = spawn(command, args, {
      env: env ?? process.env,
      stdio: stdio ?? ["ignore", "ignore", "pipe"],
      detached: true,
    });
    this.pid = this.proc.pid;
    if (this.pid === undefined) throw new Error(`${this.name} did not start`);
    groups.add(this.pid);
    this.exited = once(this.proc, "exit").then(([code, signal]) => {
      groups.delete(this.pid);
      return { code, signal };
    });
    // After the exit, once its output has been read to the end.
    this.closed = once(this.proc, "close").then(
      () => {},
      () => {},
    );
    this.proc.stderr?.setEncoding("utf8");
    this.proc.stderr?.on("data", (chunk) => {
      if (this.stderrText.length < keepStderr) this.stderrText += chunk;
    });
  }

  get running() {
    return groups.has(this.pid);
  }

  signal(name) {
    if (!this.running) return;
    try {
      process.kill(-this.pid, name);
    } catch {
      // ended meanwhile
    }
  }

  // SIGTERM, then SIGKILL if it is still there after `graceMs`.
  async stop(graceMs = 5000) {
    if (!this.running) return this.exited;
    this.signal("SIGTERM");
    const ended = await Promise.race([this.exited, sleep(graceMs).then(() => null)]);
    if (ended) return ended;
    this.signal("SIGKILL");
    return within(5000, `${this.name} after SIGKILL`, this.exited);
  }

  async kill() {
    this.signal("SIGKILL");
    return within(5000, `${this.name} after SIGKILL`, this.exited);
  }

  tail(lines = 30) {
    return this.stderrText.split("\n").slice(-lines).join("\n");
  }
}

// One HTTP exchange on a fresh connection, with every header under our
// control (Host, Origin, Cookie). The body read is bounded in size and time.
export function request(
  url,
  { method = "GET", headers = {}, body, timeoutMs = 10000, maxBytes = 64 << 20, ca } = {},
) {
  const secure = String(url).startsWith("https:");
  const client = secure ? https : http;
  return new Promise((resolve, reject) => {
    const req = client.request(url, { method, headers, agent: false, ca }, (res) => {
      const chunks = [];
      let size = 0;
      res.on("data", (chunk) => {
        size += chunk.length;
        if (size > maxBytes) {
          req.destroy(new Error(`${method} ${url}: answer over ${maxBytes} bytes`));
          return;
        }
        chunks.push(chunk);
      });
      res.on("end", () => {
        const text = Buffer.concat(chunks).toString("utf8");
        let json;
        try {
          json = text ? JSON.parse(text) : undefined;
        } catch {
          json = undefined;
        }
        resolve({ status: res.statusCode, headers: res.headers, text, json });
      });
      res.on("error", reject);
    });
    req.setTimeout(timeoutMs, () =>
      req.destroy(new Error(`${method} ${url}: no answer within ${timeoutMs} ms`)),
    );
    req.on("error", reject);
    req.end(body);
  });
}

export function postJson(url, value, headers = {}, options = {}) {
  const body = typeof value === "string" ? value : JSON.stringify(value);
  return request(url, {
    method: "POST",
    headers: { "content-type": "application/json", ...headers },
    body,
    ...options,
  });
}

export const relayBinary = () => requiredEnv("CORVANE_RELAY");
export const appBinary = () => requiredEnv("CORVANE_APP_RELAY");

function requiredEnv(name) {
  const value = process.env[name];
  if (!value) throw new Error(`${name} is not set: run the tests through run.sh or ctest`);
  return value;
}

// The relay on a loopback port, with its own data directory unless one is
// given (a restart reuses the directory). Resolves once /healthz answers.
export class Relay {
  // With `tls` (from makeCertificate) it serves https and wss itself.
  // `launcher` runs before it and must exec it in place (`prlimit … --`), so
  // that the pid we keep is the relay's own.
  static async start({
    port,
    dataDir,
    args = [],
    binary = relayBinary(),
    publicUrl,
    tls,
    launcher = [],
  } = {}) {
    const relay = new Relay();
    const s = tls ? "s" : "";
    relay.port = port;
    relay.dataDir = dataDir ?? tempDir("relay-data");
    relay.url = `http${s}://127.0.0.1:${port}`;
    relay.wsUrl = `ws${s}://127.0.0.1:${port}`;
    relay.publicUrl = publicUrl ?? `http${s}://localhost:${port}`;
    relay.ca = tls?.certPem;
    if (tls) args = ["--tls-cert", tls.cert, "--tls-key", tls.key, ...args];
    const [command, ...before] = [...launcher, binary];
    relay.child = new Child(
      command,
      [
        ...before,
        "--listen",
        `127.0.0.1:${port}`,
        "--public-url",
        relay.publicUrl,
        "--data-dir",
        relay.dataDir,
        ...args,
      ],
      { name: "corvane-relay" },
    );
    relay.pid = relay.child.pid;
    const early = relay.child.exited.then(({ code, signal }) => {
      throw new Error(`corvane-relay ended at start (${code ?? signal}):\n${relay.child.tail()}`);
    });
    early.catch(() => {});
    try {
      await Promise.race([
        early,
        until(15000, "corvane-relay /healthz", async () => {
          const answer = await request(`${relay.url}/healthz`, { timeoutMs: 2000, ca: relay.ca });
          return answer.status === 200 ? true : undefined;
        }),
      ]);
    } catch (error) {
      await relay.child.kill();
      throw error;
    }
    return relay;
  }

  get stderr() {
    return this.child.stderrText;
  }

  mcpUrl(username) {
    return `${this.url}/u/${username}/mcp`;
  }

  // Host header of the subdomain form of a user's endpoint.
  userHost(username) {
    return `${username}.${new URL(this.publicUrl).host}`;
  }

  async register(deviceId = `e2e-${process.pid}-${Math.random().toString(36).slice(2)}`) {
    const answer = await postJson(`${this.url}/auth/register`, { deviceId }, {}, { ca: this.ca });
    if (answer.status !== 200 || !answer.json?.token) {
      throw new Error(`register: ${answer.status} ${answer.text}`);
    }
    secrets.add(answer.json.token);
    return { ...answer.json, deviceId };
  }

  // However the relay ends, its log must not have carried a token or a cookie.
  async stop() {
    const ended = await this.child.stop();
    await this.checkLog();
    return ended;
  }

  async kill() {
    const ended = await this.child.kill();
    await this.checkLog();
    return ended;
  }

  async checkLog() {
    await within(5000, "corvane-relay's log read to the end", this.child.closed);
    const leaked = leakedSecrets(this.stderr);
    if (leaked.length > 0) {
      const shown = leaked.map((secret) => `${secret.slice(0, 4)}…`).join(", ");
      throw new Error(`corvane-relay's log carries ${leaked.length} secret(s): ${shown}`);
    }
  }
}

// The options a relay binary knows, from its --help: an older build lacks some.
const knownOptions = new Map();
export function relayOptions(binary = relayBinary()) {
  if (!knownOptions.has(binary)) {
    const help = spawnSync(binary, ["--help"], { encoding: "utf8", timeout: 10000 });
    if (help.status !== 0) throw new Error(`${binary} --help: ${help.status} ${help.stderr}`);
    knownOptions.set(binary, new Set(help.stdout.match(/--[a-z][a-z0-9-]*/g)));
  }
  return knownOptions.get(binary);
}

// A process's memory in KiB from /proc: resident now and at its peak so far;
// undefined once it has ended.
export function memoryOf(pid) {
  let status;
  try {
    status = readFileSync(`/proc/${pid}/status`, "utf8");
  } catch {
    return undefined;
  }
  const field = (name) => Number(new RegExp(`^${name}:\\s+(\\d+) kB`, "m").exec(status)?.[1]);
  const rssKiB = field("VmRSS");
  if (!Number.isFinite(rssKiB)) return undefined; // a zombie has no memory left
  return { rssKiB, peakKiB: field("VmHWM") };
}

// A self-signed certificate for localhost and 127.0.0.1: the files and the PEM text.
export function makeCertificate() {
  const dir = tempDir("tls");
  const cert = path.join(dir, "cert.pem");
  const key = path.join(dir, "key.pem");
  const made = spawnSync(
    "openssl",
    [
      "req",
      "-x509",
      "-newkey",
      "ec",
      "-pkeyopt",
      "ec_paramgen_curve:prime256v1",
      "-nodes",
      "-days",
      "1",
      "-subj",
      "/CN=localhost",
      "-addext",
      "subjectAltName=DNS:localhost,IP:127.0.0.1",
      "-keyout",
      key,
      "-out",
      cert,
    ],
    { encoding: "utf8", timeout: 30000 },
  );
  if (made.status !== 0) throw new Error(`openssl: ${made.stderr}`);
  return { cert, key, certPem: readFileSync(cert, "utf8") };
}

// Every token and cookie that a test saw or made up: none may reach the relay's
// log, which Relay checks whenever it ends one.
export const secrets = new Set();

export function leakedSecrets(text) {
  const found = [];
  for (const secret of secrets) {
    if (
      secret.length >= 8 &&
      (text.includes(secret) || text.includes(encodeURIComponent(secret)))
    ) {
      found.push(secret);
    }
  }
  return found;
}

// A private headless sway (a wlroots compositor) with one 1280x800 output, run
// as `nobody` since sway refuses root. `runtimeDir` and `display` name its
// Wayland socket; `swaymsg(args)` asks it over its IPC socket.
export async function startSway({ width = 1280, height = 800 } = {}) {
  const runtimeDir = tempDir("sway-runtime");
  const config = path.join(runtimeDir, "config");
  // Test windows float at (100, 100) without borders: a window's pixel (x, y)
  // is the output's (100 + x, 100 + y).
  writeFileSync(
    config,
    [
      `output HEADLESS-1 mode ${width}x${height} position 0 0`,
      "default_border none",
      "default_floating_border none",
      "focus_follows_mouse no",
      'for_window [app_id="corvane-test"] floating enable, move absolute position 100 100',
      "",
    ].join("\n"),
  );
  spawnSync("chown", ["-R", "nobody:nogroup", runtimeDir]);
  spawnSync("chmod", ["0700", runtimeDir]);
  const env = {
    PATH: process.env.PATH,
    HOME: runtimeDir,
    XDG_RUNTIME_DIR: runtimeDir,
    WLR_BACKENDS: "headless",
    WLR_LIBINPUT_NO_DEVICES: "1",
  };
  const child = new Child(
    "setpriv",
    ["--reuid=nobody", "--regid=nogroup", "--clear-groups", "sway", "-c", config],
    { env, name: "sway" },
  );
  const display = await until(20000, "sway's Wayland socket", () => {
    const names = readdirSync(runtimeDir).filter((n) => /^wayland-\d+$/.test(n));
    return names[0];
  });
  const ipc = await until(20000, "sway's IPC socket", () =>
    readdirSync(runtimeDir).find((n) => n.startsWith("sway-ipc.")),
  );
  child.runtimeDir = runtimeDir;
  child.display = display;
  // A program of the session's own user on its Wayland socket.
  child.client = (command, args, options = {}) =>
    new Child(
      "setpriv",
      ["--reuid=nobody", "--regid=nogroup", "--clear-groups", command, ...args],
      { env: { ...env, WAYLAND_DISPLAY: display }, ...options },
    );
  child.swaymsg = (args) => {
    const run = spawnSync(
      "setpriv",
      ["--reuid=nobody", "--regid=nogroup", "--clear-groups", "swaymsg", ...args],
      { env: { ...env, SWAYSOCK: path.join(runtimeDir, ipc) }, encoding: "utf8", timeout: 10000 },
    );
    return run.stdout;
  };
  return child;
}

// A private headless GNOME session: its own D-Bus session bus, PipeWire and
// WirePlumber, and mutter with one 1280x800 virtual monitor. `env` holds what
// a program of the session needs besides WAYLAND_DISPLAY.
export async function startGnome({ width = 1280, height = 800 } = {}) {
  const dir = tempDir("gnome");
  const runtimeDir = path.join(dir, "runtime");
  const home = path.join(dir, "home");
  mkdirSync(runtimeDir, { mode: 0o700 });
  mkdirSync(home);
  // Without the in-memory settings and the accessibility bus switched off,
  // dconf and the accessibility bus would outlive the session.
  const env = {
    PATH: process.env.PATH,
    HOME: home,
    XDG_RUNTIME_DIR: runtimeDir,
    GSETTINGS_BACKEND: "memory",
    NO_AT_BRIDGE: "1",
  };
  const script =
    'echo "$DBUS_SESSION_BUS_ADDRESS" > "$XDG_RUNTIME_DIR/bus.tmp" && ' +
    'mv "$XDG_RUNTIME_DIR/bus.tmp" "$XDG_RUNTIME_DIR/bus" && ' +
    "pipewire & wireplumber & " +
    `exec mutter --headless --wayland --no-x11 --virtual-monitor ${width}x${height}`;
  const child = new Child("dbus-run-session", ["--", "sh", "-c", script], { env, name: "gnome" });
  await until(30000, "the headless GNOME session", () => {
    const names = readdirSync(runtimeDir);
    return ["bus", "wayland-0", "pipewire-0"].every((n) => names.includes(n)) ? true : undefined;
  });
  child.runtimeDir = runtimeDir;
  child.display = "wayland-0";
  child.env = {
    DBUS_SESSION_BUS_ADDRESS: readFileSync(path.join(runtimeDir, "bus"), "utf8").trim(),
    GSETTINGS_BACKEND: "memory",
    NO_AT_BRIDGE: "1",
  };
  return child;
}

// A private X server; `display` is ":N" once it accepts connections.
export async function startXvfb(screen = "1280x800x24") {
  const child = new Child(
    "Xvfb",
    ["-displayfd", "3", "-screen", "0", screen, "-nolisten", "tcp", "-noreset"],
    {
      stdio: ["ignore", "ignore", "ignore", "pipe"],
      name: "Xvfb",
    },
  );
  let number = "";
  child.proc.stdio[3].setEncoding("utf8");
  await within(
    20000,
    "Xvfb display number",
    new Promise((resolve, reject) => {
      child.proc.stdio[3].on("data", (chunk) => {
        number += chunk;
        if (number.includes("\n")) resolve();
      });
      child.exited.then(() => reject(new Error("Xvfb ended before it was ready")));
    }),
  );
  child.proc.stdio[3].destroy();
  child.display = `:${number.trim()}`;
  return child;
}

// The application as a registered user would have it: a HOME whose
// configuration holds the account, so that it connects at start.
// With `wayland` ({ runtimeDir, display }) it runs on that Wayland session
// with no DISPLAY at all.
export function startApp({
  binary = appBinary(),
  account,
  display,
  wayland,
  toolAuthModes = { shell_exec: "require_enable" },
  enabledTools = [],
}) {
  const home = tempDir("app-home");
  const runtime = tempDir("app-runtime");
  mkdirSync(path.join(home, ".corvane"), { mode: 0o700 });
  const config = {
    device_id: account.deviceId,
    username: account.username,
    token: account.token,
    plan: account.plan,
    tool_auth_modes: toolAuthModes,
    enabled_tools: enabledTools,
  };
  writeFileSync(path.join(home, ".corvane", "app-config.json"), JSON.stringify(config, null, 2), {
    mode: 0o600,
  });
  const env = { ...process.env, HOME: home, XDG_RUNTIME_DIR: runtime, DISPLAY: display };
  delete env.WAYLAND_DISPLAY;
  // The desktop back-end follows these: the test's own session must not leak in.
  for (const name of ["XDG_CURRENT_DESKTOP", "CORVANE_PLATFORM", "QT_QPA_PLATFORM"]) {
    delete env[name];
  }
  if (wayland) {
    delete env.DISPLAY;
    env.XDG_RUNTIME_DIR = wayland.runtimeDir;
    env.WAYLAND_DISPLAY = wayland.display;
    Object.assign(env, wayland.env ?? {});
  }
  const app = new Child(binary, [], { env, name: "corvane-app" });
  app.home = home;
  return app;
}
