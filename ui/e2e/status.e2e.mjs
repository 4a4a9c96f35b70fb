// The status screen against the real native side (the loopback command server on
// a fresh, private data folder; see harness.mjs).
import { join } from "node:path";
import { describe, it } from "node:test";
import assert from "node:assert/strict";
import { useLoopback } from "./harness.mjs";

const lark = useLoopback();

describe("the status screen", () => {
  it("shows what the native side says about a fresh data folder", async () => {
    const page = await lark.newPage();
    await page.goto(`${lark.base}/`);
    await page.getByTestId("status-initialized").waitFor();
    assert.equal(await page.getByTestId("status-initialized").textContent(), "No");
    assert.equal(await page.getByTestId("status-unlocked").textContent(), "No");
    assert.equal(await page.getByTestId("status-data-dir").textContent(), "Not chosen yet");
    assert.equal(await page.getByRole("alert").count(), 0);
    assert.deepEqual(page.problems, [], "no script or content-policy errors");
    await page.close();
  });

  it("follows the native side once a vault exists in the private data folder", async () => {
    assert.deepEqual(await lark.call("setup", { password: "correct horse battery" }), { status: 200, outcome: "ok", value: null });
    const page = await lark.newPage();
    await page.goto(`${lark.base}/`);
    await page.getByTestId("status-initialized").waitFor();
    assert.equal(await page.getByTestId("status-initialized").textContent(), "Yes");
    assert.equal(await page.getByTestId("status-unlocked").textContent(), "Yes");
    assert.equal(await page.getByTestId("status-data-dir").textContent(), join(lark.dataDir, "app.tamrick.desktop"));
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
