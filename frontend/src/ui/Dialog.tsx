// A modal dialog over the page. When dismissable is false, neither Escape
// nor a click outside closes it.
import { Dialog as D } from "radix-ui";
import type { ReactNode } from "react";

export interface DialogProps {
  open: boolean;
  onClose: () => void;
  title: ReactNode;
  description?: ReactNode;
  dismissable?: boolean;
  className?: string;
  children?: ReactNode;
}

export function Dialog({ open, onClose, title, description, dismissable = true, className, children }: DialogProps) {
  const guard = (e: Event) => {
    if (!dismissable) e.preventDefault();
  };
  return (
    <D.Root
      open={open}
      onOpenChange={(next) => {
        if (!next && dismissable) onClose();
      }}
    >
      <D.Portal>
        <D.Overlay className="dialog-overlay" />
        <D.Content
          className={className ? `dialog ${className}` : "dialog"}
          onEscapeKeyDown={guard}
          onPointerDownOutside={guard}
          onInteractOutside={guard}
          {...(description ? {} : { "aria-describedby": undefined })}
        >
          <D.Title className="dialog-title">{title}</D.Title>
          {description && <D.Description className="dialog-description">{description}</D.Description>}
          {children}
        </D.Content>
      </D.Portal>
    </D.Root>
  );
}
