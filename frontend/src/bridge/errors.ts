// Pages show an operation's error text as it stands; a failure without a
// text gets the page's fallback sentence.

export const SOMETHING_WRONG = "Something went wrong. Try again.";

export function errorText(e: unknown, fallback: string = SOMETHING_WRONG): string {
  if (e instanceof Error) return e.message.trim() ? e.message : fallback;
  if (typeof e === "string" && e.trim()) return e;
  return fallback;
}
