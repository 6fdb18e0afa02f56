// What every page shares around its own body: the theme, the zoom guard,
// the title bar, the update dialog and the toasts.
import { Tooltip } from "radix-ui";
import { StrictMode, useEffect, type ReactNode } from "react";
import { createRoot } from "react-dom/client";

import { ThemeSync } from "../theme/ThemeSync";
import { TitleBar, type TitleBarProps } from "./TitleBar";
import { Toaster } from "./Toaster";
import { UpdateDialog } from "./UpdateDialog";
import { ZoomGuard } from "./ZoomGuard";

import "../styles/tokens.css";
import "../styles/base.css";
import "../styles/shell.css";

export interface PageProps {
  bar?: TitleBarProps;
  className?: string;
  children?: ReactNode;
}

// Marked once the page has drawn and wired its handlers; the time to
// interactive is measured up to here.
export const INTERACTIVE_MARK = "lumarel:interactive";

export function Page({ bar, className, children }: PageProps) {
  useEffect(() => {
    performance.mark(INTERACTIVE_MARK);
  }, []);
  return (
    <Tooltip.Provider delayDuration={400}>
      <ThemeSync />
      <ZoomGuard />
      <div className={className ? `page ${className}` : "page"}>
        <TitleBar {...bar} />
        <main className="page-body">{children}</main>
      </div>
      <UpdateDialog />
      <Toaster />
    </Tooltip.Provider>
  );
}

// mount draws a route's page into its document.
export function mount(page: ReactNode): void {
  const root = document.getElementById("root");
  if (!root) throw new Error("the page has no #root element");
  createRoot(root).render(<StrictMode>{page}</StrictMode>);
}
