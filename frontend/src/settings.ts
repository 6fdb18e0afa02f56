// Build settings of the page.

// The product's web page; the update dialog links to it.
export const WEBSITE: string = import.meta.env.VITE_LUMAREL_WEBSITE || "https://lumarel.app";

