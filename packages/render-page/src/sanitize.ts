// Cleans the HTML of a hand-edited text: text is escaped, a few inline
// elements stay with nothing but their style, block elements become line
// breaks, everything else is replaced by its content.

export const KEEP = new Set(["SPAN", "B", "STRONG", "I", "EM", "U", "BR", "SUP", "SUB", "SMALL", "MARK"]);

const escText = (s: string) => s.replace(/&/g, "&amp;").replace(/</g, "&lt;").replace(/>/g, "&gt;");
const escAttr = (s: string) => escText(s).replace(/"/g, "&quot;");

function walk(node: Node, out: string[]): void {
  for (const child of Array.from(node.childNodes)) {
    if (child.nodeType === 3) {
      out.push(escText(child.nodeValue ?? ""));
      continue;
    }
    if (child.nodeType !== 1) continue;
    const el = child as Element;
    const tag = el.tagName.toUpperCase();
    if (tag === "BR") {
      out.push("<br>");
    } else if (KEEP.has(tag)) {
      const style = el.getAttribute("style");
      const t = tag.toLowerCase();
      out.push(style ? `<${t} style="${escAttr(style)}">` : `<${t}>`);
      walk(el, out);
      out.push(`</${t}>`);
    } else if (tag === "DIV" || tag === "P") {
      out.push("<br>");
      walk(el, out);
    } else {
      // A template's content is inert: nested content of unknown elements
      // is still walked as plain text and inline elements.
      walk(tag === "TEMPLATE" ? (el as HTMLTemplateElement).content : el, out);
    }
  }
}

export function sanitize(html: string, doc: Document = document): string {
  const tpl = doc.createElement("template");
  tpl.innerHTML = html;
  const out: string[] = [];
  walk(tpl.content, out);
  let s = out.join("");
  if (s.startsWith("<br>")) s = s.slice(4);
  return s;
}
