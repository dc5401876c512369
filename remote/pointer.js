// The pointer control: held down, the phone's turns (gyroscope, else orientation events) or a
// finger's drag on it move the computer's cursor. Degrees of turn and pixels of drag become
// screen pixels by the sensitivity (1–10); one write carries at most ±127 px a side, the rest
// waits for the next.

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
const SENSITIVITY_STORE = 'flipmote-sensitivity';

// control: the button held; slider: the sensitivity; link: what writes the steps;
// refused(): said when the control is pressed without a computer to move.
export function createPointer({ control, slider, link, refused }) {
  const p = {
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
    const v = Number(slider.value);
    return Number.isFinite(v) ? Math.min(10, Math.max(1, v)) : 5;
  }

  function addMotion(dx, dy) {
    if (p.held === null || !Number.isFinite(dx) || !Number.isFinite(dy)) return;
    p.ax = Math.max(-MAX_BACKLOG, Math.min(MAX_BACKLOG, p.ax + dx));
    p.ay = Math.max(-MAX_BACKLOG, Math.min(MAX_BACKLOG, p.ay + dy));
    pump();
  }

  // Turning the phone right moves the pointer right, tilting its top up moves it up.
  function addTurn(rightDegrees, upDegrees) {
    const k = PX_PER_DEGREE * sensitivity();
    addMotion(rightDegrees * k, -upDegrees * k);
  }

  function pump() {
    if (p.held === null || p.inflight || !link.extrasLive) return;
    const dx = Math.max(-MAX_STEP, Math.min(MAX_STEP, Math.trunc(p.ax)));
    const dy = Math.max(-MAX_STEP, Math.min(MAX_STEP, Math.trunc(p.ay)));
    if (dx === 0 && dy === 0) return;
    p.ax -= dx;
    p.ay -= dy;
    p.inflight = true;
    link.move(dx, dy, () => p.held === null).finally(() => {
      p.inflight = false;
      pump();
    });
  }

  function onGyroscopeReading() {
    const g = p.gyroscope;
    if (!g) return;
    p.gyroscopeSeen = true;
    const t = g.timestamp;
    const dt = p.gyroscopeAt === null ? 1 / 60 : (t - p.gyroscopeAt) / 1000;
    p.gyroscopeAt = t;
    const rates = [g.x, g.y, g.z];
    if (!(dt > 0 && dt <= 0.25) || !rates.every((r) => Number.isFinite(r) && Math.abs(r) <= MAX_RATE_RAD_S)) return;
    const degrees = (rad) => (rad * 180) / Math.PI;
    // About the screen's normal (z) is a turn left, about its x axis a tilt of the top upward.
    addTurn(-degrees(g.z * dt), degrees(g.x * dt));
  }

  function onOrientation(event) {
    // The gyroscope, once it speaks, is the better source.
    if (p.held === null || p.gyroscopeSeen) return;
    const { alpha, beta } = event;
    if (alpha === null || beta === null || !Number.isFinite(alpha) || !Number.isFinite(beta)) return;
    const last = p.orientation;
    p.orientation = { alpha, beta };
    if (!last) return;
    const turn = ((alpha - last.alpha + 540) % 360) - 180;
    const tilt = beta - last.beta;
    if (Math.abs(turn) > MAX_ORIENTATION_STEP || Math.abs(tilt) > MAX_ORIENTATION_STEP) return;
    addTurn(-turn, tilt);
  }

  function startSensors() {
    p.gyroscopeSeen = false;
    p.gyroscopeAt = null;
    p.orientation = null;
    if (typeof window.Gyroscope === 'function') {
      try {
        const g = new window.Gyroscope({ frequency: 60 });
        g.addEventListener('reading', onGyroscopeReading);
        // No sensor, or no permission: the orientation events and the finger remain.
        g.addEventListener('error', () => { if (p.gyroscope === g) stopGyroscope(); });
        g.start();
        p.gyroscope = g;
      } catch {
        p.gyroscope = null;
      }
    }
    window.addEventListener('deviceorientation', onOrientation);
  }

  function stopGyroscope() {
    if (!p.gyroscope) return;
    try { p.gyroscope.stop(); } catch { /* already stopped */ }
    p.gyroscope = null;
  }

  function release() {
    if (p.held === null) return;
    p.held = null;
    p.ax = 0;
    p.ay = 0;
    stopGyroscope();
    window.removeEventListener('deviceorientation', onOrientation);
    control.classList.remove('held');
  }

  function onDown(event) {
    event.stopPropagation();
    if (p.held !== null) return;
    if (!link.extrasLive) {
      refused();
      return;
    }
    event.preventDefault();
    p.held = event.pointerId;
    p.x = event.clientX;
    p.y = event.clientY;
    try { control.setPointerCapture(event.pointerId); } catch { /* a synthetic pointer */ }
    control.classList.add('held');
    startSensors();
  }

  // Without a gyroscope the control is a touchpad.
  function onMove(event) {
    if (event.pointerId !== p.held) return;
    const k = DRAG_GAIN * sensitivity();
    const dx = event.clientX - p.x;
    const dy = event.clientY - p.y;
    p.x = event.clientX;
    p.y = event.clientY;
    addMotion(dx * k, dy * k);
  }

  function onEnd(event) {
    if (event.pointerId === p.held) release();
  }

  control.addEventListener('pointerdown', onDown);
  control.addEventListener('pointermove', onMove);
  control.addEventListener('pointerup', onEnd);
  control.addEventListener('pointercancel', onEnd);
  control.addEventListener('lostpointercapture', onEnd);
  control.addEventListener('contextmenu', (e) => e.preventDefault());
  try {
    const saved = Number(localStorage.getItem(SENSITIVITY_STORE));
    if (saved >= 1 && saved <= 10) slider.value = String(saved);
  } catch { /* no storage: the default */ }
  slider.addEventListener('change', () => {
    try { localStorage.setItem(SENSITIVITY_STORE, slider.value); } catch { /* kept for this visit only */ }
  });

  // Letting go of the link lets go of the pointer: nothing moves after a drop.
  return { release };
}
