// The talk timer: the time since the show started, the slide number it has counted, and the
// time left of the talk's length, with a vibration at each threshold. It is kept in the page's
// storage, so a reload or a reconnect does not end it.

const STORE = 'flipmote-talk';
// Thresholds in seconds left, each with its own vibration.
export const ALERTS = [
  { left: 300, pattern: [200, 100, 200] },
  { left: 60, pattern: [400, 150, 400, 150, 400] },
  { left: 0, pattern: [1000, 300, 1000] },
];

function validMinutes(v) {
  const n = Number(v);
  return v !== null && v !== '' && Number.isFinite(n) && n >= 1 && n <= 600 ? Math.round(n) : null;
}

function mmss(seconds) {
  const m = Math.floor(seconds / 60);
  const s = seconds % 60;
  return `${String(m).padStart(2, '0')}:${String(s).padStart(2, '0')}`;
}

function load() {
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

// ui: talk (the section), clock, timer, slide, left, length, reset.
export function createTalk(T, ui) {
  let talk = load();
  let tickTimer = null;

  function save() {
    try {
      localStorage.setItem(STORE, JSON.stringify(talk));
    } catch {
      // Private mode or a full storage: the timer still runs, it only forgets on reload.
    }
  }

  function elapsedSeconds() {
    return talk.startedAt === null ? 0 : Math.max(0, Math.floor((Date.now() - talk.startedAt) / 1000));
  }

  // Thresholds already behind when the length is set or the talk starts are never announced.
  function markPassed() {
    if (talk.minutes === null) return;
    const left = talk.minutes * 60 - elapsedSeconds();
    talk.fired = ALERTS.filter((a) => left <= a.left).map((a) => a.left);
  }

  function start() {
    if (talk.startedAt !== null) return;
    talk.startedAt = Date.now();
    talk.slide = 1;
    markPassed();
    save();
    tick();
  }

  function reset() {
    talk = { startedAt: null, slide: 1, minutes: talk.minutes, fired: [] };
    save();
    tick();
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
          save();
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
    save();
    tick();
  }

  ui.clock.addEventListener('click', start);
  ui.reset.addEventListener('click', reset);
  ui.length.addEventListener('change', onLength);
  if (talk.minutes !== null) ui.length.value = String(talk.minutes);
  tick();

  return {
    // What a command sent to the computer means for the talk.
    command(what) {
      if (what === 'start') start();
      if (talk.startedAt === null) return;
      if (what === 'next') talk.slide++;
      else if (what === 'previous') talk.slide = Math.max(1, talk.slide - 1);
      else return;
      save();
      render();
    },
    extra(what) {
      if (what === 'fromCurrent' || what === 'fromStart') start();
      if (talk.startedAt === null) return;
      if (what === 'first' || what === 'fromStart') {
        talk.slide = 1;
        save();
        render();
      }
    },
  };
}
