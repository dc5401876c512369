// The Web Bluetooth remote page in headless Chromium, against a scripted navigator.bluetooth.
// Usage: node remote_page_test.mjs <remote dir> <artifacts dir> <puppeteer-core dir>
import http from 'node:http';
import fs from 'node:fs';
import os from 'node:os';
import path from 'node:path';
import assert from 'node:assert/strict';
import { pathToFileURL } from 'node:url';
import { installFakes } from './fake_bluetooth.mjs';

const [remoteDir, artifacts, puppeteerDir] = process.argv.slice(2);
const { default: puppeteer } = await import(pathToFileURL(path.join(puppeteerDir, 'lib/esm/puppeteer/puppeteer-core.js')));
// The page's own wire constants and alerts: the cases check that each control sends the right
// one; that the constants are the program's is checked once, against the program's source.
const { SERVICE, COMMAND, DEVICE_INFO, EXTRAS, BYTES, EXTRA_BYTES, POINTER } =
  await import(pathToFileURL(path.join(remoteDir, 'link.js')));
const { ALERTS } = await import(pathToFileURL(path.join(remoteDir, 'talk.js')));
const [FIVE, ONE, END] = ALERTS.map((a) => a.pattern);
fs.mkdirSync(artifacts, { recursive: true });

const PHONE = { width: 390, height: 844, deviceScaleFactor: 2, isMobile: true, hasTouch: true };
const utf8 = (s) => [...Buffer.from(s, 'utf8')];

// A plain static server for the page, as any static host would serve it.
const TYPES = { '.html': 'text/html; charset=utf-8', '.js': 'text/javascript', '.css': 'text/css',
  '.svg': 'image/svg+xml', '.png': 'image/png', '.webmanifest': 'application/manifest+json' };
function serve(root) {
  const server = http.createServer((req, res) => {
    const rel = decodeURIComponent(new URL(req.url, 'http://x').pathname).replace(/\/$/, '/index.html');
    const file = path.join(root, path.normalize(rel));
    if (!file.startsWith(root) || !fs.existsSync(file) || fs.statSync(file).isDirectory()) {
      res.writeHead(404).end();
      return;
    }
    res.writeHead(200, { 'Content-Type': TYPES[path.extname(file)] || 'application/octet-stream', 'Cache-Control': 'no-cache' });
    fs.createReadStream(file).pipe(res);
  });
  return new Promise((resolve) => server.listen(0, '127.0.0.1', () => resolve(server)));
}

const server = await serve(path.resolve(remoteDir));
const port = server.address().port;
const origin = `http://127.0.0.1:${port}/`;

const profile = fs.mkdtempSync(path.join(os.tmpdir(), 'remote-page-'));
const browser = await puppeteer.launch({
  executablePath: process.env.CHROMIUM || '/usr/bin/chromium',
  headless: true,
  userDataDir: profile,
  args: ['--no-sandbox', '--disable-gpu', '--disable-quic', '--no-first-run', '--disable-background-networking',
    '--disable-component-update', '--disable-sync', '--disable-features=HttpsUpgrades',
    // A second name for the server that is not a secure context (unlike 127.0.0.1).
    '--host-resolver-rules=MAP insecure.test 127.0.0.1'],
});

const results = [];
async function test(name, body) {
  const started = Date.now();
  try {
    await body();
    results.push([name, 'ok']);
    console.log(`ok   ${name} (${Date.now() - started} ms)`);
  } catch (err) {
    results.push([name, 'FAIL']);
    console.log(`FAIL ${name}\n${err.stack || err}`);
  }
}

function watch(page) {
  page.problems = [];
  page.on('console', (m) => { if (m.type() === 'error') page.problems.push(`console: ${m.text()}`); });
  page.on('pageerror', (e) => page.problems.push(`page error: ${e.message}`));
  page.on('requestfailed', (r) => page.problems.push(`request failed: ${r.url()} ${r.failure()?.errorText}`));
  page.on('response', (r) => { if (r.status() >= 400) page.problems.push(`HTTP ${r.status()}: ${r.url()}`); });
  return page;
}

// One tab, loaded afresh for each case: a new tab costs a renderer start, seconds on a busy
// machine. Only the service worker's cache outlives a load, and it holds these same files.
const context = await browser.createBrowserContext();
const tab = watch(await context.newPage());
await tab.setViewport(PHONE);
let injected = null;

async function open(config, { url = origin, page = tab } = {}) {
  if (page === tab) {
    if (injected) await tab.removeScriptToEvaluateOnNewDocument(injected.identifier);
    injected = null;
    await tab.emulateMediaFeatures([{ name: 'prefers-color-scheme', value: 'light' }]);
  }
  if (config) {
    const uuids = { SERVICE, COMMAND, DEVICE_INFO, EXTRAS };
    const added = await page.evaluateOnNewDocument(installFakes, { uuids, ...config });
    if (page === tab) injected = added;
  }
  page.problems.length = 0;
  await page.goto(url, { waitUntil: 'load' });
  await page.waitForFunction(() => document.body.dataset.state);
  return page;
}

const fake = (page, fn, ...args) => page.evaluate(fn, ...args);
const settle = (page) => page.evaluate(() => window.__fake.clock.settle());
const writes = (page) => page.evaluate(() => window.__fake.writes.map((w) => w.bytes));
const stateOf = (page) => page.evaluate(() => document.body.dataset.state);
const message = (page) => page.evaluate(() => {
  const m = document.getElementById('message');
  return m.hidden ? '' : m.textContent;
});

