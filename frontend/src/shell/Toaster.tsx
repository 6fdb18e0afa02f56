import { AnimatePresence, LazyMotion, m } from "motion/react";
import { useEffect } from "react";

import { runToastAction, showToastNext, useToast } from "./toast";

const EASE = [0.22, 1, 0.36, 1] as const;

// The animation code loads after the first paint; a toast shown before
// then waits for it.
const features = () => import("../ui/motion-features").then((f) => f.default);

// A new toast takes the place of the old one at once; only closing animates.
export function Toaster() {
  const t = useToast((s) => s.toast);
  useEffect(showToastNext, []);
  return (
    <div className="toaster" role="status" aria-live="polite">
      <LazyMotion features={features}>
        <AnimatePresence>
          {t && (
            <m.div
              key="toast"
              className="toast"
              initial={{ opacity: 0, y: 12 }}
              animate={{ opacity: 1, y: 0 }}
              exit={{ opacity: 0, y: 12 }}
              transition={{ duration: 0.2, ease: EASE }}
            >
              <span className="toast-message">{t.message}</span>
              {t.action && (
                <button type="button" className="toast-action" onClick={() => runToastAction(t)}>
                  {t.action.label}
                </button>
              )}
            </m.div>
          )}
        </AnimatePresence>
      </LazyMotion>
    </div>
  );
}
