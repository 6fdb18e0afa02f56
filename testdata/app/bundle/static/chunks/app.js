export const marker = "fixture chunk";
