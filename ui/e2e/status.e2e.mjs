// The page's first screen against the real native side (the loopback command
// server on a fresh, private data folder; see harness.mjs).
import { describe, it } from "node:test";
import assert from "node:assert/strict";
import { useLoopback } from "./harness.mjs";

const lark = useLoopback();

describe("the first screen", () => {
  it("is the setup screen for a fresh data folder, with no script or policy errors", async () => {
    const page = await lark.newPage();
    await page.goto(`${lark.base}/`);
    await page.getByRole("heading", { name: "Welcome to Larkspindle" }).waitFor();
    assert.equal(await page.getByRole("alert").count(), 0);
    assert.deepEqual(page.problems, [], "no script or content-policy errors");
    await page.close();
  });

  it("follows the native side once a vault exists and is open", async () => {
    assert.deepEqual(await lark.call("setup", { password: "correct horse battery" }), { status: 200, outcome: "ok", value: null });
    const page = await lark.newPage();
    await page.goto(`${lark.base}/`);
    await page.getByRole("heading", { name: "Dashboard" }).waitFor();
    await page.close();
  });

  it("shows why it couldn't start when the native side refuses the page", async () => {
    const page = await lark.newPage({ key: "not-the-key" });
    await page.goto(`${lark.base}/`);
    const alert = page.getByRole("alert");
    await alert.waitFor();
    assert.match(await alert.textContent(), /Larkspindle couldn't start/);
    assert.equal(await page.getByTestId("start-error").textContent(), "Forbidden.");
    await page.close();
  });
});
