// Addresses of project files inside the desktop window, served by the
// shell's files handler under "/files/<project id>/<path>".
import { isDesktop } from "./bridge";

// The longest side asked of an effect preview.
export const FX_LOOK = 160; // look thumbnails
export const FX_HISTOGRAM = 256; // histograms
export const FX_QUICK = 480; // the quick first picture inside the poster frame

// An effect query: the recipe's steps and either a longest side or a trace.
export type Fx = { steps: readonly unknown[]; w: number } | { steps: readonly unknown[]; svg: true };

// fileURL percent-encodes the project id and each "/"-separated element of
// the path one by one; it is empty outside the desktop window or for an
// empty path. An empty recipe is the photo itself (the back end refuses
// to treat with one).
export function fileURL(projectId: string, path: string, fx?: Fx): string {
  if (!path || !isDesktop()) return "";
  let url = "/files/" + encodeURIComponent(projectId) + "/" + path.split("/").map(encodeURIComponent).join("/");
  if (fx && fx.steps.length) {
    url += "?fx=" + encodeURIComponent(JSON.stringify(fx.steps));
    url += "svg" in fx ? "&svg=1" : "&fxw=" + fx.w;
  }
  return url;
}
