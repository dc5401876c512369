'use strict';
// The Flipmote remote in a browser: a Web Bluetooth central that speaks the same link as the
// remote apps (one service, a command characteristic taking one byte, a readable computer name),
// plus the presenter extras where the computer offers them, and a talk timer of its own.
(() => {
  // Web Bluetooth only accepts UUIDs in lower case.
  const SERVICE = '6e1c0001-3a42-4e8b-9f27-1c0a5b7d2e10';
  const COMMAND = '6e1c0002-3a42-4e8b-9f27-1c0a5b7d2e10';
  const DEVICE_INFO = '6e1c0003-3a42-4e8b-9f27-1c0a5b7d2e10';
  const EXTRAS = '6e1c0004-3a42-4e8b-9f27-1c0a5b7d2e10';
  const BYTES = { next: 0x01, previous: 0x02, start: 0x03, end: 0x04, ping: 0x05 };
  const EXTRA_BYTES = { black: 0x10, white: 0x11, first: 0x12, last: 0x13, fromStart: 0x14, fromCurrent: 0x15 };
  const POINTER = 0x20;

  // The computer shows a remote as connected only while it hears from it.
  const PROBE_IDLE_MS = 4000;
  const RETRY_FIRST_MS = 1000;
  const RETRY_MAX_MS = 30000;
  // gatt.connect() to a device that went away can hang far longer than a user waits.
  const CONNECT_TIMEOUT_MS = 15000;
  // A burst of taps on a slow link is dropped rather than replayed seconds later.
  const MAX_PENDING_WRITES = 4;
  const SWIPE_MIN_PX = 60;
  const SWIPE_MAX_MS = 1000;
  const VIBRATE_MS = 12;

  // The pointer. Degrees of turn and pixels of drag become screen pixels by the sensitivity
  // (1–10); one write carries at most ±127 px a side, the rest waits for the next.
  const PX_PER_DEGREE = 3;
  const DRAG_GAIN = 0.3;
  const MAX_STEP = 127;
  // What waits while a write is in flight: a phone swung hard must not drag the cursor on
  // for seconds after the hand stopped.
  const MAX_BACKLOG = 400;
  // Beyond what any phone's gyroscope reports (2000 °/s); a reading past it is nonsense.
  const MAX_RATE_RAD_S = 35;
  // One orientation event apart, a real turn is a few degrees; a larger jump is a sensor
  // glitch or the angle wrapping, and moves nothing.
  const MAX_ORIENTATION_STEP = 45;

  // The talk timer: thresholds in seconds left, each with its own vibration.
  const STORE = 'flipmote-talk';
  const ALERTS = [
    { left: 300, pattern: [200, 100, 200] },
    { left: 60, pattern: [400, 150, 400, 150, 400] },
    { left: 0, pattern: [1000, 300, 1000] },
  ];

  const TEXTS = {
    zh: {
      title: '页灵遥控',
      linkLabel: '连接',
      computer: '电脑',
      roundTrip: '往返',
      connect: '连接电脑',
      disconnect: '断开',
      retryNow: '立即重连',
      idle: '未连接',
      choosing: '请在浏览器的列表中选择 Flipmote',
      connecting: '正在连接…',
      connected: '已连接',
      waiting: (s, n) => `连接中断，${s} 秒后重试（第 ${n} 次）`,
      previous: '上一页',
      next: '下一页',
      start: '开始放映',
      end: '结束放映',
      ping: '链路探测',
      black: '黑屏',
      white: '白屏',
      first: '第一页',
      last: '最后一页',
      fromCurrent: '从当前页放映',
      fromStart: '从头放映',
      pointer: '激光笔',
      pointerHint: '按住，转动手机或拖动',
      sensitivity: '灵敏度',
      extrasLabel: '放映工具',
      talkLabel: '演讲计时',
      clockHint: '点一下开始计时',
      running: '计时中',
      slide: (n) => `第 ${n} 页`,
      left: (t) => `剩余 ${t}`,
      over: (t) => `超时 ${t}`,
      length: '时长',
      minutes: '分钟',
      reset: '重置',
      hint: '左右滑动也能翻页 · 键盘 ← → PageUp PageDown Esc',
      rtt: (what, ms) => `${what} ${ms} 毫秒`,
      noBluetooth: '这个浏览器不支持网页蓝牙。请在 Android、Windows、macOS 或 ChromeOS 上用 Chrome 或 Edge 打开本页；Linux 上要先在 chrome://flags/#enable-experimental-web-platform-features 中开启；iPhone 和 iPad 不支持。',
      insecure: '网页蓝牙只能在安全连接下使用：请用 https:// 地址打开本页，或在本机用 http://localhost 打开。',
      bluetoothOff: '蓝牙没有打开，或这台设备没有蓝牙。请先打开蓝牙。',
      cancelled: '没有选择设备。',
      notFound: '没有找到 Flipmote。请确认电脑上的页灵正在运行、蓝牙已打开，并且电脑就在附近。',
      denied: '蓝牙权限被拒绝。请在浏览器的网站设置里允许本页使用蓝牙，然后再试。',
      outOfRange: '连不上电脑：电脑可能不在范围内，或页灵已经退出。',
      notOurs: '这个设备不是页灵：上面没有遥控服务。',
      writeFailed: '指令没有送到电脑，连接可能已经断开。',
      notConnected: '还没有连接：请先点“连接电脑”。',
      unknown: (m) => `出错了：${m}`,
    },
    en: {
      title: 'Flipmote Remote',
      linkLabel: 'Connection',
      computer: 'Computer',
      roundTrip: 'Round trip',
      connect: 'Connect',
      disconnect: 'Disconnect',
      retryNow: 'Retry now',
      idle: 'Not connected',
      choosing: 'Choose Flipmote in the browser’s list',
      connecting: 'Connecting…',
      connected: 'Connected',
      waiting: (s, n) => `Connection lost, retrying in ${s} s (attempt ${n})`,
      previous: 'Previous',
      next: 'Next',
      start: 'Start slideshow',
      end: 'End slideshow',
      ping: 'Link check',
      black: 'Black screen',
      white: 'White screen',
      first: 'First slide',
      last: 'Last slide',
      fromCurrent: 'From current slide',
      fromStart: 'From the beginning',
      pointer: 'Pointer',
      pointerHint: 'Hold; turn the phone or drag',
      sensitivity: 'Sensitivity',
      extrasLabel: 'Show tools',
      talkLabel: 'Talk timer',
      clockHint: 'Tap to start the timer',
      running: 'Running',
      slide: (n) => `Slide ${n}`,
      left: (t) => `${t} left`,
      over: (t) => `${t} over`,
      length: 'Length',
      minutes: 'min',
      reset: 'Reset',
      hint: 'Swipe left or right to turn pages · Keys ← → PageUp PageDown Esc',
      rtt: (what, ms) => `${what} ${ms} ms`,
      noBluetooth: 'This browser has no Web Bluetooth. Open this page in Chrome or Edge on Android, Windows, macOS or ChromeOS; on Linux turn on chrome://flags/#enable-experimental-web-platform-features first. iPhone and iPad browsers do not support it.',
      insecure: 'Web Bluetooth works only on a secure page: open this page from an https:// address, or from http://localhost on this computer.',
      bluetoothOff: 'Bluetooth is off, or this device has none. Turn Bluetooth on first.',
      cancelled: 'No device was chosen.',
      notFound: 'No Flipmote found. Check that Flipmote is running on the computer, its Bluetooth is on and it is nearby.',
      denied: 'Bluetooth permission was refused. Allow Bluetooth for this page in the browser’s site settings, then try again.',
      outOfRange: 'Cannot reach the computer: it may be out of range, or Flipmote is no longer running.',
      notOurs: 'This device is not a Flipmote computer: it has no remote service.',
      writeFailed: 'The command did not reach the computer; the connection may have dropped.',
      notConnected: 'Not connected yet: tap “Connect” first.',
      unknown: (m) => `Something went wrong: ${m}`,
    },
  };

  const preferred = (navigator.languages && navigator.languages[0]) || navigator.language || '';
  const lang = preferred.toLowerCase().startsWith('zh') ? 'zh' : 'en';
  const T = TEXTS[lang];

  const $ = (id) => document.getElementById(id);
  const ui = {
    state: $('state'),
    computer: $('computer'),
    rtt: $('rtt'),
    connect: $('connect'),
    message: $('message'),
    pad: $('pad'),
    commands: [...document.querySelectorAll('[data-cmd], [data-extra], #pointer')],
    pointer: $('pointer'),
    sensitivity: $('sensitivity'),
    talk: $('talk'),
    clock: $('clock'),
    timer: $('timer'),
    slide: $('slide'),
    left: $('left'),
    length: $('length'),
    reset: $('reset'),
  };

  let state = 'idle'; // idle | choosing | connecting | connected | waiting
  let wanted = false; // the user asked to be connected; drops are then repaired
  let device = null;
  let command = null;
  let withoutResponse = false;
  let extras = null;
  let extrasWithoutResponse = false;
  let attempt = 0;
  let connectRun = 0;
  let retryTimer = null;
  let probeTimer = null;
  let pending = 0;
  let queue = Promise.resolve();
  let wakeLock = null;

  function translate() {
    document.documentElement.lang = lang === 'zh' ? 'zh-CN' : 'en';
    document.title = lang === 'zh' ? '页灵遥控 · Flipmote' : 'Flipmote Remote';
    for (const el of document.querySelectorAll('[data-t]')) el.textContent = T[el.dataset.t];
    for (const el of document.querySelectorAll('[data-t-label]')) el.setAttribute('aria-label', T[el.dataset.tLabel]);
  }

  function setState(next, text) {
    state = next;
    document.body.dataset.state = next;
    ui.state.textContent = text || T[next];
    ui.connect.textContent = next === 'idle' ? T.connect : next === 'waiting' ? T.retryNow : T.disconnect;
    const live = next === 'connected';
    for (const b of ui.commands) b.setAttribute('aria-disabled', String(!live));
  }

  function showMessage(text, kind = 'error') {
    ui.message.textContent = text;
    ui.message.dataset.kind = kind;
    ui.message.hidden = false;
  }

  function clearMessage() {
    ui.message.hidden = true;
    ui.message.textContent = '';
  }

  // Why Web Bluetooth cannot work here at all, or null.
  function environmentProblem() {
    if (!window.isSecureContext) return T.insecure;
    if (!navigator.bluetooth) return T.noBluetooth;
    return null;
  }

  function describe(err, phase) {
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

  // The computer cuts its name to a byte limit and may split a character: drop a trailing
  // incomplete UTF-8 sequence and let anything else invalid become U+FFFD, never an exception.
  function decodeName(view) {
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

  async function choose() {
    const problem = environmentProblem();
    if (problem) {
      showMessage(problem);
      return;
    }
    clearMessage();
    setState('choosing');
    let chosen;
    try {
      // Called straight from the click: the chooser needs the user's gesture.
      chosen = await navigator.bluetooth.requestDevice({ filters: [{ services: [SERVICE] }] });
    } catch (err) {
      setState('idle');
      showMessage(describe(err, 'choose'), err && /cancel/i.test(err.message) ? 'info' : 'error');
      return;
    }
    adopt(chosen);
    wanted = true;
    attempt = 0;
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
      document.body.dataset.extras = extra ? 'yes' : 'no';
      ui.computer.textContent = name || device.name || 'Flipmote';
      attempt = 0;
      clearMessage();
      setState('connected');
      keepAwake();
      scheduleProbe();
    } catch (err) {
      if (run !== connectRun) return;
      command = null;
      extras = null;
      const permanent = err && (err.name === 'NotFoundError' || err.name === 'SecurityError');
      showMessage(describe(err, 'connect'));
      // Also cancels a connect the browser is still trying after our timeout.
      device.gatt.disconnect();
      if (wanted && !permanent) scheduleRetry();
      else stop();
    }
  }

  function offersWithoutResponse(c) {
    return !!(c.properties && c.properties.writeWithoutResponse) && typeof c.writeValueWithoutResponse === 'function';
  }

  function onDrop() {
    command = null;
    extras = null;
    releasePointer();
    stopProbe();
    releaseWake();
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
    releaseWake();
    command = null;
    extras = null;
    releasePointer();
    if (device && device.gatt.connected) device.gatt.disconnect();
    setState('idle');
  }

  function onConnectButton() {
    if (state === 'idle') choose();
    else if (state === 'waiting') connect();
    else stop();
  }

  function send(what) {
    const probe = what === 'ping';
    if (state !== 'connected' || !command) {
      if (!probe) showMessage(T.notConnected, 'info');
      return;
    }
    if (pending >= MAX_PENDING_WRITES) return;
    if (!probe) {
      buzz();
      countCommand(what);
    }
    write(command, withoutResponse, Uint8Array.of(BYTES[what]), T[what], probe);
  }

  function sendExtra(what) {
    if (state !== 'connected' || !extras) {
      showMessage(T.notConnected, 'info');
      return;
    }
    if (pending >= MAX_PENDING_WRITES) return;
    buzz();
    countExtra(what);
    write(extras, extrasWithoutResponse, Uint8Array.of(EXTRA_BYTES[what]), T[what], false);
  }

  function buzz() {
    if (navigator.vibrate && navigator.userActivation && navigator.userActivation.hasBeenActive) {
      navigator.vibrate(VIBRATE_MS);
    }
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
        ui.rtt.textContent = T.rtt(label, Math.max(1, Math.round(performance.now() - started)));
        if (!probe && ui.message.dataset.kind === 'info') clearMessage();
      } catch (err) {
        if (current(target)) showMessage(describe(err, 'write'));
      }
    }).finally(() => {
      pending--;
      if (pending === 0 && command && state === 'connected') scheduleProbe();
    });
    queue = done;
    return done;
  }

  // ---- the pointer --------------------------------------------------------------------------

  const pointer = {
    held: null,        // the pointerId holding the control, or null
    x: 0, y: 0,        // where that finger was last
    ax: 0, ay: 0,      // screen pixels not sent yet
    inflight: false,
    gyroscope: null,
    gyroscopeSeen: false,
    gyroscopeAt: null,
    orientation: null, // the last orientation event's angles
  };

  function sensitivity() {
    const v = Number(ui.sensitivity.value);
    return Number.isFinite(v) ? Math.min(10, Math.max(1, v)) : 5;
  }

  function addMotion(dx, dy) {
    if (pointer.held === null || !Number.isFinite(dx) || !Number.isFinite(dy)) return;
    pointer.ax = Math.max(-MAX_BACKLOG, Math.min(MAX_BACKLOG, pointer.ax + dx));
    pointer.ay = Math.max(-MAX_BACKLOG, Math.min(MAX_BACKLOG, pointer.ay + dy));
    pumpPointer();
  }

  // Turning the phone right moves the pointer right, tilting its top up moves it up.
  function addTurn(rightDegrees, upDegrees) {
    const k = PX_PER_DEGREE * sensitivity();
    addMotion(rightDegrees * k, -upDegrees * k);
  }

  function pumpPointer() {
    if (pointer.held === null || pointer.inflight || state !== 'connected' || !extras) return;
    const dx = Math.max(-MAX_STEP, Math.min(MAX_STEP, Math.trunc(pointer.ax)));
    const dy = Math.max(-MAX_STEP, Math.min(MAX_STEP, Math.trunc(pointer.ay)));
    if (dx === 0 && dy === 0) return;
    pointer.ax -= dx;
    pointer.ay -= dy;
    pointer.inflight = true;
    write(extras, extrasWithoutResponse, Uint8Array.of(POINTER, dx & 0xff, dy & 0xff), T.pointer, false,
      () => pointer.held === null).finally(() => {
      pointer.inflight = false;
      pumpPointer();
    });
  }

  function onGyroscopeReading() {
    const g = pointer.gyroscope;
    if (!g) return;
    pointer.gyroscopeSeen = true;
    const t = g.timestamp;
    const dt = pointer.gyroscopeAt === null ? 1 / 60 : (t - pointer.gyroscopeAt) / 1000;
    pointer.gyroscopeAt = t;
    const rates = [g.x, g.y, g.z];
    if (!(dt > 0 && dt <= 0.25) || !rates.every((r) => Number.isFinite(r) && Math.abs(r) <= MAX_RATE_RAD_S)) return;
    const degrees = (rad) => (rad * 180) / Math.PI;
    // About the screen's normal (z) is a turn left, about its x axis a tilt of the top upward.
    addTurn(-degrees(g.z * dt), degrees(g.x * dt));
  }

  function onOrientation(event) {
    // The gyroscope, once it speaks, is the better source.
    if (pointer.held === null || pointer.gyroscopeSeen) return;
    const { alpha, beta } = event;
    if (alpha === null || beta === null || !Number.isFinite(alpha) || !Number.isFinite(beta)) return;
    const last = pointer.orientation;
    pointer.orientation = { alpha, beta };
    if (!last) return;
    const turn = ((alpha - last.alpha + 540) % 360) - 180;
    const tilt = beta - last.beta;
    if (Math.abs(turn) > MAX_ORIENTATION_STEP || Math.abs(tilt) > MAX_ORIENTATION_STEP) return;
    addTurn(-turn, tilt);
  }

  function startSensors() {
    pointer.gyroscopeSeen = false;
    pointer.gyroscopeAt = null;
    pointer.orientation = null;
    if (typeof window.Gyroscope === 'function') {
      try {
        const g = new window.Gyroscope({ frequency: 60 });
        g.addEventListener('reading', onGyroscopeReading);
        // No sensor, or no permission: the orientation events and the finger remain.
        g.addEventListener('error', () => { if (pointer.gyroscope === g) stopGyroscope(); });
        g.start();
        pointer.gyroscope = g;
      } catch {
        pointer.gyroscope = null;
      }
    }
    window.addEventListener('deviceorientation', onOrientation);
  }

  function stopGyroscope() {
    if (!pointer.gyroscope) return;
    try { pointer.gyroscope.stop(); } catch { /* already stopped */ }
    pointer.gyroscope = null;
  }

  function releasePointer() {
    if (pointer.held === null) return;
    pointer.held = null;
    pointer.ax = 0;
    pointer.ay = 0;
    stopGyroscope();
    window.removeEventListener('deviceorientation', onOrientation);
    ui.pointer.classList.remove('held');
  }

  function onControlDown(event) {
    event.stopPropagation();
    if (pointer.held !== null) return;
    if (state !== 'connected' || !extras) {
      showMessage(T.notConnected, 'info');
      return;
    }
    event.preventDefault();
    pointer.held = event.pointerId;
    pointer.x = event.clientX;
    pointer.y = event.clientY;
    try { ui.pointer.setPointerCapture(event.pointerId); } catch { /* a synthetic pointer */ }
    ui.pointer.classList.add('held');
    startSensors();
  }

  // Without a gyroscope the control is a touchpad.
  function onControlMove(event) {
    if (event.pointerId !== pointer.held) return;
    const k = DRAG_GAIN * sensitivity();
    const dx = event.clientX - pointer.x;
    const dy = event.clientY - pointer.y;
    pointer.x = event.clientX;
    pointer.y = event.clientY;
    addMotion(dx * k, dy * k);
  }

  function onControlEnd(event) {
    if (event.pointerId === pointer.held) releasePointer();
  }

  // ---- the talk timer -----------------------------------------------------------------------

  let talk = loadTalk();
  let tickTimer = null;

  function loadTalk() {
    const blank = { startedAt: null, slide: 1, minutes: null, fired: [] };
    try {
      const saved = JSON.parse(localStorage.getItem(STORE) || 'null');
      if (!saved || typeof saved !== 'object') return blank;
      const startedAt = Number.isFinite(saved.startedAt) ? saved.startedAt : null;
      const slide = Number.isInteger(saved.slide) && saved.slide >= 1 ? saved.slide : 1;
      const minutes = validMinutes(saved.minutes);
      const fired = Array.isArray(saved.fired) ? saved.fired.filter((n) => ALERTS.some((a) => a.left === n)) : [];
      return { startedAt, slide, minutes, fired };
    } catch {
      return blank;
    }
  }

  function saveTalk() {
    try {
      localStorage.setItem(STORE, JSON.stringify(talk));
    } catch {
      // Private mode or a full storage: the timer still runs, it only forgets on reload.
    }
  }

  function validMinutes(v) {
    const n = Number(v);
    return v !== null && v !== '' && Number.isFinite(n) && n >= 1 && n <= 600 ? Math.round(n) : null;
  }

  function elapsedSeconds() {
    return talk.startedAt === null ? 0 : Math.max(0, Math.floor((Date.now() - talk.startedAt) / 1000));
  }

  function mmss(seconds) {
    const m = Math.floor(seconds / 60);
    const s = seconds % 60;
    return `${String(m).padStart(2, '0')}:${String(s).padStart(2, '0')}`;
  }

  // Thresholds already behind when the length is set or the talk starts are never announced.
  function markPassed() {
    if (talk.minutes === null) return;
    const left = talk.minutes * 60 - elapsedSeconds();
    talk.fired = ALERTS.filter((a) => left <= a.left).map((a) => a.left);
  }

  function startTalk() {
    if (talk.startedAt !== null) return;
    talk.startedAt = Date.now();
    talk.slide = 1;
    markPassed();
    saveTalk();
    tick();
  }

  function resetTalk() {
    talk = { startedAt: null, slide: 1, minutes: talk.minutes, fired: [] };
    saveTalk();
    tick();
  }

  function countCommand(what) {
    if (what === 'start') startTalk();
    if (talk.startedAt === null) return;
    if (what === 'next') talk.slide++;
    else if (what === 'previous') talk.slide = Math.max(1, talk.slide - 1);
    else return;
    saveTalk();
    render();
  }

  function countExtra(what) {
    if (what === 'fromCurrent' || what === 'fromStart') startTalk();
    if (talk.startedAt === null) return;
    if (what === 'first' || what === 'fromStart') {
      talk.slide = 1;
      saveTalk();
      render();
    }
  }

  function render() {
    const running = talk.startedAt !== null;
    const elapsed = elapsedSeconds();
    ui.timer.textContent = mmss(elapsed);
    ui.slide.textContent = T.slide(talk.slide);
    let phase = running ? 'running' : 'idle';
    let leftText = '';
    if (talk.minutes !== null) {
      const left = talk.minutes * 60 - elapsed;
      leftText = left >= 0 ? T.left(mmss(left)) : T.over(mmss(-left));
      if (running && left <= 60) phase = 'red';
      else if (running && left <= 300) phase = 'amber';
    }
    ui.left.textContent = leftText;
    ui.talk.dataset.phase = phase;
  }

  function tick() {
    if (tickTimer !== null) clearTimeout(tickTimer);
    tickTimer = null;
    render();
    if (talk.startedAt === null) return;
    if (talk.minutes !== null) {
      const left = talk.minutes * 60 - elapsedSeconds();
      for (const alert of ALERTS) {
        if (left <= alert.left && !talk.fired.includes(alert.left)) {
          talk.fired.push(alert.left);
          saveTalk();
          if (navigator.vibrate) navigator.vibrate(alert.pattern);
        }
      }
    }
    // Wakes at the next whole second of the talk, so the display never skips one.
    const sinceStart = Date.now() - talk.startedAt;
    tickTimer = setTimeout(tick, 1000 - (((sinceStart % 1000) + 1000) % 1000));
  }

  function onLength() {
    talk.minutes = validMinutes(ui.length.value);
    markPassed();
    saveTalk();
    tick();
  }

  function scheduleProbe() {
    stopProbe();
    probeTimer = setTimeout(() => {
      probeTimer = null;
      send('ping');
    }, PROBE_IDLE_MS);
  }

  function stopProbe() {
    if (probeTimer !== null) clearTimeout(probeTimer);
    probeTimer = null;
  }

  async function keepAwake() {
    if (!navigator.wakeLock || wakeLock || document.visibilityState !== 'visible') return;
    try {
      const lock = await navigator.wakeLock.request('screen');
      if (state !== 'connected') {
        lock.release();
        return;
      }
      wakeLock = lock;
      lock.addEventListener('release', () => {
        if (wakeLock === lock) wakeLock = null;
      });
    } catch {
      // Battery saver or a browser policy refused it; the remote works without.
    }
  }

  function releaseWake() {
    if (wakeLock) wakeLock.release().catch(() => {});
    wakeLock = null;
  }

  // Desktop: the keys a presenter's clicker sends.
  const KEYS = {
    ArrowRight: 'next', ArrowDown: 'next', PageDown: 'next',
    ArrowLeft: 'previous', ArrowUp: 'previous', PageUp: 'previous',
    F5: 'start', Escape: 'end',
  };

  // And the presentation programs' own keys for the extras, where the computer has them.
  const EXTRA_KEYS = { b: 'black', B: 'black', w: 'white', W: 'white', Home: 'first', End: 'last' };

  function onKey(event) {
    if (event.ctrlKey || event.altKey || event.metaKey || event.isComposing) return;
    if (event.target instanceof HTMLInputElement) return;
    const what = KEYS[event.key];
    const extra = extras && EXTRA_KEYS[event.key];
    if (!what && !extra) return;
    event.preventDefault();
    // A held key would otherwise race through the slides.
    if (event.repeat) return;
    if (what) send(what);
    else sendExtra(extra);
  }

  // Phone: swipe left for next, right for previous, anywhere on the pad.
  let swipe = null;
  let swallowClick = false;

  function onPointerDown(event) {
    if (!event.isPrimary) return;
    swallowClick = false;
    swipe = { id: event.pointerId, x: event.clientX, y: event.clientY, t: event.timeStamp };
  }

  function onPointerUp(event) {
    if (!swipe || event.pointerId !== swipe.id) return;
    const dx = event.clientX - swipe.x;
    const dy = event.clientY - swipe.y;
    const dt = event.timeStamp - swipe.t;
    swipe = null;
    if (Math.abs(dx) < SWIPE_MIN_PX || Math.abs(dx) < 1.5 * Math.abs(dy) || dt > SWIPE_MAX_MS) return;
    // A swipe that starts and ends on one button must not also press it.
    swallowClick = true;
    send(dx < 0 ? 'next' : 'previous');
  }

  function onPadClick(event) {
    if (!swallowClick) return;
    swallowClick = false;
    event.stopPropagation();
    event.preventDefault();
  }

  function init() {
    translate();
    setState('idle');
    ui.connect.addEventListener('click', onConnectButton);
    for (const b of document.querySelectorAll('[data-cmd]')) b.addEventListener('click', () => send(b.dataset.cmd));
    for (const b of document.querySelectorAll('[data-extra]')) b.addEventListener('click', () => sendExtra(b.dataset.extra));
    ui.pointer.addEventListener('pointerdown', onControlDown);
    ui.pointer.addEventListener('pointermove', onControlMove);
    ui.pointer.addEventListener('pointerup', onControlEnd);
    ui.pointer.addEventListener('pointercancel', onControlEnd);
    ui.pointer.addEventListener('lostpointercapture', onControlEnd);
    ui.pointer.addEventListener('contextmenu', (e) => e.preventDefault());
    ui.clock.addEventListener('click', startTalk);
    ui.reset.addEventListener('click', resetTalk);
    ui.length.addEventListener('change', onLength);
    try {
      const saved = Number(localStorage.getItem('flipmote-sensitivity'));
      if (saved >= 1 && saved <= 10) ui.sensitivity.value = String(saved);
    } catch { /* no storage: the default */ }
    ui.sensitivity.addEventListener('change', () => {
      try { localStorage.setItem('flipmote-sensitivity', ui.sensitivity.value); } catch { /* kept for this visit only */ }
    });
    if (talk.minutes !== null) ui.length.value = String(talk.minutes);
    tick();
    document.addEventListener('keydown', onKey);
    ui.pad.addEventListener('pointerdown', onPointerDown);
    ui.pad.addEventListener('pointerup', onPointerUp);
    ui.pad.addEventListener('pointercancel', () => { swipe = null; });
    ui.pad.addEventListener('click', onPadClick, true);
    document.addEventListener('visibilitychange', () => {
      if (document.visibilityState === 'visible' && state === 'connected') keepAwake();
    });

    const problem = environmentProblem();
    if (problem) {
      showMessage(problem);
    } else if (typeof navigator.bluetooth.getAvailability === 'function') {
      navigator.bluetooth.getAvailability().then((ok) => {
        if (!ok) showMessage(T.bluetoothOff);
      }, () => {});
    }

    if ('serviceWorker' in navigator && window.isSecureContext) {
      navigator.serviceWorker.register('sw.js').catch(() => {
        // Without it the page still works; it only stops working offline.
      });
    }
  }

  init();
})();
