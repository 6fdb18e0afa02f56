// Settings, Account: who is signed in.
import { signOut } from "../../account/AccountMenu";
import type { Known } from "../../account/auth";
import { Avatar } from "../../account/Avatar";
import { Row } from "./Row";

export function AccountTab({ known }: { known: Known | null }) {
  const a = known?.account;
  return (
    <section className="settings-card" aria-label="Profile">
      <div className="card-head">
        <h3>Profile</h3>
        <button type="button" className="button" onClick={signOut}>
          Sign out
        </button>
      </div>
      <Row label="Picture">
        <Avatar account={a} size={36} />
      </Row>
      <Row label="Name">{a?.name || "-"}</Row>
      <Row label="Email">{a?.email || "-"}</Row>
    </section>
  );
}
