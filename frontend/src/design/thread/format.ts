// The agent's words as blocks of plain runs: paragraphs, lists, bold. The
// page draws them as text nodes only, so nothing the agent writes can
// become markup.

export interface Run {
  text: string;
  bold: boolean;
}

export type Block = { kind: "p"; lines: Run[][] } | { kind: "ul" | "ol"; items: Run[][] };

const ITEM = /^\s*(?:[-*•]|\d+[.)])(?:\s+|$)/;
const HEADING = /^\s*#{1,6} /;

// runs splits a line at double stars into bold and plain runs; back-quotes
// and single-star emphasis marks go.
export function runs(line: string): Run[] {
  const out: Run[] = [];
  const parts = line.split("**");
  // An unpaired last "**" stays plain text.
  const paired = parts.length % 2 === 1 ? parts.length : parts.length - 1;
  parts.forEach((part, i) => {
    let text = part.replace(/`/g, "").replace(/\*(\S(?:[^*]*\S)?)\*/g, "$1");
    if (i >= paired) text = "**" + text;
    if (!text) return;
    const bold = i % 2 === 1 && i < paired;
    const last = out[out.length - 1];
    if (last && last.bold === bold) last.text += text;
    else out.push({ text, bold });
  });
  return out;
}

export function formatText(text: string): Block[] {
  const blocks: Block[] = [];
  for (const para of text.replace(/\r\n?/g, "\n").split(/\n\s*\n/)) {
    const lines = para.split("\n").filter((l) => l.trim() !== "").map((l) => l.replace(HEADING, ""));
    if (!lines.length) continue;
    if (lines.every((l) => ITEM.test(l))) {
      const kind = /^\s*\d/.test(lines[0]) ? "ol" : "ul";
      blocks.push({ kind, items: lines.map((l) => runs(l.replace(ITEM, ""))) });
    } else {
      blocks.push({ kind: "p", lines: lines.map(runs) });
    }
  }
  return blocks;
}

// imageSource admits a picture only from the page's own kinds of address:
// data and blob pictures, project files, or the tool server (whose origins
// the live addresses name). A bare project path becomes its file address.
export function imageSource(src: string | undefined, toolOrigins: string[], fileAddress: (path: string) => string): string {
  if (!src) return "";
  if (/^data:image\//i.test(src) || src.startsWith("blob:")) return src;
  if (src.startsWith("/files/") && !src.startsWith("//")) return src;
  if (/^[a-z][a-z0-9+.-]*:/i.test(src) || src.startsWith("/") || src.startsWith("\\")) {
    try {
      return toolOrigins.includes(new URL(src).origin) ? src : "";
    } catch {
      return "";
    }
  }
  if (src.split(/[\\/]/).some((seg) => seg === ".." || seg === "")) return "";
  return fileAddress(src);
}
