// Times as the pages show them.

const MINUTE = 60_000;
const HOUR = 60 * MINUTE;
const DAY = 24 * HOUR;

// timeOf reads an ISO time; NaN when it cannot be read.
export function timeOf(iso: unknown): number {
  return typeof iso === "string" && iso.trim() ? Date.parse(iso) : NaN;
}

// relativeTime says how long ago an ISO time was: "just now", "5 min ago",
// "1 hour ago", "yesterday", "3 days ago", then the date in British English
// ("3 Mar", with the year only when it is not this year). A time that cannot
// be read gives "".
export function relativeTime(iso: string, now: number = Date.now()): string {
  const t = timeOf(iso);
  if (!Number.isFinite(t)) return "";
  const ago = now - t;
  if (ago < MINUTE) return "just now";
  if (ago < HOUR) return `${Math.floor(ago / MINUTE)} min ago`;
  if (ago < DAY) {
    const n = Math.floor(ago / HOUR);
    return n === 1 ? "1 hour ago" : `${n} hours ago`;
  }
  if (ago < 2 * DAY) return "yesterday";
  if (ago < 7 * DAY) return `${Math.floor(ago / DAY)} days ago`;
  const date = new Date(t);
  const thisYear = date.getFullYear() === new Date(now).getFullYear();
  return new Intl.DateTimeFormat("en-GB", { day: "numeric", month: "short", ...(thisYear ? {} : { year: "numeric" }) }).format(date);
}