async function connect(page, label) {
  await page.click(`::-p-aria(${label})`);
  await page.waitForFunction(() => document.body.dataset.state === 'connected');
  await settle(page);
}

// Runs an action and returns the bytes it wrote, once the page's write queue is idle.
async function bytesOf(page, action) {
  const before = (await writes(page)).length;
  await action();
  await settle(page);
  return (await writes(page)).slice(before);
}

function noProblems(page) {
  assert.deepEqual(page.problems, [], 'the page reported problems');
}

// The page and the program are built from one tree but share no file: read what the program
// answers to from its source, so a byte or UUID changed on one side only fails here.
await test('the page speaks the program\'s link: UUIDs, command and extras bytes', async () => {
  const src = path.join(path.dirname(path.resolve(remoteDir)), 'src/link');
  const cpp = fs.readFileSync(path.join(src, 'remotelink.cpp'), 'utf8');
  const header = fs.readFileSync(path.join(src, 'remotelink.h'), 'utf8');
  const uuidOf = (fn) => cpp.match(new RegExp(`QUuid &${fn}\\(\\)\\s*\\{[^}]*QStringLiteral\\("([0-9A-Fa-f-]{36})"\\)`))?.[1].toLowerCase();
  const byteOf = (name) => Number(header.match(new RegExp(`\\b${name} = (0x[0-9a-fA-F]+|\\d+),`))?.[1]);
  assert.deepEqual([SERVICE, COMMAND, DEVICE_INFO, EXTRAS], ['service', 'command', 'deviceInfo', 'extras'].map(uuidOf));
  const commands = { next: 'next', previous: 'previous', start: 'startPresentation', end: 'endPresentation', ping: 'ping' };
  const extras = { black: 'blackScreen', white: 'whiteScreen', first: 'firstSlide', last: 'lastSlide',
    fromStart: 'startFromBeginning', fromCurrent: 'startFromCurrent' };
  for (const [table, names] of [[BYTES, commands], [EXTRA_BYTES, extras]]) {
    assert.deepEqual(Object.keys(table).sort(), Object.keys(names).sort());
    for (const [what, name] of Object.entries(names)) assert.equal(table[what], byteOf(name), what);
  }
  assert.equal(POINTER, byteOf('pointer'));
});

await test('commands: buttons, keys and swipes write exactly their byte (zh)', async () => {
  const page = await open({ languages: ['zh-CN', 'en'], deviceInfo: utf8('会议室的电脑') });
  assert.equal(await page.evaluate(() => document.documentElement.lang), 'zh-CN');
  assert.equal(await message(page), '');
  await connect(page, '连接电脑');

  const requests = await fake(page, () => window.__fake.requests);
  assert.deepEqual(requests, [{ filters: [{ services: [SERVICE] }] }]);
  assert.equal(await page.$eval('#computer', (e) => e.textContent), '会议室的电脑');

  for (const [label, byte] of [['上一页', BYTES.previous], ['下一页', BYTES.next], ['开始放映', BYTES.start], ['结束放映', BYTES.end]]) {
    assert.deepEqual(await bytesOf(page, () => page.click(`::-p-aria(${label})`)), [[byte]], label);
  }
  const how = await fake(page, () => [...new Set(window.__fake.writes.map((w) => w.how))]);
  assert.deepEqual(how, ['without'], 'write-without-response is offered, so it is used');
  assert.equal(await fake(page, () => window.__fake.vibrations.length), 4, 'one vibration per command');
  assert.match(await page.$eval('#rtt', (e) => e.textContent), /^结束放映 \d+ 毫秒$/);

  const keys = [['ArrowRight', BYTES.next], ['ArrowDown', BYTES.next], ['PageDown', BYTES.next],
    ['ArrowLeft', BYTES.previous], ['ArrowUp', BYTES.previous], ['PageUp', BYTES.previous], ['F5', BYTES.start],
    ['Escape', BYTES.end]];
  for (const [key, byte] of keys) {
    assert.deepEqual(await bytesOf(page, () => page.keyboard.press(key)), [[byte]], key);
  }
  assert.deepEqual(await bytesOf(page, () => page.keyboard.press('KeyA')), [], 'other keys send nothing');
  assert.deepEqual(await bytesOf(page, async () => {
    await page.keyboard.down('Alt');
    await page.keyboard.press('ArrowLeft');
    await page.keyboard.up('Alt');
  }), [], 'Alt+Left stays the browser\'s');

  const pad = await page.$eval('#pad', (e) => { const r = e.getBoundingClientRect(); return { x: r.x, y: r.y, w: r.width, h: r.height }; });
  // Along the previous-slide button: the pointer control above it takes its own drags.
  const midY = await page.$eval('.previous', (e) => { const r = e.getBoundingClientRect(); return r.y + r.height / 2; });
  const swipe = async (x0, y0, x1, y1) => {
    await page.touchscreen.touchStart(x0, y0);
    for (let i = 1; i <= 5; i++) await page.touchscreen.touchMove(x0 + ((x1 - x0) * i) / 5, y0 + ((y1 - y0) * i) / 5);
    await page.touchscreen.touchEnd();
  };
  const cases = [
    ['swipe left: next', [pad.x + pad.w * 0.8, midY, pad.x + pad.w * 0.2, midY + 10], [[BYTES.next]]],
    ['swipe right: previous', [pad.x + pad.w * 0.2, midY, pad.x + pad.w * 0.8, midY - 10], [[BYTES.previous]]],
    ['vertical: nothing', [pad.x + pad.w * 0.5, midY - 60, pad.x + pad.w * 0.5 + 20, midY + 100], []],
    ['too short: nothing', [pad.x + pad.w * 0.5, midY, pad.x + pad.w * 0.5 - 30, midY], []],
  ];
  for (const [name, points, expected] of cases) {
    assert.deepEqual(await bytesOf(page, () => swipe(...points)), expected, name);
  }
  // A mouse drag across one button is a swipe, not also a press of that button.
  const next = await page.$eval('.next', (e) => { const r = e.getBoundingClientRect(); return { x: r.x + r.width / 2, y: r.y + r.height / 2 }; });
  assert.deepEqual(await bytesOf(page, async () => {
    await page.mouse.move(next.x + 120, next.y);
    await page.mouse.down();
    await page.mouse.move(next.x - 20, next.y, { steps: 4 });
    await page.mouse.move(next.x - 120, next.y, { steps: 4 });
    await page.mouse.up();
  }), [[BYTES.next]], 'drag on a button');
  assert.deepEqual(await bytesOf(page, () => page.click('::-p-aria(上一页)')), [[BYTES.previous]], 'a plain click after a swipe still counts');

  // A burst of taps is bounded and never overlaps a write in flight.
  const burst = await bytesOf(page, () => page.$eval('.next', (b) => { for (let i = 0; i < 20; i++) b.click(); }));
  assert.ok(burst.length >= 1 && burst.length <= 5 && burst.every((b) => b[0] === 1), `burst wrote ${JSON.stringify(burst)}`);
  assert.equal(await fake(page, () => window.__fake.overlaps), 0, 'writes overlapped');
  assert.deepEqual(await fake(page, () => window.__fake.wake), ['request'], 'screen kept awake while connected');
  noProblems(page);
});

