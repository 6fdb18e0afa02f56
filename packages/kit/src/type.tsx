// Type: headlines with accented words, supporting lines, numbers, lists.
import { Fragment, type CSSProperties, type ReactNode } from "react";

import { contrast, on } from "./color";
import { accentOn, head as themeHead, MONO, text as themeText, type T } from "./theme";
import { accentRuns, arr, box, col, noWidow, num, str, themeProp, type Props } from "./util";

// Marked renders a text with its *accent* words in the accent colour.
export function Marked({ s, accent }: { s: string; accent: string }) {
  return (
    <>
      {accentRuns(s).map((r, i) =>
        r.accent ? (
          <span key={i} data-accent="" style={{ color: accent }}>
            {r.text}
          </span>
        ) : (
          <Fragment key={i}>{r.text}</Fragment>
        ),
      )}
    </>
  );
}

// A text layer's own "font" replaces the theme's family, and its "bg" fills
// its box, so the design tab's Font and Background reach every text kind.
const quoted = (f: string) => (/^[\w-]+$/.test(f) ? f : `"${f.replace(/["\\]/g, "")}"`);
const withFont = (p: Props, stack: string): string => (typeof p.font === "string" && p.font.trim() ? `${quoted(p.font.trim())}, ${stack}` : stack);
const head = (t: T, p: Props = {}): string => withFont(p, themeHead(t));
const text = (t: T, p: Props = {}): string => withFont(p, themeText(t));

const block = (p: Props, st: CSSProperties): CSSProperties => ({
  margin: 0,
  width: p.w !== undefined ? num(p.w, 0) : undefined,
  textAlign: (str(p.align, "left") as CSSProperties["textAlign"]) || "left",
  background: typeof p.bg === "string" && p.bg ? p.bg : undefined,
  ...st,
});

export function Headline(p: Props) {
  const t = themeProp(p);
  const size = num(p.size, 120);
  const accent = col(p.accent, t, accentOn(t));
  return (
    <div
      data-kit="Headline"
      style={block(p, {
        fontFamily: head(t, p),
        fontSize: size,
        fontWeight: num(p.weight, 800),
        lineHeight: num(p.leading, 0.95),
        letterSpacing: `${num(p.tracking, -0.02)}em`,
        color: col(p.color, t, t.fg),
        textTransform: p.upper ? "uppercase" : undefined,
      })}
    >
      <Marked s={noWidow(str(p.text))} accent={accent} />
    </div>
  );
}

export function Sub(p: Props) {
  const t = themeProp(p);
  return (
    <div
      data-kit="Sub"
      style={block(p, {
        fontFamily: text(t, p),
        fontSize: num(p.size, 40),
        fontWeight: num(p.weight, 500),
        lineHeight: num(p.leading, 1.2),
        color: col(p.color, t, t.sub),
      })}
    >
      <Marked s={str(p.text)} accent={col(p.accent, t, accentOn(t))} />
    </div>
  );
}

export function Eyebrow(p: Props) {
  const t = themeProp(p);
  return (
    <div
      data-kit="Eyebrow"
      style={block(p, {
        fontFamily: text(t, p),
        fontSize: num(p.size, 28),
        fontWeight: num(p.weight, 600),
        letterSpacing: `${num(p.tracking, 0.12)}em`,
        textTransform: "uppercase",
        lineHeight: 1.1,
        color: col(p.color, t, col(p.accent, t, accentOn(t))),
      })}
    >
      {str(p.text)}
    </div>
  );
}

export function Body(p: Props) {
  const t = themeProp(p);
  return (
    <div
      data-kit="Body"
      style={block(p, {
        fontFamily: text(t, p),
        fontSize: num(p.size, 32),
        fontWeight: num(p.weight, 400),
        lineHeight: num(p.leading, 1.35),
        color: col(p.color, t, t.fg),
        whiteSpace: "pre-line",
      })}
    >
      <Marked s={str(p.text)} accent={col(p.accent, t, accentOn(t))} />
    </div>
  );
}

export function Stat(p: Props) {
  const t = themeProp(p);
  const size = num(p.size, 160);
  return (
    <div data-kit="Stat" style={block(p, { color: col(p.color, t, t.fg) })}>
      <div style={{ fontFamily: head(t, p), fontSize: size, fontWeight: num(p.weight, 800), lineHeight: 0.9, letterSpacing: "-0.03em", color: col(p.accent, t, accentOn(t)) }}>
        {str(p.value)}
      </div>
      <div style={{ fontFamily: text(t, p), fontSize: Math.max(18, size * 0.2), fontWeight: 500, marginTop: size * 0.08 }}>{str(p.label)}</div>
    </div>
  );
}

