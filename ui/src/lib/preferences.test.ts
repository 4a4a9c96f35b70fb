// @vitest-environment jsdom
import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import { applyTextSize, applyTheme, nearestTextSize, readDockBadge, readTheme, readZoom, setTheme, titleBarInset } from "./preferences";

let dark = false;
beforeEach(() => {
  localStorage.clear();
  dark = false;
  window.matchMedia = ((q: string) => ({ matches: q.includes("dark") && dark, addEventListener() {}, removeEventListener() {} })) as unknown as typeof window.matchMedia;
});
afterEach(() => {
  delete window.__LARK__;
  document.documentElement.className = "";
});

describe("stored preferences", () => {
  it.each([
    [null, 100],
    ["95", 100],
    ["abc", 100],
    ["110", 110],
    ["175", 175],
    ["80", 80],
    ["200", 200],
    ["250", 100],
    [" 90", 100],
  ])("zoom %j reads as %i", (stored, percent) => {
    if (stored !== null) localStorage.setItem("tamrick.zoom", stored);
    expect(readZoom()).toBe(percent);
  });

  it.each([
    [100, "Normal"],
    [110, "Normal"],
    [175, "Extra large"],
    [80, "Compact"],
    [112.5, "Normal"],
    [200, "Huge"],
  ])("the preset nearest %i is %s (the earlier one on a tie)", (percent, label) => {
    expect(nearestTextSize(percent).label).toBe(label);
  });

  it.each([
    [null, "system"],
    ["dark", "dark"],
    ["light", "light"],
    ["Dark", "system"],
  ])("theme %j reads as %s", (stored, theme) => {
    if (stored !== null) localStorage.setItem("tamrick.theme", stored);
    expect(readTheme()).toBe(theme);
  });

  it("only '1' turns the launcher badge on", () => {
    expect(readDockBadge()).toBe(false);
    localStorage.setItem("tamrick.dockBadge", "true");
    expect(readDockBadge()).toBe(false);
    localStorage.setItem("tamrick.dockBadge", "1");
    expect(readDockBadge()).toBe(true);
  });
});

describe("applying them", () => {
  it.each([
    ["dark", false, true],
    ["light", true, false],
    ["system", true, true],
    ["system", false, false],
  ])("theme %s with the system dark=%s puts the dark class: %s", (theme, systemDark, expected) => {
    dark = systemDark;
    setTheme(theme as "dark" | "light" | "system");
    expect(document.documentElement.classList.contains("dark")).toBe(expected);
    expect(localStorage.getItem("tamrick.theme")).toBe(theme);
  });

  it("re-applies from storage", () => {
    localStorage.setItem("tamrick.theme", "dark");
    applyTheme();
    expect(document.documentElement.classList.contains("dark")).toBe(true);
  });

  it.each([
    [80, 98],
    [100, 78],
    [125, 62],
    [200, 39],
    [400, 24],
  ])("title-bar inset at %i percent is %i px", (percent, px) => expect(titleBarInset(percent)).toBe(px));

  it("stores the percent, sets the inset where the title bar overlays the page, and zooms", async () => {
    window.__LARK__ = { base: "", key: "", capabilities: { titleBarInset: true } };
    const zoom = vi.fn().mockResolvedValue(null);
    await applyTextSize(125, zoom);
    expect(localStorage.getItem("tamrick.zoom")).toBe("125");
    expect(document.documentElement.style.getPropertyValue("--lk-titlebar-inset")).toBe("62px");
    expect(zoom).toHaveBeenCalledWith(1.25);
  });

  it("skips the zoom call at 100 at start only; a failing zoom keeps the stored percent", async () => {
    const zoom = vi.fn().mockRejectedValue("Command plugin:webview|set_webview_zoom not allowed");
    await applyTextSize(100, zoom, { atStart: true });
    expect(zoom).not.toHaveBeenCalled();
    expect(localStorage.getItem("tamrick.zoom")).toBeNull(); // an erased storage stays empty
    expect(document.documentElement.style.getPropertyValue("--lk-titlebar-inset")).toBe("0px");
    await expect(applyTextSize(150, zoom)).rejects.toBeDefined();
    expect(localStorage.getItem("tamrick.zoom")).toBe("150");
  });
});
