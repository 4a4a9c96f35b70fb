// The idle auto-lock: a deadline that activity pushes back.
//
// Timers alone are not enough: a hidden page's timers are throttled and a
// suspended machine runs none, so the page may wake long after the deadline.
// The lock therefore keeps the deadline itself. Every activity, focus and
// visibility change first checks it: past the deadline the vault locks at once,
// before the activity could re-arm it; otherwise activity starts a new period.

export const ACTIVITY_EVENTS = ["mousemove", "mousedown", "keydown", "wheel", "touchstart", "focus"] as const;

export interface Clock {
  now(): number;
  setTimeout(fn: () => void, ms: number): unknown;
  clearTimeout(handle: unknown): void;
}

export const realClock: Clock = {
  now: () => Date.now(),
  setTimeout: (fn, ms) => setTimeout(fn, ms),
  clearTimeout: (h) => clearTimeout(h as ReturnType<typeof setTimeout>),
};

export class IdleLock {
  private deadline = 0;
  private timer: unknown = null;
  private stopped = false;

  /** `onExpire` runs once, when the idle period has passed; `periodMs` must be positive. */
  constructor(
    private readonly periodMs: number,
    private readonly onExpire: () => void,
    private readonly clock: Clock = realClock,
  ) {
    this.arm();
  }

  /** Activity: lock when the deadline has passed, else start a new period. */
  activity(): void {
    if (this.stopped) return;
    if (this.check()) return;
    this.arm();
  }

  /** Locks at once when the deadline has passed; true when it did. */
  check(): boolean {
    if (this.stopped) return true;
    if (this.clock.now() < this.deadline) return false;
    this.expire();
    return true;
  }

  /** The page came back into view: lock when it is past the deadline, else keep counting. */
  resumed(): void {
    if (this.check()) return;
    this.schedule(this.deadline - this.clock.now());
  }

  stop(): void {
    this.stopped = true;
    if (this.timer !== null) this.clock.clearTimeout(this.timer);
    this.timer = null;
  }

  private arm(): void {
    this.deadline = this.clock.now() + this.periodMs;
    this.schedule(this.periodMs);
  }

  private schedule(ms: number): void {
    if (this.timer !== null) this.clock.clearTimeout(this.timer);
    this.timer = this.clock.setTimeout(() => {
      this.timer = null;
      // A timer may fire early; only the deadline decides.
      if (!this.check()) this.schedule(this.deadline - this.clock.now());
    }, Math.max(0, ms));
  }

  private expire(): void {
    this.stop();
    this.onExpire();
  }
}

/**
 * Watches the window for activity while the vault is open and calls `lock` once
 * it has been idle for `minutes` (0: never). Gives the function that stops it.
 */
export function watchIdle(minutes: number, lock: () => void, target: Window = window, doc: Document = document, clock: Clock = realClock): () => void {
  if (!(minutes > 0)) return () => {};
  const idle = new IdleLock(minutes * 60_000, lock, clock);
  const onActivity = () => idle.activity();
  const onVisibility = () => {
    // Hiding the window restarts the count; coming back checks the deadline.
    if (doc.visibilityState === "hidden") idle.activity();
    else idle.resumed();
  };
  const opts: AddEventListenerOptions = { passive: true };
  for (const name of ACTIVITY_EVENTS) target.addEventListener(name, onActivity, opts);
  doc.addEventListener("visibilitychange", onVisibility, opts);
  return () => {
    idle.stop();
    for (const name of ACTIVITY_EVENTS) target.removeEventListener(name, onActivity, opts);
    doc.removeEventListener("visibilitychange", onVisibility, opts);
  };
}
