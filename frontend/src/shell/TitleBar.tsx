// The bar across the top of every page, 44 pixels high, in three columns.
// Its background moves the frameless window; a double click on it toggles
// maximise. In the desktop window its right end holds the window buttons.
import { useEffect, useRef, useState, type PointerEvent, type ReactNode } from "react";

import { isDesktop, subscribe, windowControl, type Bound } from "../bridge/bridge";

// The window's state is read again this long after the last resize.
export const RESIZE_SETTLE_MS = 150;
// A press on the bar becomes a window move once the pointer went this far.
const DRAG_START_PX = 3;

function useMaximised(): boolean {
  const [maximised, setMaximised] = useState(false);
  useEffect(() => {
    let alive = true;
    const read = () => {
      windowControl((b) => b.isMaximised()).then((m) => {
        if (alive && typeof m === "boolean") setMaximised(m);
      });
    };
    const off = subscribe(() => {
      read();
      return () => {};
    });
    let timer: ReturnType<typeof setTimeout> | undefined;
    const onResize = () => {
      clearTimeout(timer);
      timer = setTimeout(read, RESIZE_SETTLE_MS);
    };
    window.addEventListener("resize", onResize);
    return () => {
      alive = false;
      off();
      clearTimeout(timer);
      window.removeEventListener("resize", onResize);
    };
  }, []);
  return maximised;
}

// useFullscreenKey: F11 toggles full screen.
function useFullscreenKey() {
  useEffect(() => {
    const onKey = (e: KeyboardEvent) => {
      if (e.key !== "F11") return;
      e.preventDefault();
      windowControl((b) => b.fullscreen());
    };
    window.addEventListener("keydown", onKey);
    return () => window.removeEventListener("keydown", onKey);
  }, []);
}

// The bar's own background: the bar and its columns, not what they hold.
function onBackground(e: { target: EventTarget; currentTarget: EventTarget }): boolean {
  const t = e.target as HTMLElement;
  return t === e.currentTarget || t.dataset.titlebarArea !== undefined;
}

function WindowButton(props: { label: string; icon: string; run: (b: Bound) => Promise<unknown>; className?: string }) {
  return (
    <button
      type="button"
      className={props.className ? `window-button ${props.className}` : "window-button"}
      aria-label={props.label}
      title={props.label}
      onClick={() => windowControl(props.run)}
    >
      <svg viewBox="0 0 10 10" aria-hidden="true">
        <path d={props.icon} />
      </svg>
    </button>
  );
}

export interface TitleBarProps {
  left?: ReactNode;
  centre?: ReactNode;
  right?: ReactNode;
}

function useDesktop(): boolean {
  const [desktop, setDesktop] = useState(isDesktop);
  useEffect(
    () =>
      subscribe((b) => {
        setDesktop(b.isDesktop);
        return () => {};
      }),
    [],
  );
  return desktop;
}

export function TitleBar({ left, centre, right }: TitleBarProps) {
  const desktop = useDesktop();
  const maximised = useMaximised();
  useFullscreenKey();
  const press = useRef<{ x: number; y: number } | null>(null);

  const onPointerDown = (e: PointerEvent<HTMLElement>) => {
    press.current = e.button === 0 && onBackground(e) ? { x: e.clientX, y: e.clientY } : null;
  };
  const onPointerMove = (e: PointerEvent<HTMLElement>) => {
    const p = press.current;
    if (!p || (e.buttons & 1) === 0) return;
    if (Math.abs(e.clientX - p.x) + Math.abs(e.clientY - p.y) < DRAG_START_PX) return;
    press.current = null;
    windowControl((b) => b.startDrag());
  };

  return (
    <header
      className="titlebar"
      onPointerDown={onPointerDown}
      onPointerMove={onPointerMove}
      onPointerUp={() => (press.current = null)}
      onDoubleClick={(e) => {
        if (onBackground(e)) windowControl((b) => b.toggleMaximise());
      }}
    >
      <div className="titlebar-left" data-titlebar-area="">
        {left}
      </div>
      <div className="titlebar-centre" data-titlebar-area="">
        {centre}
      </div>
      <div className="titlebar-right" data-titlebar-area="">
        {right}
        {desktop && (
          <div className="window-buttons">
            <WindowButton label="Minimise" run={(b) => b.minimise()} icon="M1 5h8" />
            <WindowButton
              label={maximised ? "Restore" : "Maximise"}
              run={(b) => b.toggleMaximise()}
              icon={maximised ? "M3 1h6v6M1 3h6v6H1z" : "M1 1h8v8H1z"}
            />
            <WindowButton label="Close" run={(b) => b.quit()} icon="M1 1l8 8M9 1l-8 8" className="close" />
          </div>
        )}
      </div>
    </header>
  );
}
