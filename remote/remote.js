// The Flipmote remote in a browser: the page's controls tied to the link (link.js), the pointer
// (pointer.js), the talk timer (talk.js) and the keys and swipes (input.js), in the browser's
// language (texts.js).
import { TEXTS, languageOf } from './texts.js';
import { createLink, environmentProblem } from './link.js';
import { createPointer } from './pointer.js';
import { createTalk } from './talk.js';
import { listen } from './input.js';

const VIBRATE_MS = 12;

const lang = languageOf((navigator.languages && navigator.languages[0]) || navigator.language);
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
};

function translate() {
  document.documentElement.lang = lang === 'zh' ? 'zh-CN' : 'en';
  document.title = T.pageTitle;
  for (const el of document.querySelectorAll('[data-t]')) el.textContent = T[el.dataset.t];
  for (const el of document.querySelectorAll('[data-t-label]')) el.setAttribute('aria-label', T[el.dataset.tLabel]);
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

// A press while not connected says so, unless the page cannot connect here at all: then the
// reason stays, as connecting would not help.
function refused() {
  showMessage(environmentProblem(T) || T.notConnected, environmentProblem(T) ? 'error' : 'info');
}

let wakeLock = null;

async function keepAwake() {
  if (!navigator.wakeLock || wakeLock || document.visibilityState !== 'visible') return;
  try {
    const lock = await navigator.wakeLock.request('screen');
    if (link.state !== 'connected') {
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

let pointer = null;

const view = {
  state(next, text) {
    document.body.dataset.state = next;
    ui.state.textContent = text || T[next];
    ui.connect.textContent = next === 'idle' ? T.connect : next === 'waiting' ? T.retryNow : T.disconnect;
    const live = next === 'connected';
    for (const b of ui.commands) b.setAttribute('aria-disabled', String(!live));
  },
  message: showMessage,
  clearMessage,
  // A notice about the last press goes once a press gets through; an error stays.
  clearNotice() {
    if (ui.message.dataset.kind === 'info') clearMessage();
  },
  computer(name) {
    ui.computer.textContent = name;
  },
  extras(offered) {
    document.body.dataset.extras = offered ? 'yes' : 'no';
  },
  rtt(label, ms) {
    ui.rtt.textContent = T.rtt(label, ms);
  },
  up: keepAwake,
  down() {
    if (pointer) pointer.release();
    releaseWake();
  },
};
const link = createLink(T, view);

function buzz() {
  if (navigator.vibrate && navigator.userActivation && navigator.userActivation.hasBeenActive) {
    navigator.vibrate(VIBRATE_MS);
  }
}

translate();
view.state('idle');

const talk = createTalk(T, {
  talk: $('talk'),
  clock: $('clock'),
  timer: $('timer'),
  slide: $('slide'),
  left: $('left'),
  length: $('length'),
  reset: $('reset'),
});

function command(what) {
  if (!link.live) {
    refused();
    return;
  }
  if (!link.command(what)) return;
  buzz();
  talk.command(what);
}

function extra(what) {
  if (!link.extrasLive) {
    refused();
    return;
  }
  if (!link.extra(what)) return;
  buzz();
  talk.extra(what);
}

ui.connect.addEventListener('click', () => link.toggle());
for (const b of document.querySelectorAll('[data-cmd]')) b.addEventListener('click', () => command(b.dataset.cmd));
for (const b of document.querySelectorAll('[data-extra]')) b.addEventListener('click', () => extra(b.dataset.extra));
pointer = createPointer({ control: ui.pointer, slider: ui.sensitivity, link, refused });
listen({ pad: ui.pad, hasExtras: link.hasExtras, command, extra });
document.addEventListener('visibilitychange', () => {
  if (document.visibilityState === 'visible' && link.state === 'connected') keepAwake();
});

const problem = environmentProblem(T);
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
