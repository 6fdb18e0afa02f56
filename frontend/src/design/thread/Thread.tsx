// The "Tamsel" tab: the header (status, context, threads, mode), the plan,
// the thread of the agent's work and the footer.
import { DropdownMenu, Tooltip } from "radix-ui";
import { memo, useLayoutEffect, useMemo, useRef, useState } from "react";

import { api } from "../../bridge/bridge";
import type { SessionInfo } from "../../bridge/types";
import { toastError } from "../../shell/toast";
import { useDesign } from "../store";
import { clearThread, resumeThread, stop } from "./actions";
import { formatText, type Run } from "./format";
import { rows, type Item } from "./merge";
import { QuestionForm } from "./Question";
import { useImage } from "./useImage";
import { ModeSwitch } from "./Composer";
import { age, doneText, finished, plainPlan, plainStep, ring, statusDot, WORKING, workingLine } from "./words";
import "./thread.css";

function Runs({ runs }: { runs: Run[] }) {
  return (
    <>
      {runs.map((r, i) => (r.bold ? <strong key={i}>{r.text}</strong> : <span key={i}>{r.text}</span>))}
    </>
  );
}

export function AgentText({ text }: { text: string }) {
  const blocks = useMemo(() => formatText(text), [text]);
  return (
    <div className="agent-text">
      {blocks.map((b, i) => {
        if (b.kind === "p")
          return (
            <p key={i}>
              {b.lines.map((l, j) => (
                <span key={j}>
                  {j > 0 && <br />}
                  <Runs runs={l} />
                </span>
              ))}
            </p>
          );
        const List = b.kind;
        return (
          <List key={i}>
            {b.items.map((it, j) => (
              <li key={j}>
                <Runs runs={it} />
              </li>
            ))}
          </List>
        );
      })}
    </div>
  );
}

const Row = memo(function Row({ item }: { item: Item }) {
  const image = useImage();
  switch (item.kind) {
    case "user":
      return (
        <div className="item user">
          {item.images?.some((s) => image(s)) && (
            <div className="item-images">
              {item.images.map((s, i) => image(s) && <img key={i} src={image(s)} alt="" />)}
            </div>
          )}
          {item.text && <p>{item.text}</p>}
        </div>
      );
    case "text":
      return (
        <div className="item text">
          <AgentText text={item.text ?? ""} />
        </div>
      );
    case "thought":
      return <div className="item step">Thinking it through…</div>;
    case "tool":
      return <div className="item step">{plainStep(item)}…</div>;
    case "question":
      return <QuestionForm item={item} />;
    case "render":
      return (
        <figure className="item render">
          {image(item.image) && <img src={image(item.image)} alt="Preview" />}
          {item.caption && <figcaption>{item.caption}</figcaption>}
        </figure>
      );
    case "done":
      return (
        <div className="item done">
          {finished(item.summary) && (
            <span className="check" aria-hidden>
              ✓
            </span>
          )}
          {doneText(item.summary)}
        </div>
      );
    case "error":
      return <div className="item error">{item.message}</div>;
    default:
      return null;
  }
});

function StatusDot() {
  const state = useDesign((s) => s.status.state);
  const running = useDesign((s) => s.running);
  const dot = statusDot(state, running);
  return (
    <Tooltip.Root>
      <Tooltip.Trigger asChild>
        <span className={`status-dot ${dot.tone}`} role="img" aria-label={dot.label} />
      </Tooltip.Trigger>
      <Tooltip.Portal>
        <Tooltip.Content className="tooltip" sideOffset={6}>
          {dot.label}
        </Tooltip.Content>
      </Tooltip.Portal>
    </Tooltip.Root>
  );
}

function ContextRing() {
  const usage = useDesign((s) => s.usage);
  if (!usage || usage.size <= 0) return null;
  const r = ring(usage);
  const c = 2 * Math.PI * 7;
  return (
    <Tooltip.Root>
      <Tooltip.Trigger asChild>
        <span className={`context-ring ${r.tone}`} aria-label={r.label}>
          <svg width="18" height="18" viewBox="0 0 18 18" aria-hidden>
            <circle cx="9" cy="9" r="7" className="ring-track" />
            <circle cx="9" cy="9" r="7" className="ring-used" strokeDasharray={`${(c * Math.min(r.percent, 100)) / 100} ${c}`} transform="rotate(-90 9 9)" />
          </svg>
          <span className="ring-percent">{r.percent}%</span>
        </span>
      </Tooltip.Trigger>
      <Tooltip.Portal>
        <Tooltip.Content className="tooltip" sideOffset={6}>
          {r.label}
        </Tooltip.Content>
      </Tooltip.Portal>
    </Tooltip.Root>
  );
}

