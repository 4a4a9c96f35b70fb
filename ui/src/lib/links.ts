// Addresses the page opens in the default browser or mail program. The page
// itself never loads anything from them.
import type { Bridge } from "../bridge";

export const SUPPORT_EMAIL = "help@larkspindle.app";
export const PRIVACY_URL = "https://larkspindle.app/privacy";
export const TERMS_URL = "https://larkspindle.app/terms";
export const VA_CLAIM_STATUS_URL = "https://www.va.gov/claim-or-appeal-status/";

/** Opens a link in the default application; a failure is ignored. */
export function openLink(api: Bridge, url: string): void {
  api.desktop.openUrl(url).catch(() => {});
}
