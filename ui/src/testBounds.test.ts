// The tests' waits end on the state they wait for; their bounds are set once
// (testSetup.ts for the page tests, e2e/waits.mjs for the page flows), so no
// test carries a bound of its own that a busy machine could reach.
import { readdirSync, readFileSync, statSync } from "node:fs";
import { join, relative } from "node:path";
import { getConfig } from "@testing-library/dom";
import { describe, expect, it } from "vitest";
import { WAIT_MS } from "./testBounds";

const UI = join(import.meta.dirname, "..");

function files(dir: string, keep: (name: string) => boolean): string[] {
  return readdirSync(dir).flatMap((name) => {
    const path = join(dir, name);
    return statSync(path).isDirectory() ? files(path, keep) : keep(name) ? [path] : [];
  });
}

/** Each `timeout` written as a number, with the file it is in. */
function ownBounds(paths: string[]): string[] {
  return paths.flatMap((path) =>
    [...readFileSync(path, "utf8").matchAll(/\btimeout\s*:\s*[\d_]+|\bset(?:Default)?(?:Navigation)?Timeout\(\s*[\d_]+|\bvi\.setConfig\(/gi)].map((m) => `${relative(UI, path)}: ${m[0]}`),
  );
}

describe("wait bounds", () => {
  it("Testing Library's waits take the shared bound", () => {
    expect(getConfig().asyncUtilTimeout).toBe(WAIT_MS);
  });

  it("no test or flow names a bound of its own", () => {
    const tests = files(join(UI, "src"), (n) => /\.test\.tsx?$/.test(n));
    const flows = files(join(UI, "e2e"), (n) => n.endsWith(".mjs"));
    expect(ownBounds([...tests, ...flows])).toEqual([]);
  });
});
