// The colour helpers live beside the page's colour picker, which the
// canvas's toolbar opens too.
export * from "../colour";
