import { useEffect, useState } from "react";

import { loadLicences, type Licence } from "./licences";

export function LicenceList() {
  const [list, setList] = useState<Licence[] | null>(null);
  useEffect(() => {
    loadLicences().then(setList, () => setList([]));
  }, []);
  return (
    <section className="licences" aria-labelledby="licences-title">
      <h2 id="licences-title">Open-source licences</h2>
      <p>Lumarel is built with these libraries. Thank you to their authors.</p>
      <ul>
        {list?.map((l) => (
          <li key={l.name}>
            <details>
              <summary>
                <span className="licence-name">{l.name}</span> <span className="licence-version">{l.version}</span>{" "}
                <span className="licence-kind">{l.license}</span>
              </summary>
              <pre>{l.text}</pre>
            </details>
          </li>
        ))}
      </ul>
    </section>
  );
}
