import { useState } from "react";

import type { Account } from "../bridge/types";
import { initials } from "./auth";

// The account's picture, else its initials, else "?".
export function Avatar({ account, size = 28 }: { account?: Account; size?: number }) {
  const [broken, setBroken] = useState(false);
  const src = account?.avatar && /^(https?:|data:image\/)/i.test(account.avatar) ? account.avatar : "";
  return (
    <span className="avatar" style={{ width: size, height: size, fontSize: Math.round(size * 0.4) }}>
      {src && !broken ? <img src={src} alt="" referrerPolicy="no-referrer" onError={() => setBroken(true)} /> : initials(account?.name)}
    </span>
  );
}
