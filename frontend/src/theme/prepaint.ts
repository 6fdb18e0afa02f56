// The inline script that every page runs before its first paint, so a dark
// page never flashes white. The build puts it into each page's head and
// allows exactly this text (by its hash) in the Content-Security-Policy.
// Its rule is theme.ts's darkFor.
export const PREPAINT =
  '(function(){try{var t=localStorage.getItem("lumarel.theme");' +
  'if(t==="dark"||(t!=="light"&&matchMedia("(prefers-color-scheme: dark)").matches))' +
  'document.documentElement.classList.add("dark")}catch(e){}})()';
