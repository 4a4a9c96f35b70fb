// The page's only network request: a newer signed pack of compensation rates
// from the maker's site, handed whole to the native side, which checks the
// signature and decides whether it replaces the rates in force. The page never
// reads the pack itself.
import type { Bridge, RatesPackOutcome } from "../bridge";

declare const __LARK_RATES_ORIGIN__: string | undefined;

/** The maker's site; a build setting (LARK_RATES_ORIGIN) may point it elsewhere, as the page tests do. */
export const RATES_ORIGIN: string =
  typeof __LARK_RATES_ORIGIN__ === "string" && __LARK_RATES_ORIGIN__ !== "" ? __LARK_RATES_ORIGIN__ : "https://updates.larkspindle.app";

export const RATES_PATH = "/tamrick/rates/va-compensation.json";

/** Base64 text to bytes; throws on anything that is not base64. */
export function decodeBase64(text: string): Uint8Array {
  const clean = text.trim();
  if (!/^[A-Za-z0-9+/]*={0,2}$/.test(clean) || clean.length % 4 !== 0) throw new Error("not base64");
  const raw = atob(clean);
  const out = new Uint8Array(raw.length);
  for (let i = 0; i < raw.length; i++) out[i] = raw.charCodeAt(i);
  return out;
}

/**
 * Fetches the rates document and its detached signature together (never from
 * the cache). When either is missing or anything about fetching or decoding
 * fails, answers null and changes nothing. Otherwise answers what
 * "apply_rates_pack" answered; its refusal is raised.
 */
export async function fetchRatesPack(api: Bridge, fetchFn: typeof fetch = fetch, origin: string = RATES_ORIGIN): Promise<RatesPackOutcome | null> {
  let json: Uint8Array;
  let sig: Uint8Array;
  try {
    const url = `${origin}${RATES_PATH}`;
    const [doc, signature] = await Promise.all([fetchFn(url, { cache: "no-store" }), fetchFn(`${url}.sig`, { cache: "no-store" })]);
    if (!doc.ok || !signature.ok) return null;
    json = new Uint8Array(await doc.arrayBuffer());
    sig = decodeBase64(await signature.text());
  } catch {
    return null;
  }
  return api.applyRatesPack(json, sig);
}
