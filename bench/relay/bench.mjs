// Calls per second of a read of a 1 KiB file, side by side in one run:
//   - through the relay to the application (HTTP → relay → WebSocket →
//     application), called by the SDK's client and by a lean keep-alive client;
//   - the reference filesystem MCP server over stdio, called by the SDK's client;
//   - HTTP peers called by the same keep-alive client: the SDK's own Streamable
//     HTTP server (with sessions, and stateless) and supergateway in front of the
//     filesystem server.
// Processor time is summed over each process tree. The application runs with
// its window hidden behind a tray host, as a user has it. Prints a markdown
// table, then how the relay compares. Run through run.sh.
import { Client } from "@modelcontextprotocol/sdk/client/index.js";
import { StdioClientTransport } from "@modelcontextprotocol/sdk/client/stdio.js";
import { StreamableHTTPClientTransport } from "@modelcontextprotocol/sdk/client/streamableHttp.js";
import { once, setMaxListeners } from "node:events";
import { readFileSync, writeFileSync } from "node:fs";
import { createRequire } from "node:module";
import net from "node:net";
import os from "node:os";
import path from "node:path";

import {
  Child,
  Relay,
  postJson,
  request,
  startApp,
  tempDir,
  until,
  within,
} from "../../tests/relay-e2e/processes.mjs";
import { KeepAliveCaller, discoverModern } from "./keepalive-client.mjs";
import {
  awaitTrayIcon,
  descendants,
  hiddenInTray,
  measure as measureRow,
  startTrayDisplay,
} from "./measure.mjs";

// The SDK client passes its session's one AbortSignal to every fetch, and
// undici lets go of each listener only when collected: not a leak, but
// thousands of warnings.
setMaxListeners(0);

const env = (name, fallback) => process.env[name] ?? fallback;
const port = Number(env("CORVANE_RELAY_BENCH_PORT", 29395));
const seconds = Number(env("CORVANE_BENCH_SECONDS", 10));
const warmupSeconds = Number(env("CORVANE_BENCH_WARMUP_SECONDS", 2));
const clientCounts = env("CORVANE_BENCH_CLIENTS", "1,20").split(",").map(Number);
const era = env("CORVANE_BENCH_ERA", "legacy");
if (!["legacy", "modern"].includes(era)) throw new Error(`CORVANE_BENCH_ERA=${era}: legacy or modern`);
const relayBinary = env("CORVANE_RELAY");
const appBinary = env("CORVANE_APP_RELAY_BENCH");
if (!relayBinary || !appBinary)
  throw new Error("CORVANE_RELAY and CORVANE_APP_RELAY_BENCH must be set: use run.sh");
const require = createRequire(import.meta.url);
const here = path.dirname(new URL(import.meta.url).pathname);

// 1 KiB of text, the same bytes for every path.
const dir = tempDir("relay-bench-files");
const file = path.join(dir, "one-kib.txt");
const line = "The quick brown fox jumps over the lazy dog, 0123456789 ABCDEFGHIJ.\n";
const text = line.repeat(Math.ceil(1024 / line.length)).slice(0, 1023) + "\n";
writeFileSync(file, text);

// The SDK client's answer, checked as the keep-alive client checks its own.
function checked(result, who) {
  if (result.isError || result.content?.[0]?.text !== text) {
    throw new Error(`${who}: unexpected answer ${JSON.stringify(result).slice(0, 200)}`);
  }
}

const measure = (callers, call, trees) =>
  measureRow(callers, call, trees, { seconds, warmupSeconds });

const newClient = () => new Client({ name: "relay-bench", version: "1.0.0" });
const freePort = async () => {
  const probe = net.createServer().listen(0, "127.0.0.1");
  await once(probe, "listening");
  const { port: free } = probe.address();
  probe.close();
  return free;
};
const rows = [];
const notes = [];
const cleanup = [];
const loadAtStart = readFileSync("/proc/loadavg", "utf8").split(" ").slice(0, 3).join(" ");
let windowLine = "";

