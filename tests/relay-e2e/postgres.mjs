// A private PostgreSQL cluster for the relay's tests, through
// tests/support/private_postgres.sh: its own directory and loopback port,
// never the system's server. Stopped when the test ends it, or at exit.
import { spawnSync } from "node:child_process";
import path from "node:path";
import { fileURLToPath } from "node:url";

const script = path.join(
  path.dirname(fileURLToPath(import.meta.url)),
  "..",
  "support",
  "private_postgres.sh",
);

function run(args) {
  const done = spawnSync(script, args, { encoding: "utf8", timeout: 60000 });
  if (done.status !== 0) {
    throw new Error(`private_postgres.sh ${args[0]}: ${done.status ?? done.signal} ${done.stderr}`);
  }
  return done.stdout;
}

const running = new Set();
process.on("exit", () => {
  for (const dir of running) spawnSync(script, ["stop", dir], { timeout: 30000 });
});

export class PrivatePostgres {
  static start() {
    const [dir, uri] = run(["start"]).trim().split("\n");
    running.add(dir);
    const server = new PrivatePostgres();
    server.dir = dir;
    server.uri = uri;
    server.password = new URL(uri).password;
    return server;
  }

  // Gone at once, as a crash would leave it; then back on the same port.
  halt() {
    run(["halt", this.dir]);
  }

  resume() {
    run(["resume", this.dir]);
  }

  // One SQL command as the superuser in the relay's database: its rows.
  query(sql) {
    return run(["psql", this.dir, "-At", "-d", "relay", "-c", sql]);
  }

  stop() {
    if (!running.delete(this.dir)) return;
    run(["stop", this.dir]);
  }
}
