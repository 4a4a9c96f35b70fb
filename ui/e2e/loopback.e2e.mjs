// The loopback command server itself: who may call it, the form of its answers,
// that it never hands out its key, and that slow clients cannot hold its workers.
// Its requests must arrive within two seconds here, so the cut is quick to see.
import { connect } from "node:net";
import { describe, it } from "node:test";
import assert from "node:assert/strict";
import { useLoopback } from "./harness.mjs";

const REQUEST_TIMEOUT_S = 2;
const lark = useLoopback({ serverArgs: ["--request-timeout", String(REQUEST_TIMEOUT_S)], browser: false });

/**
 * Opens a connection that sends `head` and then one byte every 100 ms, for far
 * longer than the request time-out; resolves to what the server answered once
 * it closed the connection.
 */
function trickle(head) {
  return new Promise((resolve, reject) => {
    const { port } = new URL(lark.base);
    const socket = connect(Number(port), "127.0.0.1");
    let answer = "";
    let timer;
    // A server that never cuts the connection fails the row instead of hanging it.
    const guard = setTimeout(() => {
      clearInterval(timer);
      socket.destroy();
      reject(new Error("the server kept a trickled request open"));
    }, 20 * REQUEST_TIMEOUT_S * 1000);
    socket.on("connect", () => {
      socket.write(head);
      timer = setInterval(() => socket.write("a"), 100);
    });
    socket.on("data", (d) => (answer += d));
    socket.on("error", () => {});
    socket.on("close", () => {
      clearInterval(timer);
      clearTimeout(guard);
      resolve(answer);
    });
  });
}

describe("the loopback command server", () => {
  it("refuses calls without the key, with a wrong key, or from another origin", async () => {
    const noKey = await fetch(`${lark.base}/__invoke/app_status`, { method: "POST", body: "{}" });
    assert.equal(noKey.status, 403);
    assert.equal(await noKey.json(), "Forbidden.");
    assert.equal((await lark.call("app_status", {}, { "X-Lark-Key": "0".repeat(64) })).status, 403);
    assert.equal((await lark.call("app_status", {}, { Origin: "http://evil.example" })).status, 403);
  });

  it("answers in the window's form: values, argument errors, unknown names, error objects", async () => {
    assert.deepEqual(await lark.call("Lock"), { status: 200, outcome: "error", value: "Command Lock not found" });
    const badArg = await lark.call("get_document", { id: "7" });
    assert.equal(badArg.outcome, "error");
    assert.match(badArg.value, /^invalid args `id` for command `get_document`: /);
    assert.deepEqual(await lark.call("list_documents", { filter: {} }), {
      status: 200,
      outcome: "error",
      value: { kind: "locked", message: "The vault is locked." },
    });
    assert.deepEqual(await lark.call("plugin:app|name"), { status: 200, outcome: "ok", value: "Larkspindle" });
    assert.equal((await lark.call("plugin:dialog|open", {})).outcome, "error");
  });

  it("serves the page without its key: a plain GET carries nothing secret", async () => {
    assert.match(lark.key, /^[0-9a-f]{64}$/);
    for (const path of ["/", "/index.html"]) {
      const res = await fetch(`${lark.base}${path}`);
      assert.equal(res.status, 200, path);
      const text = await res.text();
      assert.match(text, /<div id="root">/, path);
      assert.ok(!text.includes(lark.key), `${path} must not carry the key`);
      assert.ok(!text.includes("__LARK__"), `${path} must not define the bootstrap`);
    }
  });

  it("cuts trickled requests at their deadline and then serves again", async () => {
    // More trickling connections than the server has workers.
    const slow = Array.from({ length: 10 }, (_, i) =>
      trickle(i % 2 ? "GET / HTTP/1.1\r\nHost: x\r\nX-Slow: " : "POST /__invoke/app_status HTTP/1.1\r\nContent-Length: 100000\r\n\r\n"),
    );
    const answers = await Promise.all(slow);
    for (const a of answers) assert.match(a, /^HTTP\/1\.1 408 /);
    const after = await lark.call("app_status", {});
    assert.equal(after.status, 200);
    assert.equal(after.outcome, "ok");
  });
});
