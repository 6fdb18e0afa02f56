// The left panel's "Assets" tab: what Tamsel asked for, then the
// project's files.
import { useCallback, useEffect, useState } from "react";

import { api } from "../../bridge/bridge";
import { useFileDrop } from "../../bridge/drop";
import { errorText } from "../../bridge/errors";
import { useEvent } from "../../bridge/events";
import { fileURL } from "../../bridge/files";
import type { Asset, AssetRequest, Design } from "../../bridge/types";
import { placePhoto } from "../doc/place";
import { useDesign } from "../store";
import { ASSET_TYPE, useAssetDrops } from "./assetDrop";
import { askText, isPicture, isStandIn, usesText } from "./assets";
import "./panels.css";

export const STAND_IN_TIP = "A stock photo Tamsel picked. Swap in your own before you publish.";

export function AssetsTab({ design }: { design: Design | undefined }) {
  const projectId = useDesign((s) => s.projectId);
  const assets = useDesign((s) => s.assets);
  const [requests, setRequests] = useState<AssetRequest[]>([]);
  const [cardIssues, setCardIssues] = useState<Record<string, string[]>>({});
  const [focus, setFocus] = useState<string | null>(null);
  const [removing, setRemoving] = useState<Asset | null>(null);
  const [failure, setFailure] = useState("");

  // A failing call leaves its list as it was.
  const load = useCallback(() => {
    if (!projectId) return;
    api.Requests(projectId).then((r) => setRequests(r ?? []), () => undefined);
    api.Assets(projectId).then((a) => useDesign.setState({ assets: a ?? [] }), () => undefined);
  }, [projectId]);
  useEffect(load, [load]);
  useEvent("assets:changed", (p) => p.projectId === projectId && load());

  const upload = async (paths: string[]) => {
    setFailure("");
    try {
      const added = await api.UploadAssets(projectId, paths);
      if (!added?.length) return;
      const ids = new Set(added.map((a) => a.id));
      useDesign.setState((s) => ({ assets: [...added, ...s.assets.filter((a) => !ids.has(a.id))] }));
      setFocus(added[0].id);
    } catch (e) {
      // The list stays as it was; the person learns why.
      setFailure(errorText(e, "Couldn't upload the files."));
    }
  };
  const fill = async (req: AssetRequest, path: string) => {
    try {
      const r = await api.FillRequest(projectId, req.id, path);
      if (r.ok && r.asset) useDesign.setState((s) => ({ assets: [r.asset!, ...s.assets.filter((a) => a.id !== r.asset!.id)] }));
      setCardIssues((c) => ({ ...c, [req.id]: r.issues ?? [] }));
    } catch (e) {
      setCardIssues((c) => ({ ...c, [req.id]: [errorText(e)] }));
    }
    load();
  };
  const place = (a: Asset) => design && void placePhoto(a, { x: design.width / 2, y: design.height / 2 }, design.id);
  const ask = (a: Asset) => useDesign.setState({ rightTab: "agent", composer: true, draft: askText(a.name) });
  const zone = useFileDrop("assets", (paths) => void upload(paths));
  useAssetDrops();
  const open = requests.filter((r) => r.status !== "filled");

  return (
    <div className="assets-tab" {...zone}>
      {zone["data-drop-over"] && <div className="drop-veil">Drop to upload</div>}
      {open.map((r) => (
        <RequestCard key={r.id} req={r} issues={cardIssues[r.id] ?? r.issues ?? []} onFile={(p) => void fill(r, p)} />
      ))}
      <div className="asset-upload">
        <button type="button" className="button" onClick={() => void upload([])}>
          Upload
        </button>
        <span className="hint">or drop files here or on the canvas</span>
      </div>
      {failure && (
        <p className="panel-error" role="alert">
          {failure}
        </p>
      )}
      <ul className="asset-list">
        {assets.map((a) => (
          <li key={a.id} className={`asset${focus === a.id ? " focused" : ""}`} draggable onDragStart={(e) => e.dataTransfer.setData(ASSET_TYPE, JSON.stringify({ id: a.id, name: a.name }))}>
            <span className="asset-preview">{a.kind === "font" ? "Aa" : isPicture(a.id) ? <img src={fileURL(projectId, a.id)} alt="" /> : null}</span>
            <span className="asset-name">{a.name}</span>
            {isStandIn(a.id) && (
              <span className="badge" title={STAND_IN_TIP}>
                Stand-in
              </span>
            )}
            {a.preflight?.ok ? <span title="Preflight passed">✓</span> : <span title={(a.preflight?.issues ?? []).join("\n")}>Check</span>}
            {isPicture(a.id) && (
              <>
                <button type="button" className="link" title="Put it on the poster yourself" onClick={() => place(a)}>
                  Place
                </button>
                <button type="button" className="link" title="Ask Tamsel to design with it" onClick={() => ask(a)}>
                  Ask Tamsel
                </button>
              </>
            )}
            {a.id.startsWith("assets/") && (
              <button type="button" className="link" onClick={() => setRemoving(a)}>
                Remove {a.name}
              </button>
            )}
          </li>
        ))}
      </ul>
      {removing && <RemoveDialog asset={removing} onClose={() => setRemoving(null)} />}
    </div>
  );
}

function RequestCard({ req, issues, onFile }: { req: AssetRequest; issues: string[]; onFile: (path: string) => void }) {
  const zone = useFileDrop(`req:${req.id}`, (paths) => paths[0] && onFile(paths[0]));
  return (
    <section className="request-card" {...zone}>
      <span className="eyebrow">Tamsel needs</span>
      <h4>{req.title}</h4>
      {req.detail && <p>{req.detail}</p>}
      {issues.length > 0 && (
        <ul className="issues">
          {issues.map((i) => (
            <li key={i}>{i}</li>
          ))}
        </ul>
      )}
      <button type="button" className="button" onClick={() => onFile("")}>
        Upload
      </button>
    </section>
  );
}

function RemoveDialog({ asset, onClose }: { asset: Asset; onClose: () => void }) {
  const projectId = useDesign((s) => s.projectId);
  const [uses, setUses] = useState<string[]>([]);
  const [failure, setFailure] = useState("");
  useEffect(() => {
    api.AssetUses(projectId, asset.id).then((u) => setUses(u ?? []), () => setUses([]));
  }, [projectId, asset.id]);
  const remove = async () => {
    try {
      await api.DeleteAsset(projectId, asset.id);
      useDesign.setState((s) => ({ assets: s.assets.filter((a) => a.id !== asset.id) }));
      onClose();
    } catch (e) {
      setFailure(errorText(e, "Couldn't remove the file."));
    }
  };
  return (
    <div className="remove-dialog" role="dialog" aria-label={`Remove ${asset.name}?`}>
      <h4>Remove {asset.name}?</h4>
      <p>It moves to the project's trash folder, so it can be restored from disk.</p>
      {uses.length > 0 && <p>{usesText(uses)}</p>}
      {failure && <p className="panel-error">{failure}</p>}
      <button type="button" className="button" onClick={onClose}>
        Cancel
      </button>
      <button type="button" className="button danger" onClick={() => void remove()}>
        Remove file
      </button>
    </div>
  );
}
