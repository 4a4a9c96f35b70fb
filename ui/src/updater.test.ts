import { describe, expect, it } from "vitest";
import { createUpdater, downloadPercent, type DownloadEvent, type Update } from "./updater";

function harness(answers: Record<string, (args: Record<string, unknown>, emit: (p: unknown) => void) => unknown>) {
  const handlers = new Map<string, Set<(p: unknown) => void>>();
  const calls: [string, Record<string, unknown>][] = [];
  const emit = (name: string) => (p: unknown) => handlers.get(name)?.forEach((h) => h(p));
  const updater = createUpdater(
    async (cmd, raw) => {
      const args = raw as Record<string, unknown>;
      calls.push([cmd, args]);
      const answer = answers[cmd];
      if (!answer) throw `Command ${cmd} not allowed`;
      return answer(args, emit("updater://progress"));
    },
    async (name, handler) => {
      if (!handlers.has(name)) handlers.set(name, new Set());
      handlers.get(name)!.add(handler);
      return () => handlers.get(name)!.delete(handler);
    },
  );
  return { updater, calls, handlers };
}

const update: Update = { rid: 3, currentVersion: "0.90.13", version: "0.91.0", date: null, body: null };

describe("updater", () => {
  it("checks and answers the release or null", async () => {
    const { updater, calls } = harness({ "plugin:updater|check": () => update });
    await expect(updater.check()).resolves.toEqual(update);
    expect(calls).toEqual([["plugin:updater|check", {}]]);
    const none = harness({ "plugin:updater|check": () => null });
    await expect(none.updater.check()).resolves.toBeNull();
  });

  it("passes on the progress of its own release only and stops listening", async () => {
    const { updater, calls, handlers } = harness({
      "plugin:updater|download_and_install": (_args, emit) => {
        emit({ rid: 3, event: "Started", data: { contentLength: 10 } });
        emit({ rid: 9, event: "Progress", data: { chunkLength: 99 } });
        emit({ rid: 3, event: "Progress", data: { chunkLength: 10 } });
        emit({ rid: 3, event: "Finished", data: {} });
        return null;
      },
    });
    const seen: DownloadEvent[] = [];
    await updater.downloadAndInstall(update, (e) => seen.push(e));
    expect(calls).toEqual([["plugin:updater|download_and_install", { rid: 3 }]]);
    expect(seen).toEqual([
      { event: "Started", data: { contentLength: 10 } },
      { event: "Progress", data: { chunkLength: 10 } },
      { event: "Finished", data: {} },
    ]);
    expect(handlers.get("updater://progress")!.size).toBe(0);
  });

  it("reports a refusal as an internal error with the native text", async () => {
    const { updater, handlers } = harness({
      "plugin:updater|download_and_install": () => {
        throw "The update's signature does not match the downloaded file.";
      },
    });
    await expect(updater.downloadAndInstall(update, () => {})).rejects.toEqual({
      kind: "internal",
      message: "The update's signature does not match the downloaded file.",
    });
    expect(handlers.get("updater://progress")!.size).toBe(0);
  });

  it("computes the percent only while the length is known", () => {
    expect(downloadPercent(5, 10)).toBe(50);
    expect(downloadPercent(1, 3)).toBe(33);
    expect(downloadPercent(5, null)).toBeNull();
    expect(downloadPercent(5, 0)).toBeNull();
    expect(downloadPercent(20, 10)).toBe(100);
  });
});
