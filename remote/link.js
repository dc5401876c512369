// The link to the computer: the same one the remote apps speak (one service, a command
// characteristic taking one byte, a readable computer name), plus the presenter extras where the
// computer offers them. It connects, repairs drops, keeps the link seen as alive and writes one
// operation at a time; what it has to show goes to the view it is given.

// Web Bluetooth only accepts UUIDs in lower case.
export const SERVICE = '6e1c0001-3a42-4e8b-9f27-1c0a5b7d2e10';
export const COMMAND = '6e1c0002-3a42-4e8b-9f27-1c0a5b7d2e10';
export const DEVICE_INFO = '6e1c0003-3a42-4e8b-9f27-1c0a5b7d2e10';
export const EXTRAS = '6e1c0004-3a42-4e8b-9f27-1c0a5b7d2e10';
export const BYTES = { next: 0x01, previous: 0x02, start: 0x03, end: 0x04, ping: 0x05 };
export const EXTRA_BYTES = { black: 0x10, white: 0x11, first: 0x12, last: 0x13, fromStart: 0x14, fromCurrent: 0x15 };
export const POINTER = 0x20;

// The computer shows a remote as connected only while it hears from it.
const PROBE_IDLE_MS = 4000;
const RETRY_FIRST_MS = 1000;
const RETRY_MAX_MS = 30000;
// gatt.connect() to a device that went away can hang far longer than a user waits.
const CONNECT_TIMEOUT_MS = 15000;
// A burst of taps on a slow link is dropped rather than replayed seconds later.
const MAX_PENDING_WRITES = 4;

// The computer cuts its name to a byte limit and may split a character: drop a trailing
// incomplete UTF-8 sequence and let anything else invalid become U+FFFD, never an exception.
export function decodeName(view) {
  const bytes = new Uint8Array(view.buffer, view.byteOffset, view.byteLength);
  return new TextDecoder('utf-8', { fatal: false })
    .decode(bytes.subarray(0, completeUtf8Length(bytes)))
    .replace(/\0+$/, '')
    .trim();
}

function completeUtf8Length(bytes) {
  let i = bytes.length;
  let continuation = 0;
  while (i > 0 && continuation < 4 && (bytes[i - 1] & 0xc0) === 0x80) {
    i--;
    continuation++;
  }
  if (i === 0) return bytes.length;
  const lead = bytes[i - 1];
  const needed = lead >= 0xf0 ? 3 : lead >= 0xe0 ? 2 : lead >= 0xc0 ? 1 : 0;
  return continuation < needed ? i - 1 : bytes.length;
}

function withTimeout(promise, ms) {
  let timer;
  const expired = new Promise((_, reject) => {
    timer = setTimeout(() => reject(new DOMException('connection timed out', 'TimeoutError')), ms);
  });
  return Promise.race([promise, expired]).finally(() => clearTimeout(timer));
}

// Why Web Bluetooth cannot work here at all, or null.
export function environmentProblem(T) {
  if (!window.isSecureContext) return T.insecure;
  if (!navigator.bluetooth) return T.noBluetooth;
  return null;
}

function describe(T, err, phase) {
  const name = err && err.name;
  const text = String((err && err.message) || err);
  if (name === 'SecurityError' || name === 'NotAllowedError') return T.denied;
  if (name === 'NotFoundError') {
    if (phase !== 'choose') return T.notOurs; // the service or a characteristic is missing
    if (/cancel/i.test(text)) return T.cancelled;
    if (/adapter|bluetooth.*(off|unavailable|not available)/i.test(text)) return T.bluetoothOff;
    return T.notFound;
  }
  if (name === 'NetworkError' || name === 'TimeoutError' || name === 'AbortError') {
    return phase === 'write' ? T.writeFailed : T.outOfRange;
  }
  if (name === 'NotSupportedError' && phase === 'write') return T.writeFailed;
  return T.unknown(text);
}

function offersWithoutResponse(c) {
  return !!(c.properties && c.properties.writeWithoutResponse) && typeof c.writeValueWithoutResponse === 'function';
}

