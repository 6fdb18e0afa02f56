// Settings, Brands: the brand kits Lumarel learned, renamed or deleted.
import { useCallback, useEffect, useState } from "react";

import { api } from "../../bridge/bridge";
import { errorText } from "../../bridge/errors";
import type { BrandKit } from "../../bridge/types";
import { plural } from "../../lib/projects";
import { toast, toastError } from "../../shell/toast";
import { ConfirmDialog } from "../../ui/Confirm";

export const RENAME_FAILED = "Couldn't rename that brand.";

const HEX = /^#(?:[0-9a-f]{3}|[0-9a-f]{6}|[0-9a-f]{8})$/i;

function BrandRow({ b, onChanged }: { b: BrandKit; onChanged: () => void }) {
  const [renaming, setRenaming] = useState(false);
  const [name, setName] = useState("");
  const [code, setCode] = useState("");
  const [error, setError] = useState("");
  const [asking, setAsking] = useState(false);

  // A field left blank keeps what the brand has.
  const save = async () => {
    setError("");
    try {
      const kit = await api.RenameBrand(b.code, code.trim() || b.code, name.trim() || b.name);
      setRenaming(false);
      toast(`Saved as @${kit?.code || code.trim() || b.code}`);
      onChanged();
    } catch (e) {
      setError(errorText(e, RENAME_FAILED));
    }
  };

  const remove = async () => {
    setAsking(false);
    try {
      await api.DeleteBrand(b.code);
      toast(`Deleted @${b.code}`);
      onChanged();
    } catch (e) {
      toastError(e);
    }
  };

  return (
    <li className="brand" data-brand={b.code}>
      <span className="dots" aria-hidden="true">
        {(b.colors ?? [])
          .filter((c) => HEX.test(c))
          .slice(0, 5)
          .map((c, i) => (
            <span key={i} className="dot" style={{ background: c }} />
          ))}
      </span>
      {renaming ? (
        <form
          className="brand-rename"
          onSubmit={(e) => {
            e.preventDefault();
            save();
          }}
        >
          <label className="field">
            <span>Brand name</span>
            <input autoFocus value={name} placeholder={b.name} onChange={(e) => setName(e.target.value)} />
          </label>
          <label className="field code">
            <span>code</span>
            <span className="at">@</span>
            <input value={code} placeholder={b.code} onChange={(e) => setCode(e.target.value)} />
          </label>
          <button type="submit" className="button primary small">
            Save
          </button>
          <button type="button" className="button small" onClick={() => setRenaming(false)}>
            Cancel
          </button>
          {error && <p className="note danger">{error}</p>}
        </form>
      ) : (
        <>
          <span className="brand-text">
            <span className="brand-name">{b.name || b.code}</span>
            <span className="brand-meta">
              @{b.code} · learned from {plural(b.refs ?? 0, "poster", "posters")}
            </span>
          </span>
          <button
            type="button"
            className="button small"
            onClick={() => {
              setName("");
              setCode("");
              setError("");
              setRenaming(true);
            }}
          >
            Rename
          </button>
          <button type="button" className="button small danger-text" onClick={() => setAsking(true)}>
            Delete
          </button>
        </>
      )}
      {asking && (
        <ConfirmDialog
          title={`Delete @${b.code}?`}
          text="Projects that used it keep their copy."
          confirm="Delete"
          onClose={() => setAsking(false)}
          onConfirm={remove}
        />
      )}
    </li>
  );
}

export function BrandsTab() {
  const [brands, setBrands] = useState<BrandKit[] | null>(null);
  const load = useCallback(() => {
    api.Brands().then(
      (list) => setBrands(list ?? []),
      (e) => {
        setBrands((old) => old ?? []);
        toastError(e);
      },
    );
  }, []);
  useEffect(load, [load]);

  return (
    <section className="settings-card" aria-label="Brands">
      <h3>Brands</h3>
      <p>Brands Lumarel learned with Catch my brand. Type @ and the code in any project to design in that brand.</p>
      {brands?.length === 0 && (
        <p className="empty-line">No brands yet. In a project, attach 3 to 5 of your posters, type / and pick Catch my brand.</p>
      )}
      {!!brands?.length && (
        <ul className="brands">
          {brands.map((b) => (
            <BrandRow key={b.code} b={b} onChanged={load} />
          ))}
        </ul>
      )}
    </section>
  );
}