const CURRENCY: Record<string, string> = { EUR: "€", USD: "$", GBP: "£", JPY: "¥", INR: "₹", CHF: "CHF ", RUB: "₽", UAH: "₴", PLN: "zł" };

export function Price(p: Props) {
  const t = themeProp(p);
  const size = num(p.size, 140);
  const cur = str(p.currency);
  const sign = CURRENCY[cur] ?? cur;
  const after = cur === "PLN";
  const was = str(p.was);
  return (
    <div data-kit="Price" style={block(p, { fontFamily: head(t, p), color: col(p.color, t, t.fg), lineHeight: 1 })}>
      {was ? (
        <div style={{ fontSize: size * 0.32, fontWeight: 500, color: t.sub, textDecoration: "line-through", marginBottom: size * 0.08 }}>
          {after ? `${was} ${sign}` : `${sign}${was}`}
        </div>
      ) : null}
      <div style={{ fontSize: size, fontWeight: num(p.weight, 800), letterSpacing: "-0.03em", color: col(p.accent, t, accentOn(t)) }}>
        {!after ? <span style={{ fontSize: "0.5em", verticalAlign: "0.7em", marginRight: "0.06em" }}>{sign}</span> : null}
        {str(p.amount)}
        {after ? <span style={{ fontSize: "0.45em", marginLeft: "0.12em" }}>{sign}</span> : null}
      </div>
    </div>
  );
}

export const CHECK = "M4.5 12.5l5 5L19.5 7";
export const CHEVRON = "M9 5l7 7-7 7";

export function List(p: Props) {
  const t = themeProp(p);
  const size = num(p.size, 36);
  const marker = str(p.marker, "dot");
  const accent = col(p.accent, t, accentOn(t));
  const items = arr(p.items).map((x) => str(x));
  const mark = (i: number): ReactNode => {
    if (marker === "number") return <span style={{ fontFamily: head(t, p), fontWeight: 800, color: accent, minWidth: size * 1.1 }}>{i + 1}.</span>;
    if (marker === "none") return null;
    const d = marker === "check" ? CHECK : marker === "arrow" ? CHEVRON : "";
    return (
      <svg width={size * 0.8} height={size * 0.8} viewBox="0 0 24 24" style={{ flex: "none", marginTop: size * 0.22 }}>
        {d ? <path d={d} fill="none" stroke={accent} strokeWidth="3" strokeLinecap="round" strokeLinejoin="round" /> : <circle cx="12" cy="12" r="6" fill={accent} />}
      </svg>
    );
  };
  return (
    <div data-kit="List" style={block(p, { display: "flex", flexDirection: "column", gap: size * 0.45, fontFamily: text(t, p), fontSize: size, lineHeight: 1.25, color: col(p.color, t, t.fg) })}>
      {items.map((s, i) => (
        <div key={i} style={{ display: "flex", gap: size * 0.4, alignItems: "flex-start" }}>
          {mark(i)}
          <div>
            <Marked s={s} accent={accent} />
          </div>
        </div>
      ))}
    </div>
  );
}

// Rich text: a small safe subset of inline markup. Known tags become
// elements, every other tag is dropped with its text kept, and text is
// never read as markup.
const TAGS: Record<string, string> = { b: "b", strong: "strong", i: "i", em: "em", u: "u", mark: "mark", small: "small", sup: "sup", sub: "sub", span: "span", br: "br", s: "s" };

interface Node {
  tag: string;
  accent: boolean;
  kids: (Node | string)[];
}

