// The open-source licences of what ships in the page, listed at build time
// into "/licences.json" (sorted by name).

export interface Licence {
  name: string;
  version: string;
  license: string;
  text: string;
}

export async function loadLicences(): Promise<Licence[]> {
  const resp = await fetch("/licences.json");
  if (!resp.ok) throw new Error(`licences.json: ${resp.status}`);
  const list: unknown = await resp.json();
  return Array.isArray(list) ? (list as Licence[]) : [];
}
