// Runs in the page before its own scripts (puppeteer's evaluateOnNewDocument): a scripted
// stand-in for navigator.bluetooth, a clock the test moves by hand, and recorders for vibration
// and the screen wake lock. Everything it sees lands in window.__fake for the test to read.
export function installFakes(config) {
  const fake = {
    writes: [],       // {bytes, how, t, to: 'command' | 'extras'}
    connects: [],     // clock time of each gatt.connect()
    requests: [],     // requestDevice() options
    vibrations: [],
    vibratedAt: [],   // clock time of each vibration
    wake: [],         // 'request' | 'release'
    inflight: 0,
    overlaps: 0,      // a write started while another was in flight
    config,
  };
  window.__fake = fake;

  if (config.languages) {
    Object.defineProperty(Navigator.prototype, 'languages', { get: () => config.languages.slice(), configurable: true });
    Object.defineProperty(Navigator.prototype, 'language', { get: () => config.languages[0], configurable: true });
  }

  // Timers run only when the test advances the clock, so delays are measured, not waited for.
  const realSetTimeout = window.setTimeout.bind(window);
  const tick = (ms = 0) => new Promise((resolve) => realSetTimeout(resolve, ms));
  let now = 0;
  let nextId = 1;
  // Wall-clock time moves with the same clock; a reload may start it where the last load left it.
  const epoch = config.epoch ?? 1_800_000_000_000;
  Date.now = () => epoch + now;
  // Every load starts with empty storage unless the case keeps it, as a reload does.
  if (!config.keepStorage) localStorage.clear();
  const timers = new Map();
  window.setTimeout = (fn, delay = 0, ...args) => {
    const id = nextId++;
    timers.set(id, { fn, args, due: now + Math.max(0, Number(delay) || 0) });
    return id;
  };
  window.clearTimeout = (id) => { timers.delete(id); };
  const settle = async () => {
    for (let i = 0; i < 3; i++) {
      await tick();
      while (fake.inflight > 0) await tick(1);
    }
  };
  const runDue = async (until) => {
    for (;;) {
      let first = null;
      for (const [id, t] of timers) if (t.due <= until && (!first || t.due < first[1].due)) first = [id, t];
      if (!first) break;
      timers.delete(first[0]);
      now = first[1].due;
      first[1].fn(...first[1].args);
      await settle();
    }
    now = until;
    await settle();
  };
  fake.clock = {
    now: () => now,
    pending: () => [...timers.values()].map((t) => t.due - now).sort((a, b) => a - b),
    advance: (ms) => runDue(now + ms),
    // Jumps to the earliest timer and runs it; returns how far the clock moved.
    next: async () => {
      const due = Math.min(...[...timers.values()].map((t) => t.due));
      if (!Number.isFinite(due)) throw new Error('no timer pending');
      const from = now;
      await runDue(due);
      return due - from;
    },
    settle,
  };

  if (config.vibrate !== false) {
    Navigator.prototype.vibrate = function (pattern) {
      fake.vibrations.push(pattern);
      fake.vibratedAt.push(now);
      return true;
    };
  }
  Object.defineProperty(Navigator.prototype, 'wakeLock', {
    configurable: true,
    get: () => ({
      request(type) {
        fake.wake.push('request');
        const sentinel = new EventTarget();
        sentinel.type = type;
        sentinel.released = false;
        sentinel.release = () => {
          if (!sentinel.released) {
            sentinel.released = true;
            fake.wake.push('release');
            sentinel.dispatchEvent(new Event('release'));
          }
          return Promise.resolve();
        };
        return Promise.resolve(sentinel);
      },
    }),
  });

  if (config.bluetooth === false) return;

  // The page's own UUIDs, handed in by the test: this runs in the page, away from its imports.
  const { SERVICE, COMMAND, DEVICE_INFO, EXTRAS } = config.uuids;
  const fail = (name, message) => Promise.reject(new DOMException(message, name));
  const disconnected = () => fail('NetworkError', 'GATT Server is disconnected. Cannot perform GATT operations.');

  const device = new EventTarget();
  device.id = 'fake-device';
  device.name = 'Flipmote';

  const write = async (data, how, to = 'command') => {
    if (!gatt.connected) return disconnected();
    if (fake.inflight > 0) fake.overlaps++;
    fake.inflight++;
    const bytes = [...new Uint8Array(data.buffer, data.byteOffset, data.byteLength)];
    fake.writes.push({ bytes, how, t: now, to });
    try {
      await tick(1);
      if (config.writeError) throw new DOMException(config.writeError.message, config.writeError.name);
    } finally {
      fake.inflight--;
    }
  };
  const command = {
    uuid: COMMAND,
    properties: { write: true, writeWithoutResponse: config.withoutResponse !== false },
    writeValueWithoutResponse: (d) => write(d, 'without'),
    writeValueWithResponse: (d) => write(d, 'with'),
    writeValue: (d) => write(d, 'legacy'),
  };
  const extras = {
    uuid: EXTRAS,
    properties: { write: true, writeWithoutResponse: true },
    writeValueWithoutResponse: (d) => write(d, 'without', 'extras'),
    writeValueWithResponse: (d) => write(d, 'with', 'extras'),
    writeValue: (d) => write(d, 'legacy', 'extras'),
  };
  const deviceInfo = {
    uuid: DEVICE_INFO,
    properties: { read: true },
    readValue: () => {
      if (!gatt.connected) return disconnected();
      return Promise.resolve(new DataView(Uint8Array.from(fake.config.deviceInfo || []).buffer));
    },
  };
  const service = {
    uuid: SERVICE,
    getCharacteristic: (uuid) => {
      if (!gatt.connected) return disconnected();
      if (uuid === COMMAND) return Promise.resolve(command);
      if (uuid === DEVICE_INFO) return Promise.resolve(deviceInfo);
      if (uuid === EXTRAS && fake.config.extras !== false) return Promise.resolve(extras);
      return fail('NotFoundError', 'No Characteristics matching UUID found in Service.');
    },
  };
  const gatt = {
    device,
    connected: false,
    connect() {
      fake.connects.push(now);
      const outcome = (fake.config.connectOutcomes || []).shift() || 'ok';
      if (outcome === 'hang') return new Promise(() => {});
      if (outcome === 'fail') return fail('NetworkError', 'Connection failed for unknown reason.');
      gatt.connected = true;
      return Promise.resolve(gatt);
    },
    disconnect() {
      if (!gatt.connected) return;
      gatt.connected = false;
      device.dispatchEvent(new Event('gattserverdisconnected'));
    },
    getPrimaryService(uuid) {
      if (!gatt.connected) return disconnected();
      if (uuid !== SERVICE || fake.config.noService) return fail('NotFoundError', 'No Services matching UUID found in Device.');
      // A reading of the services cut short: missing this many times, then there.
      if (fake.config.serviceMissing > 0) {
        fake.config.serviceMissing--;
        return fail('NotFoundError', 'No Services matching UUID found in Device.');
      }
      return Promise.resolve(service);
    },
  };
  device.gatt = gatt;
  // The link is lost from the remote's side: out of range, or the computer went away.
  fake.drop = () => {
    gatt.connected = false;
    device.dispatchEvent(new Event('gattserverdisconnected'));
  };

  const bluetooth = {
    getAvailability: () => Promise.resolve(config.available !== false),
    requestDevice(options) {
      fake.requests.push(JSON.parse(JSON.stringify(options)));
      if (config.requestError) return fail(config.requestError.name, config.requestError.message);
      return Promise.resolve(device);
    },
    addEventListener() {},
    removeEventListener() {},
  };
  Object.defineProperty(Navigator.prototype, 'bluetooth', { get: () => bluetooth, configurable: true });
}