function decode(s: string): string {
  return s.replace(/&(amp|lt|gt|quot|#39|nbsp);/g, (_m, e: string) => ({ amp: "&", lt: "<", gt: ">", quot: '"', "#39": "'", nbsp: "\u00a0" })[e] ?? _m);
}

export function parseRich(html: string): Node {
  const root: Node = { tag: "", accent: false, kids: [] };
  const stack: Node[] = [root];
  const re = /<\s*(\/?)\s*([a-zA-Z0-9]+)([^>]*)>/g;
  let last = 0;
  for (let m = re.exec(html); m; m = re.exec(html)) {
    if (m.index > last) stack[stack.length - 1].kids.push(decode(html.slice(last, m.index)));
    last = re.lastIndex;
    const name = m[2].toLowerCase();
    const tag = TAGS[name];
    if (!tag) continue;
    if (m[1]) {
      for (let i = stack.length - 1; i > 0; i--) {
        if (stack[i].tag === tag) {
          stack.length = i;
          break;
        }
      }
    } else if (tag === "br") {
      stack[stack.length - 1].kids.push({ tag: "br", accent: false, kids: [] });
    } else {
      const node: Node = { tag, accent: /\bclass\s*=\s*["']?[^"'>]*\baccent\b/.test(m[3]), kids: [] };
      stack[stack.length - 1].kids.push(node);
      if (!/\/\s*$/.test(m[3])) stack.push(node);
    }
  }
  if (last < html.length) stack[stack.length - 1].kids.push(decode(html.slice(last)));
  return root;
}

function richNodes(n: Node, accent: string, markBg: string): ReactNode[] {
  return n.kids.map((k, i) => {
    if (typeof k === "string") return <Marked key={i} s={k} accent={accent} />;
    if (k.tag === "br") return <br key={i} />;
    const T = k.tag as any;
    const style: CSSProperties = k.accent ? { color: accent } : k.tag === "mark" ? { background: markBg, color: "inherit", padding: "0 0.1em" } : {};
    return (
      <T key={i} style={style}>
        {richNodes(k, accent, markBg)}
      </T>
    );
  });
}

export function Rich(p: Props) {
  const t = themeProp(p);
  const accent = col(p.accent, t, accentOn(t));
  return (
    <div data-kit="Rich" style={block(p, { fontFamily: text(t, p), fontSize: num(p.size, 36), lineHeight: num(p.leading, 1.3), color: col(p.color, t, t.fg) })}>
      {richNodes(parseRich(str(p.html)), accent, t.light)}
    </div>
  );
}

// inkOn: the theme's ink or paper, whichever reads better on a fill; black
// or white when neither reaches the 4.5:1 of body text.
export function inkOn(fill: string, t: T): string {
  const c = on(fill, t.fg, t.bg);
  return contrast(c, fill) >= 4.5 ? c : on(fill, "#000000", "#ffffff");
}

// MARKER_REACH: how far (em) the stroke runs past the text on each side.
// The span's negative margin takes it back, so the text starts where the
// block does, as a headline at the same x would.
const MARKER_REACH = 0.2;

export function Marker(p: Props) {
  const t = themeProp(p);
  const c = col(p.color, t, t.accent);
  const size = num(p.size, 64);
  return (
    <div data-kit="Marker" style={block(p, { fontFamily: head(t, p), fontSize: size, fontWeight: num(p.weight, 800), lineHeight: 1.15, color: col(p.ink, t, inkOn(c, t)) })}>
      <span
        style={{
          // Slanted ends, as a chisel tip leaves them; the band covers the
          // letters from above the capitals into the descenders, so the ink
          // chosen for the stroke is what the whole text stands on.
          backgroundImage: `linear-gradient(100deg, transparent 0.17em, ${c} calc(0.17em + 1px), ${c} calc(100% - 0.17em - 1px), transparent calc(100% - 0.17em))`,
          backgroundSize: "100% 84%",
          backgroundPosition: "0 60%",
          backgroundRepeat: "no-repeat",
          padding: `0 ${MARKER_REACH}em`,
          margin: `0 -${MARKER_REACH}em`,
          boxDecorationBreak: "clone",
          WebkitBoxDecorationBreak: "clone",
        }}
      >
        {str(p.text)}
      </span>
    </div>
  );
}

// P is a paragraph in the theme's text font.
export function P(p: Props & { children?: ReactNode }) {
  const t = themeProp(p);
  return (
    <p style={{ margin: 0, fontFamily: text(t, p), fontSize: num(p.size, 32), lineHeight: num(p.leading, 1.35), color: col(p.color, t, t.fg), ...(p.style ?? {}) }}>
      {p.children ?? str(p.text)}
    </p>
  );
}

// Stroke is outlined type: only the letters' edges are drawn.
export function Stroke(p: Props & { children?: ReactNode }) {
  const t = themeProp(p);
  const c = col(p.color, t, t.fg);
  return (
    <div
      style={{
        fontFamily: head(t, p),
        fontSize: num(p.size, 120),
        fontWeight: num(p.weight, 800),
        lineHeight: num(p.leading, 0.95),
        color: "transparent",
        WebkitTextStroke: `${num(p.width, 3)}px ${c}`,
        textAlign: str(p.align, "left") as CSSProperties["textAlign"],
      }}
    >
      {p.children ?? str(p.text)}
    </div>
  );
}

// Tag is a small pill label: padded round its label and centred on it,
// on one line however narrow the box it is put in.
export function Tag(p: Props & { children?: ReactNode }) {
  const t = themeProp(p);
  const bg = col(p.bg, t, t.fg);
  const size = num(p.size, 24);
  return (
    <span
      style={{
        display: "inline-block",
        fontFamily: text(t, p),
        fontSize: size,
        fontWeight: 600,
        lineHeight: 1,
        whiteSpace: "nowrap",
        padding: `${size * 0.45}px ${size * 0.8}px`,
        borderRadius: size * 2,
        background: bg,
        color: col(p.color, t, inkOn(bg, t)),
      }}
    >
      {p.children ?? str(p.text)}
    </span>
  );
}

export { MONO };
