// The page tests' bounds on waiting, in one place (see testSetup.ts): each only
// ends a hang, so each is far above what a machine with every core busy takes.

/** Longest wait for one state (an element, a reply, a stored value). */
export const WAIT_MS = 60_000;