await test('English labels and write-with-response when that is all there is', async () => {
  const page = await open({ languages: ['en-GB'], deviceInfo: utf8('Lab PC'), withoutResponse: false });
  assert.equal(await page.evaluate(() => document.documentElement.lang), 'en');
  await connect(page, 'Connect');
  for (const [label, byte] of [['Previous', BYTES.previous], ['Next', BYTES.next], ['Start slideshow', BYTES.start], ['End slideshow', BYTES.end]]) {
    assert.deepEqual(await bytesOf(page, () => page.click(`::-p-aria(${label})`)), [[byte]], label);
  }
  const how = await fake(page, () => [...new Set(window.__fake.writes.map((w) => w.how))]);
  assert.deepEqual(how, ['with']);
  assert.equal(await page.$eval('#computer', (e) => e.textContent), 'Lab PC');
  await page.click('::-p-aria(Disconnect)');
  assert.equal(await stateOf(page), 'idle');
  assert.deepEqual(await fake(page, () => window.__fake.wake), ['request', 'release']);
  assert.deepEqual(await bytesOf(page, () => page.keyboard.press('ArrowRight')), [], 'nothing sent while disconnected');
  assert.match(await message(page), /Not connected/);
  noProblems(page);
});

await test('device-info name decoded, also when cut mid-character', async () => {
  const page = await open({ languages: ['zh-CN'], deviceInfo: utf8('Mac') });
  await connect(page, '连接电脑');
  const emoji = utf8('Tom🎉');
  const cases = [
    ['ascii', utf8('Mac'), 'Mac'],
    ['chinese', utf8('会议室电脑'), '会议室电脑'],
    ['cut after 1 of 3 bytes', utf8('会议室电脑').slice(0, 13), '会议室电'],
    ['cut after 2 of 3 bytes', utf8('会议室电脑').slice(0, 14), '会议室电'],
    ['cut emoji after 3 of 4 bytes', emoji.slice(0, emoji.length - 1), 'Tom'],
    ['invalid byte inside', [0x41, 0xff, 0x42], 'A\uFFFDB'],
    ['stray continuation byte at the end', [0x41, 0x80], 'A\uFFFD'],
    ['empty: the device name', [], 'Flipmote'],
  ];
  for (const [name, bytes, expected] of cases) {
    await fake(page, async (b) => {
      window.__fake.config.deviceInfo = b;
      window.__fake.drop();
      await window.__fake.clock.next();
    }, bytes);
    assert.equal(await stateOf(page), 'connected', name);
    assert.equal(await page.$eval('#computer', (e) => e.textContent), expected, name);
  }
  noProblems(page);
});

await test('the idle probe 0x05 while connected and idle only', async () => {
  const page = await open({ languages: ['zh-CN'], deviceInfo: utf8('PC') });
  await connect(page, '连接电脑');
  const pings = () => page.evaluate((ping) => window.__fake.writes.filter((w) => w.bytes[0] === ping).map((w) => w.t), BYTES.ping);
  assert.deepEqual(await pings(), [], 'no probe at once');
  await fake(page, () => window.__fake.clock.advance(12500));
  const idle = await pings();
  assert.ok(idle.length === 3, `three probes in 12.5 s of quiet, got ${idle}`);
  const gaps = idle.map((t, i) => t - (i ? idle[i - 1] : 0));
  assert.ok(gaps.every((g) => g >= 2000 && g <= 6000 && g === gaps[0]), `probe gaps ${gaps}`);
  assert.ok(idle.every((t, i) => (i ? idle[i - 1] : 0) < t));

  // Any command counts as traffic: the next probe waits a full quiet period after it.
  await page.keyboard.press('ArrowRight');
  await settle(page);
  const pressedAt = await fake(page, () => window.__fake.clock.now());
  await fake(page, (g) => window.__fake.clock.advance(g - 1), gaps[0]);
  assert.equal((await pings()).length, 3, 'probe sent too soon after a command');
  await fake(page, () => window.__fake.clock.advance(1));
  assert.deepEqual((await pings()).slice(3), [pressedAt + gaps[0]]);

  // Not while the link is down.
  await fake(page, () => { window.__fake.config.connectOutcomes = Array(1000).fill('fail'); window.__fake.drop(); });
  const before = (await pings()).length;
  await fake(page, () => window.__fake.clock.advance(60000));
  assert.equal((await pings()).length, before, 'probe sent while disconnected');
  assert.equal(await fake(page, () => window.__fake.vibrations.length), 1, 'probes do not vibrate');
  noProblems(page);
});