try {
  // A private display with a tray host, so that the application starts hidden.
  const xvfb = await startTrayDisplay(cleanup);

  // The relay, and the application registered with it.
  const relay = await Relay.start({ port, binary: relayBinary });
  cleanup.push(() => relay.stop());
  const account = await relay.register("relay-bench");
  const relayUrl = relay.mcpUrl(account.username);
  const app = startApp({ binary: appBinary, account, display: xvfb.display });
  cleanup.push(() => app.stop());
  // The relay answers initialize itself: the application is there once it lists its tools.
  const accept = { accept: "application/json, text/event-stream" };
  const opened = await postJson(
    relayUrl,
    {
      jsonrpc: "2.0",
      id: 1,
      method: "initialize",
      params: {
        protocolVersion: "2025-11-25",
        capabilities: {},
        clientInfo: { name: "relay-bench", version: "1" },
      },
    },
    accept,
  );
  const waitSession = opened.headers["mcp-session-id"];
  await until(
    60000,
    "the application answering through the relay",
    async () => {
      const answer = await postJson(
        relayUrl,
        { jsonrpc: "2.0", id: 2, method: "tools/list" },
        { ...accept, "mcp-session-id": waitSession },
      );
      return answer.json?.result ? true : undefined;
    },
    200,
  );
  const hidden = () => hiddenInTray(xvfb.display, app);
  const icon = await awaitTrayIcon(xvfb.display, app);

  // The reference server, one process on one stdio connection.
  const serverScript = require.resolve("@modelcontextprotocol/server-filesystem/dist/index.js");
  const stdio = newClient();
  const stdioTransport = new StdioClientTransport({
    command: process.execPath,
    args: [serverScript, dir],
    stderr: "ignore",
  });
  await within(30000, "filesystem server", stdio.connect(stdioTransport));
  cleanup.push(() => stdio.close());

  // The HTTP peers, each in a process group of its own. The gateway puts each
  // of its servers in a group of their own: they are ended by pid after it.
  const peers = [];
  for (const mode of ["stateful", "stateless"]) {
    const server = new Child(process.execPath, [path.join(here, "sdk-server.mjs"), mode, dir], {
      stdio: ["ignore", "pipe", "pipe"],
      name: `sdk-server ${mode}`,
    });
    cleanup.push(() => server.stop());
    const [portText] = await within(15000, `sdk-server ${mode}`, once(server.proc.stdout, "data"));
    const name =
      mode === "stateful"
        ? "SDK HTTP server, sessions, keep-alive (read_text_file)"
        : "SDK HTTP server, stateless, keep-alive (read_text_file)";
    peers.push({ name, pid: server.pid, url: `http://127.0.0.1:${Number(String(portText))}/mcp` });
  }
  const gatewayPort = await freePort();
  const gateway = new Child(
    process.execPath,
    [
      require.resolve("supergateway/dist/index.js"),
      "--stdio",
      `${process.execPath} ${serverScript} ${dir}`,
      "--outputTransport",
      "streamableHttp",
      "--stateful",
      "--port",
      String(gatewayPort),
      "--healthEndpoint",
      "/healthz",
      "--logLevel",
      "none",
    ],
    { name: "supergateway" },
  );
  cleanup.push(async () => {
    const servers = descendants(gateway.pid).slice(1);
    await gateway.stop();
    for (const pid of servers) {
      try {
        process.kill(pid, "SIGKILL");
      } catch {
        // ended with the gateway
      }
    }
  });
  await until(15000, "supergateway", async () =>
    (await request(`http://127.0.0.1:${gatewayPort}/healthz`, { timeoutMs: 2000 })).status === 200
      ? true
      : undefined,
  );
  peers.push({
    name: "supergateway (sessions) → filesystem server, keep-alive (read_text_file)",
    pid: gateway.pid,
    url: `http://127.0.0.1:${gatewayPort}/mcp`,
  });

  // In the modern era a server that does not answer server/discover is left out.
  const speaks = async (url, name) => {
    if (era === "legacy") return true;
    const found = await discoverModern(url);
    if (!found.ok) notes.push(`${name}: left out in the modern era (${found.reason})`);
    return found.ok;
  };
  const relayKeepAlive = `relay + app, keep-alive, ${era} (read_file)`;
  const relaySpeaks = await speaks(relayUrl, relayKeepAlive);
  for (const peer of peers) peer.speaks = await speaks(peer.url, peer.name);

  // Each caller of the keep-alive client has its own connection (and session).
  const keepAliveRow = async (name, callers, url, tool, trees) => {
    const opened = await within(
      30000,
      name,
      Promise.all(
        Array.from({ length: callers }, () =>
          KeepAliveCaller.open(url, { era, tool, args: { path: file }, expected: text }),
        ),
      ),
    );
    rows.push([name, callers, await measure(callers, (i) => opened[i].call(), trees)]);
    await Promise.all(opened.map((caller) => caller.close()));
  };

  for (const callers of clientCounts) {
    // Through the relay with the SDK's client: each caller has its own session.
    const sessions = await Promise.all(
      Array.from({ length: callers }, async () => {
        const client = newClient();
        await within(
          30000,
          "relay client",
          client.connect(new StreamableHTTPClientTransport(new URL(relayUrl))),
        );
        return client;
      }),
    );
    const viaRelay = await measure(
      callers,
      async (i) =>
        checked(
          await sessions[i].callTool({ name: "read_file", arguments: { path: file } }),
          "relay",
        ),
      { relay: relay.pid, server: app.pid },
    );
    rows.push(["relay + app, SDK client (read_file)", callers, viaRelay]);
    await Promise.all(sessions.map((client) => client.close()));

    if (relaySpeaks) {
      await keepAliveRow(relayKeepAlive, callers, relayUrl, "read_file", {
        relay: relay.pid,
        server: app.pid,
      });
    }

    // Over stdio: the callers share the server's one connection.
    const overStdio = await measure(
      callers,
      async () =>
        checked(
          await stdio.callTool({ name: "read_text_file", arguments: { path: file } }),
          "stdio",
        ),
      { server: stdioTransport.pid },
    );
    rows.push(["filesystem server over stdio, SDK client (read_text_file)", callers, overStdio]);

    for (const peer of peers.filter((p) => p.speaks)) {
      await keepAliveRow(peer.name, callers, peer.url, "read_text_file", { server: peer.pid });
    }
  }
  hidden();
  windowLine =
    `The application's window stayed hidden behind trayer: its tray icon (${icon.width} × ` +
    `${icon.height}) was docked and no window of its was viewable (xdotool search --onlyvisible), ` +
    "before and after the rows.";
} finally {
  for (const step of cleanup.reverse()) await step().catch(() => {});
}

