// The engine reads the findings and text lines back within fixed bounds:
// at most so many of each, texts of at most so many characters, and so
// many characters of both as JSON. A page past them fails its render (a
// design that sets the globals itself), so the page keeps its own within
// them: a longer text is cut, and what does not fit is left out. The
// engine's read-back (src/render/engine.cpp) holds the same numbers.
import type { Issue, TextLine } from "./globals";

export const READ_BACK = { findings: 1000, lines: 2000, chars: 500, total: 1 << 20 } as const;

// cut shortens a text to the bound with "...", never inside a surrogate pair.
export function cut(s: string): string {
  if (s.length <= READ_BACK.chars) return s;
  let n = READ_BACK.chars - 3;
  const last = s.charCodeAt(n - 1);
  if (last >= 0xd800 && last <= 0xdbff) n--;
  return s.slice(0, n) + "...";
}

// withinReadBack keeps the findings, then the text lines, in order while
// they fit, each as it is when its texts are within the bound. The JSON
// measured here is never shorter than what the engine's read-back makes
// of the same item.
export function withinReadBack(checks: Issue[], lines: TextLine[]): { checks: Issue[]; lines: TextLine[] } {
  let used = 0;
  const fits = (item: Issue | TextLine) => {
    used += JSON.stringify(item).length + 1;
    return used <= READ_BACK.total;
  };
  const outChecks: Issue[] = [];
  for (const c of checks.slice(0, READ_BACK.findings)) {
    const item =
      cut(c.layer) === c.layer && cut(c.kind) === c.kind && cut(c.message) === c.message
        ? c
        : { layer: cut(c.layer), kind: cut(c.kind), message: cut(c.message) };
    if (!fits(item)) return { checks: outChecks, lines: [] };
    outChecks.push(item);
  }
  const outLines: TextLine[] = [];
  for (const l of lines.slice(0, READ_BACK.lines)) {
    const item = cut(l.layer) === l.layer && cut(l.text) === l.text ? l : { ...l, layer: cut(l.layer), text: cut(l.text) };
    if (!fits(item)) break;
    outLines.push(item);
  }
  return { checks: outChecks, lines: outLines };
}
