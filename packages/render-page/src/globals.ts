import type { Scene } from "@lumarel/scene";

// Findings and error texts are shared with the kit's scene renderer.
import type { Issue } from "../../kit/src/sceneview";

export { errorMessage, type Issue } from "../../kit/src/sceneview";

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
