/** Length in Unicode code points: a character outside the basic plane counts once. */
export function codePoints(text: string): number {
  let n = 0;
  for (const _ of text) n++;
  return n;
}

// Making a number format costs far more than using one; a history page
// formats a number per row.
const numberFormats = new Map<string, Intl.NumberFormat>();

/** A number with exactly the given fraction digits in the language's format. */
export function formatNumber(value: number, lang: string, digits: number): string {
  const key = `${lang}|${digits}`;
  let format = numberFormats.get(key);
  if (!format) {
    format = new Intl.NumberFormat(lang, { minimumFractionDigits: digits, maximumFractionDigits: digits, useGrouping: true });
    numberFormats.set(key, format);
  }
  return format.format(value);
}

/** Whole megabytes of 1,000,000 bytes, with digit grouping. */
export function formatMegabytes(bytes: number, lang: string): string {
  return formatNumber(Math.round(bytes / 1_000_000), lang, 0);
}
