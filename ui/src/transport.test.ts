import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";

type FetchArgs = [string, RequestInit];

function reply(body: BodyInit | null, init: { status?: number; outcome?: string; type?: string } = {}) {
  const headers = new Headers();
  if (init.outcome) headers.set("X-Lark-Outcome", init.outcome);
  headers.set("Content-Type", init.type ?? "application/json");
  return new Response(body, { status: init.status ?? 200, headers });
}

describe("transport", () => {
  let fetchMock: ReturnType<typeof vi.fn>;

  beforeEach(() => {
    vi.resetModules();
    vi.stubGlobal("window", { __LARK__: { base: "http://127.0.0.1:4000", key: "k3y", capabilities: { preview: true } } });
    fetchMock = vi.fn();
    vi.stubGlobal("fetch", fetchMock);
  });
  afterEach(() => vi.unstubAllGlobals());

  it("posts the arguments with the key to the encoded command path", async () => {
    const { invoke } = await import("./transport");
    fetchMock.mockResolvedValue(reply('{"initialized":false,"unlocked":false,"dataDir":null}', { outcome: "ok" }));
    await expect(invoke("plugin:app|name", { a: 1 })).resolves.toEqual({ initialized: false, unlocked: false, dataDir: null });
    const [url, init] = fetchMock.mock.calls[0] as FetchArgs;
    expect(url).toBe("http://127.0.0.1:4000/__invoke/plugin%3Aapp%7Cname");
    expect(init.method).toBe("POST");
    expect(new Headers(init.headers).get("X-Lark-Key")).toBe("k3y");
    expect(new Headers(init.headers).get("Content-Type")).toBe("application/json");
    expect(init.body).toBe('{"a":1}');
  });

  const outcomes: [string, Response, "resolves" | "rejects", unknown][] = [
    ["a null value", reply("null", { outcome: "ok" }), "resolves", null],
    ["an error object", reply('{"kind":"locked","message":"The vault is locked."}', { outcome: "error" }), "rejects", { kind: "locked", message: "The vault is locked." }],
    ["an argument error text", reply('"invalid args `id` for command `get_document`: x"', { outcome: "error" }), "rejects", "invalid args `id` for command `get_document`: x"],
    ["a refused key", reply('"Forbidden."', { status: 403 }), "rejects", "Forbidden."],
    ["a server failure without a body", reply(null, { status: 500 }), "rejects", "HTTP 500"],
    ["a reply without an outcome", reply("1"), "rejects", "Unexpected reply to some_cmd."],
  ];
  it.each(outcomes)("settles %s", async (_label, response, how, expected) => {
    const { invoke } = await import("./transport");
    fetchMock.mockResolvedValue(response);
    if (how === "resolves") await expect(invoke("some_cmd")).resolves.toEqual(expected);
    else await expect(invoke("some_cmd")).rejects.toEqual(expected);
  });

  it("sends raw bytes as the body of the call", async () => {
    const { invoke } = await import("./transport");
    fetchMock.mockResolvedValue(reply('"page text"', { outcome: "ok" }));
    await expect(invoke("ocr_page", new Uint8Array([137, 80, 78, 71]))).resolves.toBe("page text");
    const [, init] = fetchMock.mock.calls[0] as FetchArgs;
    expect(new Headers(init.headers).get("Content-Type")).toBe("application/octet-stream");
    expect([...(init.body as Uint8Array)]).toEqual([137, 80, 78, 71]);
  });

  it("hands raw bytes over as a Uint8Array", async () => {
    const { invoke } = await import("./transport");
    fetchMock.mockResolvedValue(reply(new Uint8Array([1, 2, 250]), { outcome: "ok", type: "application/octet-stream" }));
    const value = await invoke("read_document_blob", { id: 1 });
    expect(value).toBeInstanceOf(Uint8Array);
    expect([...(value as Uint8Array)]).toEqual([1, 2, 250]);
  });

  it("rejects with a text when the page runs without its native side", async () => {
    vi.stubGlobal("window", {});
    const { invoke, NO_BRIDGE_MESSAGE } = await import("./transport");
    await expect(invoke("app_status")).rejects.toBe(NO_BRIDGE_MESSAGE);
    expect(fetchMock).not.toHaveBeenCalled();
  });

  it("fills capabilities the window left out with off", async () => {
    const { capabilities } = await import("./transport");
    expect(capabilities()).toMatchObject({ preview: true, share: false, biometrics: null, titleBarInset: false, platform: "linux" });
  });

  it("delivers events to listeners until they stop listening", async () => {
    const { listen } = await import("./transport");
    const w = window as unknown as { __larkEvent: (n: string, p: unknown) => void };
    const seen: unknown[] = [];
    const stop = await listen("sync-phone", (p) => seen.push(p));
    await listen("menu://lock", () => seen.push("lock"));
    w.__larkEvent("sync-phone", '{"stage":"sas","sas":"123456"}');
    w.__larkEvent("sync-phone", { stage: "error", message: "recv: closed" });
    w.__larkEvent("open://files", null);
    stop();
    w.__larkEvent("sync-phone", { stage: "sas", sas: "000000" });
    expect(seen).toEqual([{ stage: "sas", sas: "123456" }, { stage: "error", message: "recv: closed" }]);
  });
});
