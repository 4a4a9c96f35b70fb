// Addresses the page opens in the default browser or mail program. The page
// itself never loads anything from them.
import type { Bridge } from "../bridge";

export const SUPPORT_EMAIL = "help@larkspindle.app";
export const PRIVACY_URL = "https://larkspindle.app/privacy";
export const TERMS_URL = "https://larkspindle.app/terms";
export const VA_CLAIM_STATUS_URL = "https://www.va.gov/claim-or-appeal-status/";
export const VA_MEDICAL_RECORDS_URL = "https://www.va.gov/health-care/get-medical-records/";
export const VA_LETTERS_URL = "https://www.va.gov/records/download-va-letters/";
export const ARCHIVES_SERVICE_RECORDS_URL = "https://www.archives.gov/veterans/military-service-records";
export const MILCONNECT_URL = "https://milconnect.dmdc.osd.mil/";

/** Opens a link in the default application; a failure is ignored. */
export function openLink(api: Bridge, url: string): void {
  api.desktop.openUrl(url).catch(() => {});
}
