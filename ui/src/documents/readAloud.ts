// Reading a document's text aloud with the web view's speech synthesis. Long
// texts are spoken in chunks (engines cut off or stall on very long utterances),
// each chunk starting when the previous one ends.

/** The longest chunk handed to the speech engine. */
export const SPEECH_CHUNK_CHARS = 1500;
/** A cut after a sentence is taken only when the chunk is at least this long. */
const MIN_SENTENCE_CUT = 500;
const SPEECH_RATE = 0.95;

/**
 * Cuts text (white space collapsed, trimmed) into chunks of at most 1500
 * characters: after the last ". " that starts at or before 1500 when it starts
 * at 500 or later, else at the last blank at or before 1500, else at 1500. The
 * full stop stays in its chunk and the blank at the head of the rest; a blank
 * at the very head is never a cut, so a long run without blanks cannot stall
 * the loop.
 */
export function splitForSpeech(text: string): string[] {
  let rest = text.replace(/\s+/g, " ").trim();
  const chunks: string[] = [];
  while (rest.length > SPEECH_CHUNK_CHARS) {
    let cut: number;
    const stop = rest.lastIndexOf(". ", SPEECH_CHUNK_CHARS);
    if (stop >= MIN_SENTENCE_CUT) {
      cut = stop + 1;
    } else {
      const blank = rest.lastIndexOf(" ", SPEECH_CHUNK_CHARS);
      cut = blank > 0 ? blank : SPEECH_CHUNK_CHARS;
    }
    chunks.push(rest.slice(0, cut));
    rest = rest.slice(cut);
  }
  if (rest.length > 0) chunks.push(rest);
  return chunks;
}

function synth(): SpeechSynthesis | null {
  return typeof window !== "undefined" && "speechSynthesis" in window && typeof SpeechSynthesisUtterance !== "undefined"
    ? window.speechSynthesis
    : null;
}

/** True where the web view offers speech synthesis. */
export function canSpeak(): boolean {
  return synth() !== null;
}

let generation = 0;

/**
 * Speaks `text` chunk by chunk; `onEnd` runs once, after the last chunk or an
 * error. A newer call, or `stopSpeaking`, ends an older run without its
 * callback.
 */
export function speakInChunks(text: string, onEnd: () => void): void {
  const speech = synth();
  if (!speech) {
    onEnd();
    return;
  }
  const mine = ++generation;
  speech.cancel();
  const chunks = splitForSpeech(text);
  let ended = false;
  const finish = () => {
    if (ended || mine !== generation) return;
    ended = true;
    onEnd();
  };
  const speakFrom = (i: number) => {
    if (mine !== generation) return;
    if (i >= chunks.length) return finish();
    const u = new SpeechSynthesisUtterance(chunks[i]);
    u.rate = SPEECH_RATE;
    u.onend = () => speakFrom(i + 1);
    u.onerror = finish;
    speech.speak(u);
  };
  speakFrom(0);
}

/** Stops any speech under way; its run ends without its callback. */
export function stopSpeaking(): void {
  generation += 1;
  synth()?.cancel();
}
