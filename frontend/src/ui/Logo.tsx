import { Mark, WordMark } from "./Mark";

// The logo at the left of a page's title bar.
export function Logo() {
  return (
    <span className="logo">
      <Mark size={22} />
      <WordMark />
    </span>
  );
}
