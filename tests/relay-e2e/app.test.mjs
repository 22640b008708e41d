// The real application on a private Xvfb, registered with the relay, used by
// an MCP client through the relay; then the relay is killed and restarted on
// its data and the application finds it again by itself.
import assert from "node:assert/strict";
import { writeFileSync } from "node:fs";
import path from "node:path";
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
  startXvfb,
  tempDir,
} from "./harness.mjs";

const SCREEN = { width: 1280, height: 800 };

describe("the application through the relay", () => {
  let xvfb;
  let relay;
  let app;
  let account;
  const clients = [];
  const dataDir = tempDir("relay-data");

  before(async () => {
    xvfb = await startXvfb(`${SCREEN.width}x${SCREEN.height}x24`);
    relay = await Relay.start({ port: PORT, dataDir, args: ["--registrations-per-hour", "0"] });
    account = await relay.register("e2e-desktop");
    app = startApp({ account, display: xvfb.display });
    await appOnline(relay, account.username, 60000);
  });

  after(async () => {
    await closeAll(clients);
    await app?.stop();
    try {
      await relay?.stop();
    } finally {
      await xvfb?.stop();
    }
  });

  test("an MCP client lists the tools and uses them", async (t) => {
    const connected = await connectClient(relay, account.username);
    clients.push(connected);
    const { client } = connected;
    assert.equal(client.getServerVersion()?.name, "Corvane");

    const { tools } = await client.listTools();
    const names = tools.map((tool) => tool.name);
    for (const name of [
      "read_file",
      "shell_exec",
      "screenshot",
      "get_screen_info",
      "enable_tool",
    ]) {
      assert.ok(names.includes(name), `${name} in ${names}`);
    }

    await t.test("read_file returns the file as it is", async () => {
      const file = path.join(tempDir("files"), "note.txt");
      const text = "Grüße from the relay ✓\nsecond line\n";
      writeFileSync(file, text);
      const result = await callTool(client, "read_file", { path: file });
      assert.equal(result.isError, false);
      assert.deepEqual(result.content, [{ type: "text", text }]);
    });

    await t.test("shell_exec is refused until enable_tool, then runs", async () => {
      const refused = await callTool(client, "shell_exec", { command: "echo relay-ran" });
      assert.equal(refused.isError, true);
      assert.match(refused.content[0].text, /enable_tool/);

      const enabled = await callTool(client, "enable_tool", { tool: "shell_exec" });
      assert.equal(enabled.isError, false, enabled.content[0].text);
      const ran = await callTool(client, "shell_exec", { command: "echo relay-ran" });
      assert.equal(ran.isError, false, ran.content[0].text);
      assert.match(ran.content[0].text, /relay-ran/);
    });

    await t.test("screenshot arrives as a PNG image of the whole screen", async () => {
      const result = await callTool(client, "screenshot", {}, 60000);
      assert.equal(result.content.length, 1);
      const [item] = result.content;
      assert.equal(item.type, "image");
      assert.equal(item.mimeType, "image/png");
      assert.deepEqual(pngSize(item.data), SCREEN);
    });
  });

  test("after the relay is killed and restarted on its data the application reconnects and works", async () => {
    await closeAll(clients.splice(0));
    await relay.kill();
    relay = await Relay.start({ port: PORT, dataDir, args: ["--registrations-per-hour", "0"] });

    // Back-off from 1 s: a few seconds at most, with room for a loaded machine.
    await appOnline(relay, account.username, 30000);
    const connected = await connectClient(relay, account.username);
    clients.push(connected);
    const file = path.join(tempDir("files"), "after-restart.txt");
    writeFileSync(file, "still here\n");
    const result = await callTool(connected.client, "read_file", { path: file });
    assert.deepEqual(result.content, [{ type: "text", text: "still here\n" }]);
  });

  test("SIGTERM ends the application with 0", async () => {
    await closeAll(clients.splice(0));
    const { code, signal } = await app.stop(10000);
    assert.equal(signal, null);
    assert.equal(code, 0, app.tail());
  });
});
