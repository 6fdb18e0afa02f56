// The assets tab's words and which assets are pictures.
export const isPicture = (path: string): boolean => /\.(png|jpe?g|webp|gif|avif|svg)$/i.test(path);
export const isStandIn = (path: string): boolean => path.startsWith("assets/photos/");
export const askText = (name: string): string => `Put my photo "${name}" on this poster`;
export const usesText = (designs: readonly string[]): string => (designs.length ? `Used on ${designs.join(", ")}. Those designs will show a missing image until you replace it.` : "");
