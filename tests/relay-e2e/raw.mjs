// A client socket with every byte under the test's control: requests that no
// HTTP library would send (ambiguous framing, bare LF), pipelined requests,
// several requests on one connection, and a WebSocket spoken by hand so that
// the upgrade and the first frames can leave in one TCP write.
import { randomBytes } from "node:crypto";
import net from "node:net";
import { performance } from "node:perf_hooks";

import { within } from "./processes.mjs";

export class RawConnection {
  // `target` is a port on 127.0.0.1 or a started Relay; `localAddress` picks
  // another loopback address to come from (127.0.0.2).
  static async open(target, { host = "127.0.0.1", localAddress, timeoutMs = 5000 } = {}) {
    let port = target;
    if (typeof target === "object") {
      const url = new URL(target.url);
      host = url.hostname;
      port = Number(url.port);
    }
    const socket = net.connect({ port, host, localAddress });
    const connection = new RawConnection(socket);
    try {
      await within(
        timeoutMs,
        `connect to ${host}:${port}`,
        new Promise((resolve, reject) => {
          socket.once("connect", resolve);
          socket.once("error", reject);
        }),
      );
    } catch (error) {
      socket.destroy();
      throw error;
    }
    connection.openedAt = performance.now();
    return connection;
  }

  constructor(socket) {
    this.socket = socket;
    this.buffer = Buffer.alloc(0); // received and not yet read
    this.receivedBytes = 0;
    this.ended = false;
    this.wake = null;
    socket.setNoDelay(true);
    socket.on("data", (chunk) => {
      this.buffer = Buffer.concat([this.buffer, chunk]);
      this.receivedBytes += chunk.length;
      this.notify();
    });
    const end = () => {
      this.ended = true;
      this.notify();
    };
    socket.on("end", end);
    socket.on("error", (error) => {
      this.error = error; // a reset is an end as well
      end();
    });
    // Resolves with when the connection ended (performance.now()) and how.
    this.closed = new Promise((resolve) =>
      socket.once("close", () => {
        end();
        this.closedAt = performance.now();
        resolve({ at: this.closedAt, error: this.error?.code });
      }),
    );
  }

  notify() {
    const wake = this.wake;
    this.wake = null;
    wake?.();
  }

  // One write: whatever is given leaves together. Resolves once the bytes are
  // with the kernel; false if the connection broke.
  write(...parts) {
    return new Promise((resolve) => {
      if (this.socket.destroyed) return resolve(false);
      this.socket.write(Buffer.concat(parts.map((part) => Buffer.from(part))), (error) =>
        resolve(!error),
      );
    });
  }

  // Resolves false once the connection ended, true once it can take more.
  drained() {
    if (this.socket.destroyed) return Promise.resolve(false);
    return Promise.race([
      new Promise((resolve) => this.socket.once("drain", () => resolve(true))),
      this.closed.then(() => false),
    ]);
  }

  // Waits until `take(buffer)` returns { value, used }; consumes `used` bytes.
  async read(what, ms, take) {
    return within(
      ms,
      what,
      (async () => {
        for (;;) {
          const taken = take(this.buffer);
          if (taken) {
            this.buffer = this.buffer.subarray(taken.used);
            return taken.value;
          }
          if (this.ended) {
            throw new Error(`${what}: the connection ended (${this.buffer.length} bytes unread)`);
          }
          await new Promise((resolve) => {
            this.wake = resolve;
          });
        }
      })(),
    );
  }

  response(ms = 10000) {
    return this.read("an HTTP answer", ms, (buffer) => parseResponse(buffer, this.ended));
  }

  // The next answer, or undefined if the connection ended first or `ms` passed.
  async nextResponse(ms = 10000) {
    try {
      return await this.response(Math.max(ms, 1));
    } catch {
      return undefined;
    }
  }

  frame(ms = 10000) {
    return this.read("a WebSocket frame", ms, parseFrame);
  }

  // Resolves with what arrived after the last read once the peer has ended the
  // connection; throws if it is still open after `ms`.
  async endWithin(ms) {
    await within(ms, "the relay to end the connection", this.closed);
    return this.buffer;
  }

  destroy() {
    this.socket.destroy();
  }
}

function parseHeaders(lines) {
  const headers = {};
  for (const line of lines) {
    const colon = line.indexOf(":");
    if (colon <= 0) continue;
    const name = line.slice(0, colon).trim().toLowerCase();
    const value = line.slice(colon + 1).trim();
    headers[name] = name in headers ? `${headers[name]}, ${value}` : value;
  }
  return headers;
}