await test('a drop reconnects by itself with growing delays', async () => {
  const page = await open({ languages: ['zh-CN'], deviceInfo: utf8('PC') });
  await connect(page, '连接电脑');
  const delaysAfterDrop = async (outcomes) => {
    const from = await fake(page, (o) => {
      window.__fake.config.connectOutcomes = o;
      window.__fake.drop();
      return window.__fake.connects.length;
    }, outcomes);
    const delays = [];
    for (let i = 0; i <= outcomes.length; i++) delays.push(await fake(page, () => window.__fake.clock.next()));
    const attempts = await fake(page, () => window.__fake.connects.length);
    assert.equal(attempts - from, outcomes.length + 1, 'one connect per retry');
    return delays;
  };

  assert.equal(await fake(page, () => { window.__fake.drop(); return document.body.dataset.state; }), 'waiting');
  assert.match(await page.$eval('#state', (e) => e.textContent), /连接中断，\d+ 秒后重试（第 1 次）/);
  assert.deepEqual(await bytesOf(page, () => page.keyboard.press('ArrowRight')), [], 'nothing written while down');
  assert.match(await message(page), /还没有连接/);
  await fake(page, () => window.__fake.clock.next());
  assert.equal(await stateOf(page), 'connected');
  assert.equal(await message(page), '', 'the notice goes once connected again');

  const delays = await delaysAfterDrop(Array(8).fill('fail'));
  assert.ok(delays[0] > 0 && delays[0] <= 5000, `first retry after ${delays[0]} ms`);
  for (let i = 1; i < delays.length; i++) assert.ok(delays[i] >= delays[i - 1], `delays ${delays}`);
  assert.ok(delays[1] > delays[0] && delays[2] > delays[1], `delays grow: ${delays}`);
  assert.ok(delays.at(-1) === delays.at(-2) && delays.at(-1) <= 60000, `delays are capped: ${delays}`);
  assert.equal(await stateOf(page), 'connected');
  assert.match(await message(page), /^$/);

  // After a success the delays start small again.
  const again = await delaysAfterDrop(['fail']);
  assert.deepEqual(again, delays.slice(0, 2));

  // A connect that never answers is given up and retried.
  await fake(page, () => { window.__fake.config.connectOutcomes = ['hang']; window.__fake.drop(); });
  await fake(page, () => window.__fake.clock.next()); // the retry, which hangs
  assert.equal(await stateOf(page), 'connecting');
  const waited = await fake(page, () => window.__fake.clock.next());
  assert.ok(waited >= 5000 && waited <= 60000, `gave up on a hung connect after ${waited} ms`);
  assert.equal(await stateOf(page), 'waiting');
  assert.match(await message(page), /连不上电脑/);
  await fake(page, () => window.__fake.clock.next());
  assert.equal(await stateOf(page), 'connected');
  assert.deepEqual(await bytesOf(page, () => page.click('::-p-aria(下一页)')), [[BYTES.next]], 'commands flow after the reconnect');
  noProblems(page);
});

// The browser's reading of the services, cut short after a failed link, finds nothing once: the
// page looks again and connects rather than calling the program's computer a stranger.
await test('a service missing once is looked for again', async () => {
  const page = await open({ languages: ['zh-CN'], serviceMissing: 1 });
  await page.click('::-p-aria(连接电脑)');
  await page.waitForFunction(() => document.body.dataset.state === 'waiting');
  assert.match(await message(page), /连不上电脑/);
  await fake(page, () => window.__fake.clock.next());
  await page.waitForFunction(() => document.body.dataset.state === 'connected');
  await settle(page);
  assert.equal(await message(page), '');
  assert.deepEqual(await bytesOf(page, () => page.click('::-p-aria(下一页)')), [[BYTES.next]]);
  noProblems(page);
});