function Threads() {
  const projectId = useDesign((s) => s.projectId);
  const [list, setList] = useState<SessionInfo[] | null>(null);
  const open = (on: boolean) => {
    if (!on) return;
    setList(null);
    api.Sessions(projectId).then(
      (l) => setList(l ?? []),
      (e) => {
        setList([]);
        toastError(e);
      },
    );
  };
  const now = Date.now();
  return (
    <DropdownMenu.Root onOpenChange={open}>
      <DropdownMenu.Trigger className="bar-button">Threads</DropdownMenu.Trigger>
      <DropdownMenu.Portal>
        <DropdownMenu.Content className="menu" align="end" sideOffset={6}>
          <DropdownMenu.Item className="menu-item" onSelect={clearThread}>
            <span className="menu-label">New thread</span>
          </DropdownMenu.Item>
          <DropdownMenu.Separator className="menu-separator" />
          <DropdownMenu.Label className="menu-heading">Recent</DropdownMenu.Label>
          {list?.length === 0 && (
            <DropdownMenu.Item className="menu-item" disabled>
              <span className="menu-label">No earlier threads</span>
            </DropdownMenu.Item>
          )}
          {list?.map((t) => (
            <DropdownMenu.Item key={t.id} className="menu-item" onSelect={() => void resumeThread(t.id)}>
              <span className="menu-label">{t.title}</span>
              <span className="menu-hint">{age(t.updatedAt, now)}</span>
            </DropdownMenu.Item>
          ))}
        </DropdownMenu.Content>
      </DropdownMenu.Portal>
    </DropdownMenu.Root>
  );
}

function Plan() {
  const plan = useDesign((s) => s.plan);
  const [open, setOpen] = useState(false);
  if (!plan.length) return null;
  const done = plan.filter((e) => e.status === "completed").length;
  const words = (t: string) => (plainPlan(t) ? t : WORKING);
  const current = plan.find((e) => e.status === "in_progress");
  return (
    <section className="plan">
      <button type="button" className="plan-head" aria-expanded={open} onClick={() => setOpen(!open)}>
        <span>Plan</span>
        <span className="muted">
          {done} of {plan.length}
        </span>
      </button>
      {open ? (
        <ol className="plan-entries">
          {plan.map((e, i) => (
            <li key={i} className={e.status}>
              {words(e.content)}
            </li>
          ))}
        </ol>
      ) : (
        current && <p className="plan-current">{words(current.content)}</p>
      )}
    </section>
  );
}

function Footer() {
  const running = useDesign((s) => s.running);
  const line = useDesign((s) => (s.running ? workingLine(s.plan, s.thread) : ""));
  if (running) {
    return (
      <footer className="thread-footer">
        <div className="working">
          <span>Tamsel is working</span>
          <span className="muted">{line}</span>
        </div>
        <button type="button" className="button" onClick={stop}>
          Stop
        </button>
      </footer>
    );
  }
  return (
    <footer className="thread-footer">
      <button type="button" className="button describe" onClick={() => useDesign.setState({ composer: true })}>
        Describe a change
        <kbd>Ctrl K</kbd>
      </button>
    </footer>
  );
}

export function Conversation() {
  const thread = useDesign((s) => s.thread);
  const running = useDesign((s) => s.running);
  const shown = useMemo(() => rows(thread, running), [thread, running]);
  const scroller = useRef<HTMLDivElement>(null);
  useLayoutEffect(() => {
    const el = scroller.current;
    if (!el) return;
    const id = requestAnimationFrame(() => (el.scrollTop = el.scrollHeight));
    return () => cancelAnimationFrame(id);
  }, [shown]);
  return (
    <div className="conversation">
      <header className="thread-head">
        <StatusDot />
        <span className="thread-name">Tamsel</span>
        <ContextRing />
        <span className="spacer" />
        <Threads />
        <ModeSwitch />
      </header>
      <Plan />
      <div className="thread-scroll" ref={scroller}>
        {shown.length === 0 ? (
          <div className="thread-empty">
            <p>Tamsel works on this project</p>
            <p className="muted">Steps, questions and previews show up here as it designs.</p>
          </div>
        ) : (
          <div className="thread-items">
            {shown.map((it) => (
              <Row key={it.id} item={it} />
            ))}
          </div>
        )}
      </div>
      <Footer />
    </div>
  );
}
