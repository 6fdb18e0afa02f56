// The web view itself never zooms: wheel events with Control or Command
// held and pinch gestures are cancelled on every page. Cancelling does not
// stop them, so a page's canvas still sees them and zooms itself. The
// desktop shell takes a touchpad pinch before the view does and hands it
// to the element under it as "lumarel:pinch" (a step of scale at a point).
import { useEffect } from "react";

export function cancelZoom(e: Event): void {
  if (e.type === "wheel") {
    const w = e as WheelEvent;
    if (w.ctrlKey || w.metaKey) e.preventDefault();
  } else if (e.type === "touchmove") {
    if ((e as TouchEvent).touches.length > 1) e.preventDefault();
  } else {
    e.preventDefault(); // gesturestart, gesturechange, gestureend
  }
}

const ZOOM_EVENTS = ["wheel", "touchmove", "gesturestart", "gesturechange", "gestureend"];

export function ZoomGuard(): null {
  useEffect(() => {
    const opts = { passive: false, capture: true };
    for (const t of ZOOM_EVENTS) window.addEventListener(t, cancelZoom, opts);
    return () => {
      for (const t of ZOOM_EVENTS) window.removeEventListener(t, cancelZoom, opts);
    };
  }, []);
  return null;
}