// Each error is shown in words; none of them is a console error.
const errorCases = [
  ['no Web Bluetooth in the browser', { languages: ['en'], bluetooth: false }, null, /no Web Bluetooth.*iPhone/s, 'idle'],
  ['not a secure context', { languages: ['en'], bluetooth: false }, `http://insecure.test:${port}/`, /secure page.*https:\/\//, 'idle'],
  ['Bluetooth off', { languages: ['en'], available: false }, null, /Bluetooth is off/, 'idle'],
  ['chooser cancelled', { languages: ['en'], requestError: { name: 'NotFoundError', message: 'User cancelled the requestDevice() chooser.' } }, 'Connect', /No device was chosen/, 'idle'],
  ['no adapter', { languages: ['en'], requestError: { name: 'NotFoundError', message: 'Bluetooth adapter not available.' } }, 'Connect', /Bluetooth is off/, 'idle'],
  ['permission refused', { languages: ['en'], requestError: { name: 'SecurityError', message: 'Origin is not allowed to access any service.' } }, 'Connect', /permission was refused/, 'idle'],
  ['permission refused (zh)', { languages: ['zh-CN'], requestError: { name: 'SecurityError', message: 'Bluetooth permission has been blocked.' } }, '连接电脑', /蓝牙权限被拒绝/, 'idle'],
  ['out of range', { languages: ['en'], connectOutcomes: ['fail'] }, 'Connect', /out of range/, 'waiting'],
  ['not our service', { languages: ['en'], noService: true }, 'Connect', /not a Flipmote computer/, 'idle'],
  ['a write fails', { languages: ['en'], writeError: { name: 'NetworkError', message: 'GATT operation failed for unknown reason.' } }, 'Next', /did not reach the computer/, 'connected'],
];
for (const [name, config, action, expected, state] of errorCases) {
  await test(`error shown: ${name}`, async () => {
    const url = action && action.startsWith('http') ? action : origin;
    const page = await open(config, { url });
    if (action === 'Next') await connect(page, 'Connect');
    if (action && !action.startsWith('http')) await page.click(`::-p-aria(${action})`);
    await page.waitForFunction(() => !document.getElementById('message').hidden);
    if (config.bluetooth !== false) await settle(page);
    if (name === 'not our service') {
      // Missing once may be a reading cut short: the page looks again before it says so.
      assert.equal(await stateOf(page), 'waiting');
      await fake(page, () => window.__fake.clock.next());
      await settle(page);
    }
    assert.match(await message(page), expected);
    assert.equal(await stateOf(page), state);
    if (config.bluetooth === false) {
      await page.click('::-p-aria(Connect)');
      assert.match(await message(page), expected, 'connecting says it again');
      // Connecting would not help, so a press keeps the reason rather than asking for it.
      await page.click('::-p-aria(Next)');
      await page.keyboard.press('ArrowRight');
      assert.match(await message(page), expected, 'a press keeps the reason');
    }
    if (name === 'not our service') {
      await page.evaluate(() => window.__fake.clock.advance(120000));
      assert.equal(await fake(page, () => window.__fake.connects.length), 2, 'one more look, then no retry against the wrong device');
    }
    noProblems(page);
    });
}

// ---- the extras -------------------------------------------------------------------------

const extrasWrites = (page) => page.evaluate(() => window.__fake.writes.filter((w) => w.to === 'extras').map((w) => w.bytes));
const signed = (b) => (b > 127 ? b - 256 : b);
const centre = (page, selector) => page.$eval(selector, (e) => { const r = e.getBoundingClientRect(); return { x: r.x + r.width / 2, y: r.y + r.height / 2 }; });

await test('extras: each button and key writes exactly its bytes to the extras characteristic', async () => {
  const page = await open({ languages: ['zh-CN'], deviceInfo: utf8('PC') });
  assert.equal(await page.$eval('.extras', (e) => getComputedStyle(e).display), 'none', 'hidden until the computer offers them');
  await connect(page, '连接电脑');
  assert.notEqual(await page.$eval('.extras', (e) => getComputedStyle(e).display), 'none');
  const buttons = [['黑屏', EXTRA_BYTES.black], ['白屏', EXTRA_BYTES.white], ['第一页', EXTRA_BYTES.first],
    ['最后一页', EXTRA_BYTES.last], ['从当前页放映', EXTRA_BYTES.fromCurrent]];
  for (const [label, byte] of buttons) {
    assert.deepEqual(await bytesOf(page, () => page.click(`::-p-aria(${label})`)), [[byte]], label);
  }
  for (const [key, byte] of [['b', EXTRA_BYTES.black], ['w', EXTRA_BYTES.white], ['Home', EXTRA_BYTES.first], ['End', EXTRA_BYTES.last]]) {
    assert.deepEqual(await bytesOf(page, () => page.keyboard.press(key)), [[byte]], key);
  }
  const to = await fake(page, () => window.__fake.writes.map((w) => w.to));
  assert.deepEqual(to, Array(9).fill('extras'), 'nothing went to the command characteristic');
  noProblems(page);
});

// Both languages, as a phone shows them with the extras: the longer English labels are the
// tight case.
await test('extras: the page fits a phone in either language, nothing overlaps, and the start key says what it is for', async () => {
  for (const [languages, label, warning] of [[['zh-CN'], '连接电脑', '限演示软件，浏览器会刷新页面'],
    [['en'], 'Connect', 'For slide programs, not browsers']]) {
    const page = await open({ languages, deviceInfo: utf8('PC') });
    await connect(page, label);
    // Every control a thumb meets is at least 44 px each way.
    const small = await page.$$eval('button, input', (els) => els
      .filter((e) => e.offsetParent !== null)
      .map((e) => { const r = e.getBoundingClientRect(); return [e.textContent.trim() || e.id, Math.round(r.width), Math.round(r.height)]; })
      .filter(([, w, h]) => w < 44 || h < 44));
    assert.deepEqual(small, [], `controls under 44 px (${languages})`);
    const scrolls = await page.evaluate(() => document.documentElement.scrollHeight > window.innerHeight);
    assert.equal(scrolls, false, `the page fits a phone without scrolling (${languages})`);
    // A page squeezed to fit lets one block slide under the next instead of scrolling.
    const overlaps = await page.evaluate(() => {
      const blocks = [...document.querySelectorAll('body > *, #pad > *')]
        .filter((e) => e.offsetParent !== null && e.id !== 'pad')
        .map((e) => [e.className || e.tagName, e.getBoundingClientRect()])
        .sort((a, b) => a[1].top - b[1].top);
      return blocks.slice(1).map(([name, r], i) => [`${blocks[i][0]} / ${name}`, r.top < blocks[i][1].bottom - 0.5])
        .filter(([, over]) => over).map(([pair]) => pair);
    });
    assert.deepEqual(overlaps, [], `blocks over each other (${languages})`);
    // The start key warns, on the button and to a screen reader, that a browser would reload.
    const said = await page.$eval('[data-extra="fromCurrent"]', (b) => {
      const note = document.getElementById(b.getAttribute('aria-describedby'));
      const [n, r] = [note.getBoundingClientRect(), b.getBoundingClientRect()];
      return { text: note.textContent, inside: b.contains(note) && n.height > 0 && n.top >= r.top && n.bottom <= r.bottom };
    });
    assert.deepEqual(said, { text: warning, inside: true }, String(languages));
    noProblems(page);
  }
});

await test('extras: an older computer gets today\'s page', async () => {
  const page = await open({ languages: ['en'], deviceInfo: utf8('Old PC'), extras: false });
  await connect(page, 'Connect');
  for (const selector of ['.extras', '.pointer-row', '[data-extra="fromCurrent"]']) {
    assert.equal(await page.$eval(selector, (e) => getComputedStyle(e).display), 'none', selector);
  }
  assert.deepEqual(await bytesOf(page, () => page.click('::-p-aria(Next)')), [[BYTES.next]]);
  assert.deepEqual(await bytesOf(page, () => page.keyboard.press('b')), [], 'no extras key either');
  assert.deepEqual(await extrasWrites(page), []);
  noProblems(page);
});

await test('pointer: turning the phone (DevTools orientation) writes 20 dx dy, one write in flight, nothing after release', async () => {
  const page = await open({ languages: ['en'], deviceInfo: utf8('PC') });
  await connect(page, 'Connect');
  const cdp = await page.createCDPSession();
  const orient = (alpha, beta) => cdp.send('DeviceOrientation.setDeviceOrientationOverride', { alpha, beta, gamma: 0 });
  await orient(100, 40);
  const at = await centre(page, '#pointer');
  await page.mouse.move(at.x, at.y);
  await page.mouse.down();
  // A turn to the right (alpha falls) and the top tilted up (beta grows), in small steps.
  for (let i = 1; i <= 6; i++) {
    await orient(100 - i, 40 + i * 0.5);
    await new Promise((r) => setTimeout(r, 30));
  }
  await settle(page);
  const moves = await extrasWrites(page);
  assert.ok(moves.length >= 1, 'the turn moved the pointer');
  for (const m of moves) {
    assert.equal(m.length, 3);
    assert.equal(m[0], POINTER);
    assert.ok(signed(m[1]) > 0 && signed(m[2]) < 0, `right and up: ${m}`);
  }
  const total = moves.reduce((s, m) => s + signed(m[1]), 0);
  // Default sensitivity: 6 degrees to the right at 15 px a degree, less what is not sent yet.
  assert.ok(total >= 60 && total <= 90, `moved ${total} px for 6 degrees`);

  // A burst of events while a write is in flight: they add up into the next write.
  await cdp.send('DeviceOrientation.clearDeviceOrientationOverride');
  const burst = await bytesOf(page, () => page.evaluate(() => {
    for (let i = 0; i <= 20; i++) {
      window.dispatchEvent(new DeviceOrientationEvent('deviceorientation', { alpha: 94 + i * 0.25, beta: 43, gamma: 0 }));
    }
  }));
  assert.equal(burst.length, 2, `20 events, ${burst.length} writes`);
  assert.ok(burst.every((m) => m[0] === POINTER && signed(m[1]) < 0), 'turning back left');
  assert.equal(await fake(page, () => window.__fake.overlaps), 0, 'writes overlapped');

  // Nonsense from the sensor moves nothing: NaN, no angles, a jump no hand makes. (The event's
  // constructor refuses what a broken sensor sends, so a plain event carries it.)
  const nonsense = await bytesOf(page, () => page.evaluate(() => {
    const events = [{ alpha: NaN, beta: 43 }, { alpha: 99, beta: NaN }, { alpha: null, beta: null }, { alpha: 150, beta: 43 },
      { alpha: 150, beta: 160 }, { alpha: Infinity, beta: 0 }, { alpha: 150, beta: -Infinity }];
    for (const angles of events) window.dispatchEvent(Object.assign(new Event('deviceorientation'), angles, { gamma: 0 }));
  }));
  assert.deepEqual(nonsense, [], 'nonsense moved the pointer');

  await page.mouse.up();
  const after = await bytesOf(page, async () => {
    await orient(60, 10);
    await orient(50, 0);
    await page.evaluate(() => window.dispatchEvent(new DeviceOrientationEvent('deviceorientation', { alpha: 20, beta: 5, gamma: 0 })));
    await new Promise((r) => setTimeout(r, 100));
  });
  assert.deepEqual(after, [], 'nothing is sent once the control is released');
  noProblems(page);
});

await test('pointer: a scripted gyroscope moves it; without one, a drag does; huge rates move nothing', async () => {
  await context.overridePermissions(origin, ['gyroscope', 'accelerometer']);
  const page = await open({ languages: ['en'], deviceInfo: utf8('PC') });
  await connect(page, 'Connect');
  const cdp = await page.createCDPSession();
  await cdp.send('Emulation.setSensorOverrideEnabled', { enabled: true, type: 'gyroscope' });
  const rate = (x, z) => cdp.send('Emulation.setSensorOverrideReadings', { type: 'gyroscope', reading: { xyz: { x, y: 0, z } } });
  const at = await centre(page, '#pointer');
  await page.mouse.move(at.x, at.y);
  await page.mouse.down();
  for (let i = 0; i < 5; i++) {
    await rate(1.5 + i * 0.01, -3 - i * 0.01);  // turning right, tilting up
    await new Promise((r) => setTimeout(r, 40));
  }
  await settle(page);
  const moves = await extrasWrites(page);
  assert.ok(moves.length >= 1, 'the gyroscope moved the pointer');
  // The last write may carry only a remainder on one axis: no write goes the wrong way, and
  // together they go right and up.
  assert.ok(moves.every((m) => m.length === 3 && m[0] === POINTER && signed(m[1]) >= 0 && signed(m[2]) <= 0), `right and up: ${JSON.stringify(moves)}`);
  assert.ok(moves.reduce((s, m) => s + signed(m[1]), 0) > 0 && moves.reduce((s, m) => s + signed(m[2]), 0) < 0, `right and up: ${JSON.stringify(moves)}`);
  const huge = await bytesOf(page, async () => {
    for (let i = 0; i < 3; i++) {
      await rate(1000 + i, -1000 - i);
      await new Promise((r) => setTimeout(r, 40));
    }
  });
  assert.deepEqual(huge, [], 'a rate no gyroscope reports moved the pointer');
  await page.mouse.up();
  await rate(0, 2);
  await new Promise((r) => setTimeout(r, 100));
  await settle(page);
  await cdp.send('Emulation.setSensorOverrideEnabled', { enabled: false, type: 'gyroscope' });

  // The finger as a touchpad: right and down on the control is right and down on the screen.
  const drag = await bytesOf(page, async () => {
    await page.touchscreen.touchStart(at.x - 40, at.y);
    for (let i = 1; i <= 5; i++) await page.touchscreen.touchMove(at.x - 40 + i * 12, at.y + i * 4);
    await page.touchscreen.touchEnd();
  });
  assert.ok(drag.length >= 1, 'the drag moved the pointer');
  assert.ok(drag.every((m) => m[0] === POINTER && signed(m[1]) > 0 && signed(m[2]) > 0), `right and down: ${JSON.stringify(drag)}`);
  assert.deepEqual(await fake(page, () => window.__fake.writes.filter((w) => w.to === 'command').map((w) => w.bytes)), [],
    'a drag on the pointer is no swipe');
  await context.clearPermissionOverrides();
  noProblems(page);
});

// ---- the talk timer ---------------------------------------------------------------------

await test('talk timer: counts, follows the slides, survives a reload, vibrates at 5 and 1 minutes left and at the end', async () => {
  let page = await open({ languages: ['zh-CN'], deviceInfo: utf8('PC') });
  await connect(page, '连接电脑');
  const timer = () => page.evaluate(() => ({
    time: document.querySelector('[role="timer"]').textContent,
    slide: document.getElementById('slide').textContent,
    phase: document.getElementById('talk').dataset.phase,
  }));
  assert.deepEqual(await timer(), { time: '00:00', slide: '第 1 页', phase: 'idle' });
  await page.$eval('#length', (e) => { e.value = '6'; e.dispatchEvent(new Event('change')); });
  await page.click('::-p-aria(开始放映)');
  await settle(page);
  for (const label of ['下一页', '下一页', '下一页', '上一页']) await page.click(`::-p-aria(${label})`);
  await settle(page);
  await fake(page, () => window.__fake.clock.advance(65000));
  assert.deepEqual(await timer(), { time: '01:05', slide: '第 3 页', phase: 'amber' });
  const alerts = () => page.evaluate(() => window.__fake.vibrations
    .map((p, i) => [p, window.__fake.vibratedAt[i]]).filter(([p]) => Array.isArray(p)));
  assert.deepEqual(await alerts(), [[FIVE, 60000]], '5 minutes left');

  // A reload: the page's clock goes on from where the last load left it.
  const epoch = await page.evaluate(() => Date.now());
  page = await open({ languages: ['zh-CN'], deviceInfo: utf8('PC'), keepStorage: true, epoch });
  assert.deepEqual(await timer(), { time: '01:05', slide: '第 3 页', phase: 'amber' });
  assert.equal(await page.$eval('#length', (e) => e.value), '6');
  await page.evaluate(() => window.__fake.clock.advance(235000)); // 05:00 elapsed
  assert.deepEqual(await timer(), { time: '05:00', slide: '第 3 页', phase: 'red' });
  await page.evaluate(() => window.__fake.clock.advance(61000));
  assert.deepEqual(await alerts(), [[ONE, 235000], [END, 295000]],
    '1 minute left and the end, each once, and the 5-minute one not again');
  assert.match(await page.$eval('#left', (e) => e.textContent), /^超时 00:01$/);

  // A reconnect keeps it; the reset ends it.
  await connect(page, '连接电脑');
  await fake(page, () => { window.__fake.drop(); return window.__fake.clock.advance(5000); });
  assert.equal(await stateOf(page), 'connected');
  assert.deepEqual(await timer(), { time: '06:06', slide: '第 3 页', phase: 'red' });
  await page.click('::-p-aria(重置)');
  assert.deepEqual(await timer(), { time: '00:00', slide: '第 1 页', phase: 'idle' });
  await page.evaluate(() => window.__fake.clock.advance(10000));
  assert.equal((await timer()).time, '00:00', 'stopped after the reset');

  // A tap on the timer starts it too; a talk shorter than five minutes skips that alert.
  await page.$eval('#length', (e) => { e.value = '2'; e.dispatchEvent(new Event('change')); });
  await page.click('#clock');
  await page.evaluate(() => window.__fake.clock.advance(121000));
  const late = (await alerts()).slice(2);
  assert.deepEqual(late.map(([p]) => p), [ONE, END]);
  noProblems(page);
});

await test('installable and works offline once loaded', async () => {
  const second = await serve(path.resolve(remoteDir));
  const url = `http://127.0.0.1:${second.address().port}/`;
  // The default context: installability is not judged in an incognito-like one.
  const page = watch(await browser.defaultBrowserContext().newPage());
  await page.setViewport(PHONE);
  await open({ languages: ['en'] }, { url, page });
  await page.evaluate(async () => {
    await navigator.serviceWorker.ready;
    if (!navigator.serviceWorker.controller) {
      await new Promise((r) => navigator.serviceWorker.addEventListener('controllerchange', r, { once: true }));
    }
  });
  const cdp = await page.createCDPSession();
  const manifest = await cdp.send('Page.getAppManifest');
  assert.deepEqual(manifest.errors, [], 'manifest errors');
  const installability = await cdp.send('Page.getInstallabilityErrors');
  assert.deepEqual(installability.installabilityErrors, [], 'installability errors');
  const closed = new Promise((r) => second.close(r));
  second.closeAllConnections();
  await closed;
  page.problems.length = 0;
  await page.reload({ waitUntil: 'load' });
  await page.waitForFunction(() => document.body.dataset.state === 'idle' && document.documentElement.lang === 'en');
  assert.equal(await page.$eval('#connect', (e) => e.textContent), 'Connect');
  assert.equal(await page.$eval('.next', (e) => getComputedStyle(e).borderRadius), '20px', 'the style sheet came from the cache');
  assert.deepEqual(page.problems, []);
  await page.close();
});

// The colour scheme for a screenshot, once the colours' transitions to it have run: a shot
// taken during one shows a box half in the old scheme.
async function colours(page, scheme) {
  await page.emulateMediaFeatures([{ name: 'prefers-color-scheme', value: scheme }]);
  await page.waitForFunction(() => document.getAnimations().every((a) => !(a instanceof CSSTransition) || a.playState === 'finished'));
}

await test('screenshots at phone size, light and dark', async () => {
  for (const scheme of ['light', 'dark']) {
    const page = await open({ languages: ['zh-CN'], deviceInfo: utf8('会议室的电脑') });
    await colours(page, scheme);
    await page.screenshot({ path: path.join(artifacts, `remote-idle-${scheme}.png`) });
    // Next stands out by its colour only while it works; off, it is grey like the others.
    const looks = (selector) => page.$eval(selector, (e) => {
      const s = getComputedStyle(e);
      return [s.backgroundColor, s.color];
    });
    assert.deepEqual(await looks('.next'), await looks('.previous'), `Next off (${scheme})`);
    await connect(page, '连接电脑');
    await page.mouse.move(1, 1);
    assert.notDeepEqual((await looks('.next'))[0], (await looks('.previous'))[0], `Next on (${scheme})`);
    await page.click('::-p-aria(下一页)');
    await settle(page);
    await page.mouse.move(1, 1);
    await page.screenshot({ path: path.join(artifacts, `remote-connected-${scheme}.png`) });
    await fake(page, () => { window.__fake.config.connectOutcomes = ['fail']; window.__fake.drop(); return window.__fake.clock.next(); });
    await page.screenshot({ path: path.join(artifacts, `remote-reconnecting-${scheme}.png`) });
    noProblems(page);
  }
  const page = await open({ languages: ['en'], bluetooth: false });
  await colours(page, 'dark');
  await page.screenshot({ path: path.join(artifacts, 'remote-no-bluetooth-en-dark.png') });

  // The extras row and the timer, running into its last five minutes.
  for (const [scheme, languages] of [['light', ['zh-CN']], ['dark', ['zh-CN']], ['light', ['en']]]) {
    const shot = await open({ languages, deviceInfo: utf8(languages[0] === 'en' ? 'Lab PC' : '会议室的电脑') });
    await colours(shot, scheme);
    await connect(shot, languages[0] === 'en' ? 'Connect' : '连接电脑');
    await shot.$eval('#length', (e) => { e.value = '8'; e.dispatchEvent(new Event('change')); });
    await shot.click('#clock');
    for (let i = 0; i < 11; i++) await shot.click('.next');
    await settle(shot);
    await fake(shot, () => window.__fake.clock.advance((3 * 60 + 17) * 1000));
    assert.equal(await shot.$eval('#talk', (e) => e.dataset.phase), 'amber');
    await shot.mouse.move(1, 1);
    await shot.screenshot({ path: path.join(artifacts, `remote-extras-timer-amber-${languages[0]}-${scheme}.png`) });
    noProblems(shot);
  }
});

await browser.close();
server.close();
fs.rmSync(profile, { recursive: true, force: true });
const failed = results.filter(([, r]) => r !== 'ok');
console.log(`${results.length - failed.length} of ${results.length} passed; screenshots in ${artifacts}`);
process.exit(failed.length ? 1 : 0);
