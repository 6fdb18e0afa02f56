// Toasts: a page shows at most one, at the bottom right; a new one replaces
// the old, and each goes after 4 seconds unless it asks for another time.
import { create } from "zustand";

import { errorText } from "../bridge/errors";

export const TOAST_MS = 4000;

export interface ToastAction {
  label: string;
  run: () => void;
}

export interface Toast {
  id: number;
  message: string;
  action?: ToastAction;
}

export const useToast = create<{ toast: Toast | null }>(() => ({ toast: null }));

let seq = 0;
let timer: ReturnType<typeof setTimeout> | undefined;

export function toast(message: string, opts: { action?: ToastAction; ms?: number } = {}): void {
  clearTimeout(timer);
  const t: Toast = { id: ++seq, message, action: opts.action };
  useToast.setState({ toast: t });
  timer = setTimeout(() => closeToast(t.id), opts.ms ?? TOAST_MS);
}

// closeToast closes the toast on show, or only the one of that id.
export function closeToast(id?: number): void {
  const current = useToast.getState().toast;
  if (!current || (id !== undefined && current.id !== id)) return;
  clearTimeout(timer);
  useToast.setState({ toast: null });
}

// toastError shows an operation's failure: its text, or the fallback.
export function toastError(e: unknown, fallback?: string): void {
  toast(errorText(e, fallback));
}

// runToastAction runs the action and closes its toast.
export function runToastAction(t: Toast): void {
  closeToast(t.id);
  t.action?.run();
}

// A toast for the next page this window loads (a page that sends the person
// elsewhere with a reason); the next page's Toaster shows it once.
const NEXT_KEY = "lumarel.toastNext";

export function toastNext(message: string): void {
  try {
    sessionStorage.setItem(NEXT_KEY, message);
  } catch {
    // without session storage the reason is lost, the move still happens
  }
}

export function showToastNext(): void {
  let message: string | null = null;
  try {
    message = sessionStorage.getItem(NEXT_KEY);
    sessionStorage.removeItem(NEXT_KEY);
  } catch {
    return;
  }
  if (message) toast(message);
}
