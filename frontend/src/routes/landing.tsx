// "/": the sign-in landing, which draws the projects in its own document
// when a signed-in person goes on to them: a second page load would cost
// the start a noticeable moment.
import { useCallback, useState, type ComponentType } from "react";

import { Landing } from "../pages/Landing";
import { mount, Page } from "../shell/Page";

import "../styles/pages.css";

function Start() {
  const [Next, setNext] = useState<ComponentType | null>(null);
  const showHome = useCallback((home: ComponentType) => setNext(() => home), []);
  if (Next) return <Next />;
  return (
    <Page className="landing">
      <Landing onHome={showHome} />
    </Page>
  );
}

mount(<Start />);
