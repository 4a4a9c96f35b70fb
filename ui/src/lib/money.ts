// Money arrives from the native side in whole cents; the page only formats it.

const USD = new Intl.NumberFormat("en-US", { style: "currency", currency: "USD" });

/** Whole cents as US dollars: 123456 → "$1,234.56". */
export function formatUsdCents(cents: number): string {
  return USD.format(cents / 100);
}
