// The parts of a cluster of relays, each started by the tests on loopback:
// a NATS server, HAProxy in front, and relay instances that share a broker,
// a key and (when given) a database.
import { writeFileSync } from "node:fs";
import net from "node:net";
import path from "node:path";

import { Child, Relay, request, tempDir, until } from "./processes.mjs";

// Whether something accepts connections on a loopback port.
export function listening(port) {
  return new Promise((resolve) => {
    const socket = net.connect({ host: "127.0.0.1", port }, () => {
      socket.destroy();
      resolve(true);
    });
    socket.on("error", () => resolve(false));
  });
}

// Whether `relay`'s log says it holds the account's link now: the computer
// connected there last and has not been let go since.
export function holds(relay, accountId) {
  if (!relay?.child.running) return false;
  const log = relay.stderr;
  const connected = log.lastIndexOf(`computer connected: account ${accountId} `);
  const gone = Math.max(
    log.lastIndexOf(`computer disconnected: account ${accountId} `),
    log.lastIndexOf(`account ${accountId}'s computer is now linked to instance`),
  );
  return connected >= 0 && connected > gone;
}

export class NatsServer {
  static async start({ port, maxPayload = 64 << 20 }) {
    const server = new NatsServer();
    server.port = port;
    server.url = `nats://127.0.0.1:${port}`;
    server.config = path.join(tempDir("nats"), "nats.conf");
    writeFileSync(
      server.config,
      `listen: 127.0.0.1:${port}\nmax_payload: ${maxPayload}\nmax_pending: ${4 * maxPayload}\n`,
    );
    await server.resume();
    return server;
  }

  async resume() {
    this.child = new Child("nats-server", ["-c", this.config], { name: "nats-server" });
    await until(10000, "nats-server listening", async () =>
      (await listening(this.port)) ? true : undefined,
    );
  }

  async stop() {
    await this.child?.stop();
  }
}

export class Haproxy {
  // `port` in front of the relays on `backends` (ports), round robin, with
  // health checks on /healthz so that a dead instance leaves the rotation.
  static async start({ port, backends }) {
    const proxy = new Haproxy();
    proxy.port = port;
    proxy.url = `http://127.0.0.1:${port}`;
    const config = path.join(tempDir("haproxy"), "haproxy.cfg");
    const servers = backends
      .map((backend, i) => `  server r${i + 1} 127.0.0.1:${backend} check inter 300ms fall 2 rise 1`)
      .join("\n");
    writeFileSync(
      config,
      [
        "global",
        "  maxconn 4000",
        "defaults",
        "  mode http",
        "  timeout connect 2s",
        "  timeout client 60s",
        "  timeout server 60s",
        "  timeout tunnel 1h",
        "  option forwardfor",
        "frontend relays",
        `  bind 127.0.0.1:${port}`,
        "  default_backend relays",
        "backend relays",
        "  balance roundrobin",
        "  option httpchk GET /healthz",
        servers,
        "",
      ].join("\n"),
    );
    proxy.child = new Child("haproxy", ["-db", "-f", config], { name: "haproxy" });
    await until(10000, "haproxy answering", async () => {
      if (!(await listening(port))) return undefined;
      const health = await request(`${proxy.url}/healthz`, { timeoutMs: 2000 }).catch(() => null);
      return health?.status === 200 ? true : undefined;
    });
    return proxy;
  }

  async stop() {
    await this.child?.stop();
  }
}

// The same key on every instance.
export function clusterKey() {
  const file = path.join(tempDir("cluster-key"), "cluster.key");
  const bytes = Buffer.alloc(32);
  for (let i = 0; i < bytes.length; i++) bytes[i] = Math.floor(Math.random() * 256);
  writeFileSync(file, bytes, { mode: 0o600 });
  return file;
}

// One instance of the cluster: a relay on `port` whose public URL is the
// balancer's, on the broker, with the shared key and database.
export function startInstance({ port, name, broker, key, database, publicUrl, args = [] }) {
  const options = ["--broker", broker, "--instance", name, "--cluster-key-file", key];
  if (database) options.push("--database", database);
  return Relay.start({
    port,
    publicUrl,
    args: [...options, "--registrations-per-hour", "0", "--max-connections-per-address", "1000", ...args],
  });
}

// A stranger on the broker: a plain NATS client of its own (the text
// protocol), publishing whatever it likes.
export async function strangerOnBroker(port) {
  const socket = net.connect({ host: "127.0.0.1", port });
  await new Promise((resolve, reject) => {
    socket.once("connect", resolve);
    socket.once("error", reject);
  });
  socket.on("data", (chunk) => {
    if (chunk.toString().includes("PING")) socket.write("PONG\r\n");
  });
  socket.write('CONNECT {"verbose":false,"headers":true,"no_responders":true}\r\n');
  return {
    publish(subject, reply, headers, data = "") {
      const body = Buffer.from(data);
      const head = Buffer.from(
        `NATS/1.0\r\n${Object.entries(headers)
          .map(([name, value]) => `${name}: ${value}\r\n`)
          .join("")}\r\n`,
      );
      socket.write(
        `HPUB ${subject} ${reply} ${head.length} ${head.length + body.length}\r\n`,
      );
      socket.write(Buffer.concat([head, body, Buffer.from("\r\n")]));
    },
    close() {
      socket.destroy();
    },
  };
}
