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

  describe("passwords", () => {
    const fromBase64 = (text: string) => Uint8Array.from(atob(text), (c) => c.charCodeAt(0));
    const toBase64 = (bytes: ArrayBuffer) => btoa(String.fromCharCode(...new Uint8Array(bytes)));

    it("are sealed with the window's one-use key, each with its own nonce", async () => {
      const { invoke } = await import("./transport");
      const subtle = globalThis.crypto.subtle;
      const window = await subtle.generateKey({ name: "ECDH", namedCurve: "P-256" }, true, ["deriveBits"]);
      const point = toBase64(await subtle.exportKey("raw", window.publicKey));
      fetchMock.mockResolvedValueOnce(reply(JSON.stringify({ id: 7, key: point }), { outcome: "ok" }));
      fetchMock.mockResolvedValueOnce(reply('"archive"', { outcome: "ok" }));
      await expect(invoke("change_master_password", { currentPassword: "old words", newPassword: "new wörds" })).resolves.toBe("archive");
      const [keyUrl] = fetchMock.mock.calls[0] as FetchArgs;
      expect(keyUrl).toBe("http://127.0.0.1:4000/__invoke/plugin%3Asecrets%7Cseal_key");
      const [, init] = fetchMock.mock.calls[1] as FetchArgs;
      expect(init.body).not.toContain("words");
      const sent = JSON.parse(init.body as string) as Record<string, { id: number; key: string; iv: string; sealed: string }>;
      expect(sent.currentPassword.iv).not.toBe(sent.newPassword.iv);
      // Opened as the window opens them.
      const open = async (arg: { id: number; key: string; iv: string; sealed: string }) => {
        expect(arg.id).toBe(7);
        const page = await subtle.importKey("raw", fromBase64(arg.key), { name: "ECDH", namedCurve: "P-256" }, false, []);
        const shared = await subtle.deriveBits({ name: "ECDH", public: page }, window.privateKey, 256);
        const aes = await subtle.importKey("raw", await subtle.digest("SHA-256", shared), "AES-GCM", false, ["decrypt"]);
        return new TextDecoder().decode(await subtle.decrypt({ name: "AES-GCM", iv: fromBase64(arg.iv) }, aes, fromBase64(arg.sealed)));
      };
      expect(await open(sent.currentPassword)).toBe("old words");
      expect(await open(sent.newPassword)).toBe("new wörds");
    });

    it("go as they are where no key is given (the test server)", async () => {
      const { invoke } = await import("./transport");
      fetchMock.mockResolvedValueOnce(reply('"plugin:secrets|seal_key is not available in the test server"', { outcome: "error" }));
      fetchMock.mockResolvedValueOnce(reply("null", { outcome: "ok" }));
      await invoke("unlock", { password: "open sesame" });
      expect((fetchMock.mock.calls[1] as FetchArgs)[1].body).toBe('{"password":"open sesame"}');
    });

    it("are the only arguments sealed, and only in their commands", async () => {
      const { invoke } = await import("./transport");
      fetchMock.mockImplementation(() => Promise.resolve(reply("null", { outcome: "ok" })));
      await invoke("set_remember_signin", { enabled: false });
      await invoke("add_note", { password: "just a note" });
      expect(fetchMock.mock.calls.map((c) => (c as FetchArgs)[1].body)).toEqual(['{"enabled":false}', '{"password":"just a note"}']);
    });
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
