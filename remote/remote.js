'use strict';
// The Flipmote remote in a browser: a Web Bluetooth central that speaks the same link as the
// remote apps (one service, a command characteristic taking one byte, a readable computer name).
(() => {
  // Web Bluetooth only accepts UUIDs in lower case.
  const SERVICE = '6e1c0001-3a42-4e8b-9f27-1c0a5b7d2e10';
  const COMMAND = '6e1c0002-3a42-4e8b-9f27-1c0a5b7d2e10';
  const DEVICE_INFO = '6e1c0003-3a42-4e8b-9f27-1c0a5b7d2e10';
  const BYTES = { next: 0x01, previous: 0x02, start: 0x03, end: 0x04, ping: 0x05 };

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
      hint: '左右滑动也能翻页 · 键盘 ← → PageUp PageDown Esc',
      rtt: (what, ms) => `${what} ${ms} 毫秒`,
      noBluetooth: '这个浏览器不支持网页蓝牙。请在 Android、Windows、macOS 或 ChromeOS 上用 Chrome 或 Edge 打开本页；Linux 上要先在 chrome://flags 中开启；iPhone 和 iPad 不支持。',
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
      hint: 'Swipe left or right to turn pages · Keys ← → PageUp PageDown Esc',
      rtt: (what, ms) => `${what} ${ms} ms`,
      noBluetooth: 'This browser has no Web Bluetooth. Open this page in Chrome or Edge on Android, Windows, macOS or ChromeOS; on Linux turn it on in chrome://flags first. iPhone and iPad browsers do not support it.',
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
    commands: [...document.querySelectorAll('[data-cmd]')],
  };

  let state = 'idle'; // idle | choosing | connecting | connected | waiting
  let wanted = false; // the user asked to be connected; drops are then repaired
  let device = null;
  let command = null;
  let withoutResponse = false;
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
      if (run !== connectRun) return;
      command = cmd;
      withoutResponse = !!(cmd.properties && cmd.properties.writeWithoutResponse) &&
        typeof cmd.writeValueWithoutResponse === 'function';
      ui.computer.textContent = name || device.name || 'Flipmote';
      attempt = 0;
      clearMessage();
      setState('connected');
      keepAwake();
      scheduleProbe();
    } catch (err) {
      if (run !== connectRun) return;
      command = null;
      const permanent = err && (err.name === 'NotFoundError' || err.name === 'SecurityError');
      showMessage(describe(err, 'connect'));
      // Also cancels a connect the browser is still trying after our timeout.
      device.gatt.disconnect();
      if (wanted && !permanent) scheduleRetry();
      else stop();
    }
  }

  function onDrop() {
    command = null;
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
    if (!probe && navigator.vibrate && navigator.userActivation && navigator.userActivation.hasBeenActive) {
      navigator.vibrate(VIBRATE_MS);
    }
    stopProbe();
    pending++;
    const target = command;
    const data = Uint8Array.of(BYTES[what]);
    // One GATT operation at a time: the browser refuses a write while another is in flight.
    queue = queue.then(async () => {
      if (target !== command) return;
      const started = performance.now();
      try {
        if (withoutResponse) await target.writeValueWithoutResponse(data);
        else if (typeof target.writeValueWithResponse === 'function') await target.writeValueWithResponse(data);
        else await target.writeValue(data);
        ui.rtt.textContent = T.rtt(T[what], Math.max(1, Math.round(performance.now() - started)));
        if (!probe && ui.message.dataset.kind === 'info') clearMessage();
      } catch (err) {
        if (target === command) showMessage(describe(err, 'write'));
      }
    }).finally(() => {
      pending--;
      if (pending === 0 && target === command && state === 'connected') scheduleProbe();
    });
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

  function onKey(event) {
    if (event.ctrlKey || event.altKey || event.metaKey || event.isComposing) return;
    const what = KEYS[event.key];
    if (!what) return;
    event.preventDefault();
    // A held key would otherwise race through the slides.
    if (!event.repeat) send(what);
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
    for (const b of ui.commands) b.addEventListener('click', () => send(b.dataset.cmd));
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
