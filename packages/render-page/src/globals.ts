import type { Scene } from "@lumarel/scene";

export interface Issue {
  layer: string;
  kind: string;
  message: string;
}

export interface TextLine {
  layer: string;
  text: string;
  x: number;
  y: number;
  w: number;
  h: number;
  color: number[];
  size: number;
  weight: number;
}

declare global {
  interface Window {
    __lumarelScene?: Scene | null;
    __lumarelLayers?: Record<string, string>;
    __lumarelBrand?: Record<string, unknown> | null;
    __lumarelFiles?: string;
    __lumarelReady?: boolean;
    __lumarelError?: string;
    __lumarelChecks?: Issue[];
    __lumarelText?: TextLine[];
    __lumarelShared?: Record<string, unknown>;
    // A tab opened ahead of its design: the engine sets __lumarelPrepare
    // instead of the design, waits for __lumarelPrepared, then sets the
    // four design globals and calls __lumarelDraw().
    __lumarelPrepare?: boolean;
    __lumarelPrepared?: boolean;
    __lumarelDraw?: () => void;
  }
}

export function errorMessage(e: unknown): string {
  if (e instanceof Error) return e.message;
  if (typeof e === "string") return e;
  try {
    return String(e);
  } catch {
    return "unknown error";
  }
}
