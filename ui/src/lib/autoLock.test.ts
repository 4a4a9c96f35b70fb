import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import { IdleLock, watchIdle } from "./autoLock";

const MIN = 60_000;

beforeEach(() => {
  vi.useFakeTimers();
  vi.setSystemTime(new Date("2025-06-01T12:00:00Z"));
});
afterEach(() => vi.useRealTimers());

describe("IdleLock", () => {
  it("locks once the period passes without activity, and only once", () => {
    const lock = vi.fn();
    new IdleLock(5 * MIN, lock);
    vi.advanceTimersByTime(5 * MIN - 1);
    expect(lock).not.toHaveBeenCalled();
    vi.advanceTimersByTime(1);
    expect(lock).toHaveBeenCalledTimes(1);
    vi.advanceTimersByTime(60 * MIN);
    expect(lock).toHaveBeenCalledTimes(1);
  });

  it("activity every few seconds keeps it open indefinitely", () => {
    const lock = vi.fn();
    const idle = new IdleLock(1 * MIN, lock);
    for (let i = 0; i < 500; i++) {
      vi.advanceTimersByTime(5_000);
      idle.activity();
    }
    expect(lock).not.toHaveBeenCalled();
    vi.advanceTimersByTime(MIN);
    expect(lock).toHaveBeenCalledTimes(1);
  });

  it("locks at once when it wakes past the deadline, before activity could re-arm it", () => {
    const lock = vi.fn();
    const idle = new IdleLock(10 * MIN, lock);
    // The machine slept: the clock jumped, no timer ran.
    vi.setSystemTime(Date.now() + 3 * 60 * MIN);
    idle.activity();
    expect(lock).toHaveBeenCalledTimes(1);
    idle.activity();
    vi.runAllTimers();
    expect(lock).toHaveBeenCalledTimes(1);
  });

  it("a timer that fires early does not lock; it waits for the deadline", () => {
    const lock = vi.fn();
    const idle = new IdleLock(2 * MIN, lock);
    vi.advanceTimersByTime(MIN);
    idle.resumed();
    expect(lock).not.toHaveBeenCalled();
    vi.advanceTimersByTime(MIN);
    expect(lock).toHaveBeenCalledTimes(1);
  });

  it("stop removes the pending timer", () => {
    const lock = vi.fn();
    const idle = new IdleLock(MIN, lock);
    idle.stop();
    vi.advanceTimersByTime(10 * MIN);
    idle.activity();
    expect(lock).not.toHaveBeenCalled();
  });
});

describe("watchIdle", () => {
  it("0 minutes never locks", () => {
    const lock = vi.fn();
    const stop = watchIdle(0, lock, new EventTarget() as unknown as Window, new EventTarget() as unknown as Document);
    vi.advanceTimersByTime(24 * 60 * MIN);
    expect(lock).not.toHaveBeenCalled();
    stop();
  });

  it("window events re-arm; the deadline is checked on focus and on coming back into view", () => {
    const win = new EventTarget() as unknown as Window;
    const doc = Object.assign(new EventTarget(), { visibilityState: "visible" }) as unknown as Document & { visibilityState: string };
    const lock = vi.fn();
    const stop = watchIdle(5, lock, win, doc);
    for (const name of ["mousemove", "mousedown", "keydown", "wheel", "touchstart"]) {
      vi.advanceTimersByTime(4 * MIN);
      win.dispatchEvent(new Event(name));
    }
    expect(lock).not.toHaveBeenCalled();
    // Hidden: the count restarts; throttled timers never fire; back in view past the deadline: locked.
    vi.advanceTimersByTime(4 * MIN);
    (doc as { visibilityState: string }).visibilityState = "hidden";
    doc.dispatchEvent(new Event("visibilitychange"));
    vi.setSystemTime(Date.now() + 6 * MIN);
    (doc as { visibilityState: string }).visibilityState = "visible";
    doc.dispatchEvent(new Event("visibilitychange"));
    expect(lock).toHaveBeenCalledTimes(1);
    stop();

    const lock2 = vi.fn();
    const stop2 = watchIdle(5, lock2, win, doc);
    vi.setSystemTime(Date.now() + 7 * MIN);
    win.dispatchEvent(new Event("focus"));
    expect(lock2).toHaveBeenCalledTimes(1);
    stop2();
  });

  it("stopping removes the listeners and the timer", () => {
    const win = new EventTarget() as unknown as Window;
    const doc = new EventTarget() as unknown as Document;
    const lock = vi.fn();
    const stop = watchIdle(1, lock, win, doc);
    stop();
    vi.setSystemTime(Date.now() + 10 * MIN);
    win.dispatchEvent(new Event("mousemove"));
    vi.runAllTimers();
    expect(lock).not.toHaveBeenCalled();
  });
});
