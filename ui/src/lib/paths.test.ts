import { describe, expect, it } from "vitest";
import { displayPath } from "./paths";

describe("displayPath", () => {
  it.each([
    ["/home/v/Scans/DD214.pdf", "/home/v/Scans/DD214.pdf"],
    ["/home/v/100% done.pdf", "/home/v/100% done.pdf"],
    ["file:///scans/caf%E9.pdf", "/scans/caf\uFFFD.pdf"],
    ["file:///scans/%C3%A9t%C3%A9%20%E9.pdf", "/scans/\u00e9t\u00e9 \uFFFD.pdf"],
    // Names the page joined onto a chosen folder stay as they were typed.
    ["file:///home/caf%E9/Larkspindle Export 2026-12-15", "/home/caf\uFFFD/Larkspindle Export 2026-12-15"],
    ["file:///tmp/50%/x%4", "/tmp/50%/x%4"],
  ])("%s", (path, shown) => expect(displayPath(path)).toBe(shown));
});
