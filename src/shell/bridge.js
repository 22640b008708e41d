// window.corvane, the page's only way to the desktop shell:
//   invoke(command, args) -> Promise of the command's JSON result; a failure
//                            rejects with its text;
//   listen(event, handler) -> Promise of an unlisten function; the handler
//                             gets each event's JSON payload;
//   listen(event, handler, { batch: true })
//                          -> the same, but the handler gets an array of
//                             payloads, oldest first, once per delivery;
//   serviceUrl             -> the service's base URL.
// "tool-called" events come in batches: at most one delivery per frame
// while the window is shown, per 100 ms while it is hidden, and of a batch
// only the newest 20 (what the activity list can show). Every other event
// comes at once, alone (a batch handler gets an array of one).
// The shell injects this before the page's own script, inside one function
// that first runs qwebchannel.js and defines SERVICE_URL: QWebChannel and
// SERVICE_URL are local names here, and nothing else reaches the page's
// global scope.
const transport = window.qt && window.qt.webChannelTransport;
const pending = new Map(); // call id -> { command, resolve, reject }
const listeners = new Map(); // event name -> Set of handlers, each taking an array of payloads
let lastCall = 0;
let gone = null; // why the shell can no longer answer, once it cannot

function parsed(text) {
  try {
    return { value: JSON.parse(text) };
  } catch {
    return null;
  }
}

// Once the shell's object is deleted (the application is quitting) nothing
// waiting will be answered, and nothing new can be asked.
function shellGone() {
  gone = "the desktop shell has closed";
  for (const [call, waiting] of pending) {
    pending.delete(call);
    waiting.reject(`${waiting.command}: ${gone}`);
  }
  listeners.clear();
}

function onAnswered(call, ok, text) {
  const waiting = pending.get(call);
  if (!waiting) return; // already settled, or never ours
  pending.delete(call);
  if (!ok) {
    waiting.reject(String(text));
    return;
  }
  const answer = parsed(text);
  if (answer) {
    waiting.resolve(answer.value);
  } else {
    waiting.reject(`the answer to ${waiting.command} is not JSON`);
  }
}

function deliver(name, payloads) {
  const handlers = listeners.get(name);
  if (!handlers) return;
  for (const handler of [...handlers]) handler(payloads);
}

function onEmitted(name, text) {
  if (!listeners.get(name)?.size) return;
  const payload = parsed(text);
  if (!payload) {
    console.error(`the payload of the event ${name} is not JSON`);
    return;
  }
  deliver(name, [payload.value]);
}

function onEmittedBatch(name, text) {
  if (!listeners.get(name)?.size) return;
  const payloads = parsed(text);
  if (!payloads || !Array.isArray(payloads.value)) {
    console.error(`the payloads of the events ${name} are not a JSON array`);
    return;
  }
  deliver(name, payloads.value);
}

// A handler that throws is reported; the other handlers, and the other
// payloads of the batch, still get theirs.
function reported(call) {
  try {
    call();
  } catch (error) {
    console.error(error);
  }
}

const bridge = new Promise((resolve, reject) => {
  if (!transport) {
    reject("the desktop shell's channel is missing");
    return;
  }
  new QWebChannel(transport, (channel) => {
    const shell = channel.objects.bridge;
    shell.answered.connect(onAnswered);
    shell.emitted.connect(onEmitted);
    shell.emittedBatch.connect(onEmittedBatch);
    if (shell.destroyed) shell.destroyed.connect(shellGone);
    resolve(shell);
  });
});
// Without a channel the page learns it from its first call, not from an
// unhandled rejection at load.
bridge.catch(() => {});

// The arguments as JSON text, or null when they are not JSON (a BigInt, a
// cycle, a function, a symbol...).
function argumentsText(args) {
  try {
    const text = JSON.stringify(args === undefined ? {} : args);
    return typeof text === "string" ? text : null;
  } catch {
    return null;
  }
}

function invoke(command, args) {
  const name = String(command);
  const text = argumentsText(args);
  if (text === null) return Promise.reject(`the arguments of ${name} are not JSON`);
  return bridge.then(
    (shell) =>
      new Promise((resolve, reject) => {
        if (gone) {
          reject(`${name}: ${gone}`);
          return;
        }
        const call = String(++lastCall);
        pending.set(call, { command: name, resolve, reject });
        try {
          shell.invoke(call, name, text);
        } catch (error) {
          pending.delete(call);
          reject(`${name} could not reach the desktop shell: ${error?.message ?? error}`);
        }
      }),
  );
}

function listen(event, handler, options) {
  if (typeof handler !== "function") {
    return Promise.reject("listen: the handler is not a function");
  }
  const batch = options?.batch === true;
  return bridge.then(() => {
    if (gone) return Promise.reject(`listen: ${gone}`);
    const name = String(event);
    let handlers = listeners.get(name);
    if (!handlers) {
      handlers = new Set();
      listeners.set(name, handlers);
    }
    const entry = batch
      ? (payloads) => reported(() => handler(payloads))
      : (payloads) => {
          for (const payload of payloads) reported(() => handler(payload));
        };
    handlers.add(entry);
    return () => {
      handlers.delete(entry);
    };
  });
}

Object.defineProperty(window, "corvane", {
  value: Object.freeze({ invoke, listen, serviceUrl: SERVICE_URL }),
  enumerable: true,
});