// The table, then how the relay compares.
const loadAtEnd = readFileSync("/proc/loadavg", "utf8").split(" ").slice(0, 3).join(" ");
const fixed = (value, digits = 3) => (value === undefined ? "–" : value.toFixed(digits));
console.log(
  `\nread of a ${text.length}-byte file; ${warmupSeconds} s warm-up, then ${seconds} s per row; ` +
    `${os.availableParallelism()} processors visible, load average ${loadAtStart} at the start, ${loadAtEnd} at the end; ` +
    `keep-alive client: ${era} era; node ${process.version}\n`,
);
console.log(windowLine + "\n");
console.log(
  "| path | clients | calls | calls/s | p50 ms | p99 ms | CPU ms per call: client / relay / app or server |",
);
console.log("|---|---|---|---|---|---|---|");
for (const [name, callers, r] of rows) {
  const cpu = [r.cpu.client, r.cpu.relay, r.cpu.server].map((v) => fixed(v)).join(" / ");
  console.log(
    `| ${name} | ${callers} | ${r.calls} | ${r.perSecond.toFixed(0)} | ${fixed(r.p50, 2)} | ${fixed(r.p99, 2)} | ${cpu} |`,
  );
}
for (const note of notes) console.log(`\nNote: ${note}`);

const row = (name, callers) => rows.find(([n, c]) => n === name && c === callers)?.[2];
const relayName = `relay + app, keep-alive, ${era} (read_file)`;
const goal = (met) => (met ? "met" : "not met");
console.log("");
for (const callers of clientCounts) {
  const ours = row(relayName, callers);
  if (!ours) {
    console.log(`${callers} client(s): no relay + app keep-alive row, so no comparison`);
    continue;
  }
  const stdio = row("filesystem server over stdio, SDK client (read_text_file)", callers);
  const [bestName, best] = rows
    .filter(([n, c]) => c === callers && n.includes("keep-alive") && !n.startsWith("relay"))
    .reduce((a, b) => (b[2].perSecond > (a?.[1].perSecond ?? -1) ? [b[0], b[2]] : a), undefined) ?? [];
  const versus = (other, target) => {
    if (!other) return "no row";
    const ratio = ours.perSecond / other.perSecond;
    return `${ratio.toFixed(2)}× (goal ≥ ${target.toFixed(1)}×: ${goal(ratio >= target)})`;
  };
  console.log(`${callers} client(s): relay + app (keep-alive) vs filesystem server over stdio: ${versus(stdio, 1)}`);
  console.log(
    `${callers} client(s): relay + app (keep-alive) vs the best HTTP peer${bestName ? ` (${bestName})` : ""}: ${versus(best, 3)}`,
  );
  console.log(
    `${callers} client(s): app CPU per call ${fixed(ours.cpu.server)} ms (goal < 0.2 ms: ${goal(ours.cpu.server < 0.2)})`,
  );
}
