// Runs before every page test file. A test waits for the state it needs (an
// element, a reply, a stored value); the bounds here only end a hang. They sit
// far above what a machine with every core busy takes for one state, so no test
// passes or fails on the machine's load. Tests name no bound of their own.
import { configure } from "@testing-library/dom";
import { vi } from "vitest";
import { WAIT_MS } from "./testBounds";

// findBy* and waitFor from Testing Library (1 s by default).
configure({ asyncUtilTimeout: WAIT_MS });

// vi.waitFor and vi.waitUntil (1 s by default, with no setting of their own).
type WaitOptions = number | { timeout?: number; interval?: number } | undefined;
const withBound = (options: WaitOptions) => (typeof options === "number" ? options : { timeout: WAIT_MS, ...options });
const { waitFor, waitUntil } = vi;
vi.waitFor = ((callback: Parameters<typeof waitFor>[0], options?: WaitOptions) => waitFor(callback, withBound(options))) as typeof waitFor;
vi.waitUntil = ((callback: Parameters<typeof waitUntil>[0], options?: WaitOptions) => waitUntil(callback, withBound(options))) as typeof waitUntil;
