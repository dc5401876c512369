// The ways to press without the buttons: a presenter's keys on a desktop, a swipe on a phone.

const SWIPE_MIN_PX = 60;
const SWIPE_MAX_MS = 1000;

// Desktop: the keys a presenter's clicker sends.
const KEYS = {
  ArrowRight: 'next', ArrowDown: 'next', PageDown: 'next',
  ArrowLeft: 'previous', ArrowUp: 'previous', PageUp: 'previous',
  F5: 'start', Escape: 'end',
};

// And the presentation programs' own keys for the extras, where the computer has them.
const EXTRA_KEYS = { b: 'black', B: 'black', w: 'white', W: 'white', Home: 'first', End: 'last' };

// pad: where swipes count; hasExtras(): whether the extras' keys mean anything now;
// command(what), extra(what): what a key or a swipe asks for.
export function listen({ pad, hasExtras, command, extra }) {
  document.addEventListener('keydown', (event) => {
    if (event.ctrlKey || event.altKey || event.metaKey || event.isComposing) return;
    if (event.target instanceof HTMLInputElement) return;
    const what = KEYS[event.key];
    const other = hasExtras() && EXTRA_KEYS[event.key];
    if (!what && !other) return;
    event.preventDefault();
    // A held key would otherwise race through the slides.
    if (event.repeat) return;
    if (what) command(what);
    else extra(other);
  });

  // Swipe left for next, right for previous, anywhere on the pad.
  let swipe = null;
  let swallowClick = false;
  pad.addEventListener('pointerdown', (event) => {
    if (!event.isPrimary) return;
    swallowClick = false;
    swipe = { id: event.pointerId, x: event.clientX, y: event.clientY, t: event.timeStamp };
  });
  pad.addEventListener('pointerup', (event) => {
    if (!swipe || event.pointerId !== swipe.id) return;
    const dx = event.clientX - swipe.x;
    const dy = event.clientY - swipe.y;
    const dt = event.timeStamp - swipe.t;
    swipe = null;
    if (Math.abs(dx) < SWIPE_MIN_PX || Math.abs(dx) < 1.5 * Math.abs(dy) || dt > SWIPE_MAX_MS) return;
    // A swipe that starts and ends on one button must not also press it.
    swallowClick = true;
    command(dx < 0 ? 'next' : 'previous');
  });
  pad.addEventListener('pointercancel', () => { swipe = null; });
  pad.addEventListener('click', (event) => {
    if (!swallowClick) return;
    swallowClick = false;
    event.stopPropagation();
    event.preventDefault();
  }, true);
}