// An HTTP/1.1 answer at the front of `buffer`, or undefined while incomplete.
function parseResponse(buffer, ended) {
  const headEnd = buffer.indexOf("\r\n\r\n");
  if (headEnd < 0) return undefined;
  const [statusLine, ...lines] = buffer.subarray(0, headEnd).toString("latin1").split("\r\n");
  const match = /^HTTP\/1\.[01] (\d{3})/.exec(statusLine);
  if (!match) throw new Error(`not an HTTP answer: ${statusLine.slice(0, 80)}`);
  const status = Number(match[1]);
  const headers = parseHeaders(lines);
  const start = headEnd + 4;
  let body;
  let used;
  if (status === 101 || status === 204 || status === 304) {
    body = Buffer.alloc(0);
    used = start;
  } else if (/chunked/i.test(headers["transfer-encoding"] ?? "")) {
    const chunks = [];
    let at = start;
    for (;;) {
      const lineEnd = buffer.indexOf("\r\n", at);
      if (lineEnd < 0) return undefined;
      const size = parseInt(buffer.subarray(at, lineEnd).toString("latin1"), 16);
      if (buffer.length < lineEnd + 2 + size + 2) return undefined;
      if (size === 0) {
        used = lineEnd + 4;
        break;
      }
      chunks.push(buffer.subarray(lineEnd + 2, lineEnd + 2 + size));
      at = lineEnd + 2 + size + 2;
    }
    body = Buffer.concat(chunks);
  } else if (headers["content-length"] !== undefined) {
    const length = Number(headers["content-length"]);
    if (buffer.length < start + length) return undefined;
    body = buffer.subarray(start, start + length);
    used = start + length;
  } else {
    if (!ended) return undefined; // the body runs to the end of the connection
    body = buffer.subarray(start);
    used = buffer.length;
  }
  const text = body.toString("utf8");
  let json;
  try {
    json = text ? JSON.parse(text) : undefined;
  } catch {
    json = undefined;
  }
  return { value: { status, headers, text, json }, used };
}

export const Opcode = { text: 0x1, binary: 0x2, close: 0x8, ping: 0x9, pong: 0xa };

// A frame as a client sends it: final, masked.
export function clientFrame(opcode, payload = Buffer.alloc(0)) {
  const data = Buffer.from(payload);
  let head;
  if (data.length < 126) {
    head = Buffer.from([0x80 | opcode, 0x80 | data.length]);
  } else if (data.length < 65536) {
    head = Buffer.alloc(4);
    head.writeUInt8(0x80 | opcode, 0);
    head.writeUInt8(0x80 | 126, 1);
    head.writeUInt16BE(data.length, 2);
  } else {
    head = Buffer.alloc(10);
    head.writeUInt8(0x80 | opcode, 0);
    head.writeUInt8(0x80 | 127, 1);
    head.writeBigUInt64BE(BigInt(data.length), 2);
  }
  const mask = randomBytes(4);
  const masked = Buffer.alloc(data.length);
  for (let i = 0; i < data.length; i++) masked[i] = data[i] ^ mask[i % 4];
  return Buffer.concat([head, mask, masked]);
}

export function closePayload(code, reason = "") {
  const payload = Buffer.alloc(2);
  payload.writeUInt16BE(code, 0);
  return Buffer.concat([payload, Buffer.from(reason)]);
}

// A server's frame at the front of `buffer` (unmasked), or undefined while incomplete.
function parseFrame(buffer) {
  if (buffer.length < 2) return undefined;
  const opcode = buffer[0] & 0x0f;
  const fin = (buffer[0] & 0x80) !== 0;
  let length = buffer[1] & 0x7f;
  let at = 2;
  if (length === 126) {
    if (buffer.length < 4) return undefined;
    length = buffer.readUInt16BE(2);
    at = 4;
  } else if (length === 127) {
    if (buffer.length < 10) return undefined;
    length = Number(buffer.readBigUInt64BE(2));
    at = 10;
  }
  if (buffer[1] & 0x80) throw new Error("the server masked a frame");
  if (buffer.length < at + length) return undefined;
  const payload = Buffer.from(buffer.subarray(at, at + length));
  return { value: { fin, opcode, payload }, used: at + length };
}

// The WebSocket upgrade of a computer's link as raw bytes.
export function upgradeRequest(port, token) {
  const key = randomBytes(16).toString("base64");
  return (
    `GET /ws?token=${encodeURIComponent(token)} HTTP/1.1\r\n` +
    `Host: 127.0.0.1:${port}\r\n` +
    "Upgrade: websocket\r\nConnection: Upgrade\r\n" +
    `Sec-WebSocket-Key: ${key}\r\nSec-WebSocket-Version: 13\r\n\r\n`
  );
}

// A request with a Content-Length body, as raw bytes.
export function httpRequest(method, target, { host = "127.0.0.1", headers = {}, body } = {}) {
  const payload = body === undefined ? undefined : Buffer.from(body);
  let head = `${method} ${target} HTTP/1.1\r\nHost: ${host}\r\n`;
  for (const [name, value] of Object.entries(headers)) head += `${name}: ${value}\r\n`;
  if (payload) head += `Content-Length: ${payload.length}\r\n`;
  return Buffer.concat([Buffer.from(`${head}\r\n`), payload ?? Buffer.alloc(0)]);
}
