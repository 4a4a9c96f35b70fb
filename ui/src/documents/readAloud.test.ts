import { afterEach, describe, expect, it, vi } from "vitest";
import { speakInChunks, splitForSpeech, stopSpeaking } from "./readAloud";

const words = (n: number, word = "word") => Array.from({ length: n }, () => word).join(" ");

describe("splitForSpeech", () => {
  it.each([
    // [label, text, chunk lengths]
    ["a short text is one chunk", "Hello   there.\n\nSecond line.", [25]],
    ["4000 characters without a full stop: three chunks cut at blanks", words(800, "abcd").slice(0, 3999), [1499, 1500, 1000]],
    ["a sentence end after 500 is preferred", `${"a".repeat(900)}. ${words(300, "bb")}`, [901, 900]],
    ["a sentence end before 500 is not", `${"a".repeat(100)}. ${words(600, "bb")}`, [1499, 402]],
  ])("%s", (_label, text, lengths) => {
    const chunks = splitForSpeech(text);
    expect(chunks.map((c) => c.length)).toEqual(lengths);
    expect(chunks.join("")).toBe(text.replace(/\s+/g, " ").trim());
  });

  it("cuts a long run without blanks at 1500, also after a cut at a blank", () => {
    // The second chunk starts with the blank left at the head of the rest and
    // has no other blank: a cut there would be empty and the loop would never end.
    const text = `${"a".repeat(1000)} ${"b".repeat(4000)}`;
    const chunks = splitForSpeech(text);
    expect(chunks.map((c) => c.length)).toEqual([1000, 1500, 1500, 1001]);
    expect(chunks.every((c) => c.length > 0)).toBe(true);
    expect(splitForSpeech("x".repeat(3001)).map((c) => c.length)).toEqual([1500, 1500, 1]);
  });
});

describe("speakInChunks", () => {
  afterEach(() => vi.unstubAllGlobals());

  function fakeSpeech() {
    const spoken: { text: string; rate: number; onend?: () => void; onerror?: () => void }[] = [];
    class Utterance {
      rate = 1;
      onend?: () => void;
      onerror?: () => void;
      constructor(public text: string) {}
    }
    const synth = { cancel: vi.fn(), speak: (u: Utterance) => spoken.push(u) };
    vi.stubGlobal("SpeechSynthesisUtterance", Utterance);
    vi.stubGlobal("window", { speechSynthesis: synth });
    return { spoken, synth };
  }

  it("speaks the chunks in turn and ends once", () => {
    const { spoken } = fakeSpeech();
    const done = vi.fn();
    speakInChunks(`${"a".repeat(1600)}`, done);
    expect(spoken.map((u) => [u.text.length, u.rate])).toEqual([[1500, 0.95]]);
    spoken[0].onend!();
    expect(spoken).toHaveLength(2);
    spoken[1].onend!();
    spoken[1].onerror?.();
    expect(done).toHaveBeenCalledTimes(1);
  });

  it("a stop or a newer call ends an older run silently", () => {
    const { spoken, synth } = fakeSpeech();
    const first = vi.fn();
    speakInChunks("x".repeat(3000), first);
    stopSpeaking();
    spoken[0].onend!();
    expect(spoken).toHaveLength(1);
    const second = vi.fn();
    speakInChunks("short", second);
    spoken[1].onend!();
    expect(first).not.toHaveBeenCalled();
    expect(second).toHaveBeenCalledTimes(1);
    expect(synth.cancel).toHaveBeenCalled();
  });

  it("without speech synthesis only runs the callback", () => {
    vi.stubGlobal("window", {});
    const done = vi.fn();
    speakInChunks("hello", done);
    expect(done).toHaveBeenCalledTimes(1);
  });
});