// view: state(name, text?), message(text, kind), clearMessage(), clearNotice(), computer(name),
// extras(offered), rtt(label, ms), up(), down().
export function createLink(T, view) {
  let state = 'idle'; // idle | choosing | connecting | connected | waiting
  let wanted = false; // the user asked to be connected; drops are then repaired
  let device = null;
  let command = null;
  let withoutResponse = false;
  let extras = null;
  let extrasWithoutResponse = false;
  let attempt = 0;
  // Connects in a row that found no remote service; see connect().
  let missingInARow = 0;
  let connectRun = 0;
  let retryTimer = null;
  let probeTimer = null;
  let pending = 0;
  let queue = Promise.resolve();

  function setState(next, text) {
    state = next;
    view.state(next, text);
  }

  async function choose() {
    const problem = environmentProblem(T);
    if (problem) {
      view.message(problem);
      return;
    }
    view.clearMessage();
    setState('choosing');
    let chosen;
    try {
      // Called straight from the click: the chooser needs the user's gesture.
      chosen = await navigator.bluetooth.requestDevice({ filters: [{ services: [SERVICE] }] });
    } catch (err) {
      setState('idle');
      view.message(describe(T, err, 'choose'), err && /cancel/i.test(err.message) ? 'info' : 'error');
      return;
    }
    adopt(chosen);
    wanted = true;
    attempt = 0;
    missingInARow = 0;
    await connect();
  }

  function adopt(chosen) {
    if (device && device !== chosen) {
      device.removeEventListener('gattserverdisconnected', onDrop);
      if (device.gatt.connected) device.gatt.disconnect();
    }
    device = chosen;
    device.addEventListener('gattserverdisconnected', onDrop);
  }

  async function connect() {
    const run = ++connectRun;
    cancelRetry();
    setState('connecting');
    try {
      const server = await withTimeout(device.gatt.connect(), CONNECT_TIMEOUT_MS);
      if (run !== connectRun) return;
      const service = await server.getPrimaryService(SERVICE);
      const cmd = await service.getCharacteristic(COMMAND);
      let name = '';
      try {
        const info = await service.getCharacteristic(DEVICE_INFO);
        name = decodeName(await info.readValue());
      } catch (err) {
        // The name is a courtesy; commands work without it.
        if (!device.gatt.connected) throw err;
      }
      let extra = null;
      try {
        extra = await service.getCharacteristic(EXTRAS);
      } catch (err) {
        // An older computer has no extras: it gets the page as it was.
        if (!device.gatt.connected) throw err;
      }
      if (run !== connectRun) return;
      command = cmd;
      withoutResponse = offersWithoutResponse(cmd);
      extras = extra;
      extrasWithoutResponse = !!extra && offersWithoutResponse(extra);
      view.extras(!!extra);
      view.computer(name || device.name || 'Flipmote');
      attempt = 0;
      missingInARow = 0;
      view.clearMessage();
      setState('connected');
      view.up();
      scheduleProbe();
    } catch (err) {
      if (run !== connectRun) return;
      command = null;
      extras = null;
      // The chooser offers only a computer that advertises the service, so the service missing
      // once, after links that failed or dropped while the browser read the services, is more
      // often a reading cut short than a stranger: it is "not ours" when the next connect finds
      // it missing too.
      const missing = !!err && err.name === 'NotFoundError';
      missingInARow = missing ? missingInARow + 1 : 0;
      const permanent = (missing && missingInARow >= 2) || (!!err && err.name === 'SecurityError');
      view.message(missing && !permanent ? T.outOfRange : describe(T, err, 'connect'));
      // Also cancels a connect the browser is still trying after our timeout.
      device.gatt.disconnect();
      if (wanted && !permanent) scheduleRetry();
      else stop();
    }
  }

  function onDrop() {
    command = null;
    extras = null;
    stopProbe();
    view.down();
    if (!wanted) return;
    // A drop during a connect attempt fails that attempt, which retries on its own.
    if (state === 'connecting') return;
    scheduleRetry();
  }

  function scheduleRetry() {
    if (retryTimer !== null) return;
    const delay = Math.min(RETRY_FIRST_MS * 2 ** attempt, RETRY_MAX_MS);
    attempt++;
    setState('waiting', T.waiting(Math.round(delay / 1000), attempt));
    retryTimer = setTimeout(() => {
      retryTimer = null;
      connect();
    }, delay);
  }

  function cancelRetry() {
    if (retryTimer !== null) clearTimeout(retryTimer);
    retryTimer = null;
  }

  function stop() {
    wanted = false;
    connectRun++;
    cancelRetry();
    stopProbe();
    command = null;
    extras = null;
    view.down();
    if (device && device.gatt.connected) device.gatt.disconnect();
    setState('idle');
  }

  function scheduleProbe() {
    stopProbe();
    probeTimer = setTimeout(() => {
      probeTimer = null;
      if (state === 'connected' && command && pending < MAX_PENDING_WRITES) {
        write(command, withoutResponse, Uint8Array.of(BYTES.ping), T.ping, true);
      }
    }, PROBE_IDLE_MS);
  }

  function stopProbe() {
    if (probeTimer !== null) clearTimeout(probeTimer);
    probeTimer = null;
  }

  function current(target) {
    return target === command || target === extras;
  }

  // One GATT operation at a time: the browser refuses a write while another is in flight.
  // skip() is asked again when the write's turn comes, for a write that no longer makes sense.
  function write(target, noResponse, data, label, probe, skip = () => false) {
    stopProbe();
    pending++;
    const done = queue.then(async () => {
      if (!current(target) || skip()) return;
      const started = performance.now();
      try {
        if (noResponse) await target.writeValueWithoutResponse(data);
        else if (typeof target.writeValueWithResponse === 'function') await target.writeValueWithResponse(data);
        else await target.writeValue(data);
        view.rtt(label, Math.max(1, Math.round(performance.now() - started)));
        if (!probe) view.clearNotice();
      } catch (err) {
        if (current(target)) view.message(describe(T, err, 'write'));
      }
    }).finally(() => {
      pending--;
      if (pending === 0 && command && state === 'connected') scheduleProbe();
    });
    queue = done;
    return done;
  }

  // Whether the computer takes commands, and the extras too, right now.
  const live = () => state === 'connected' && !!command;
  const extrasLive = () => state === 'connected' && !!extras;

  return {
    get state() {
      return state;
    },
    get live() {
      return live();
    },
    get extrasLive() {
      return extrasLive();
    },
    hasExtras: () => !!extras,
    // The connect button: connect, retry at once, or let go.
    toggle() {
      if (state === 'idle') choose();
      else if (state === 'waiting') connect();
      else stop();
    },
    // Each returns whether the write was queued; a burst beyond a few is dropped.
    command(what) {
      if (!live() || pending >= MAX_PENDING_WRITES) return false;
      write(command, withoutResponse, Uint8Array.of(BYTES[what]), T[what], false);
      return true;
    },
    extra(what) {
      if (!extrasLive() || pending >= MAX_PENDING_WRITES) return false;
      write(extras, extrasWithoutResponse, Uint8Array.of(EXTRA_BYTES[what]), T[what], false);
      return true;
    },
    // One pointer step (dx, dy within a signed byte); the promise settles once it is written.
    move(dx, dy, skip) {
      return write(extras, extrasWithoutResponse, Uint8Array.of(POINTER, dx & 0xff, dy & 0xff), T.pointer, false, skip);
    },
  };
}
