// "/": the sign-in landing.
import { Landing } from "../pages/Landing";
import { mount, Page } from "../shell/Page";

import "../styles/pages.css";

mount(
  <Page className="landing">
    <Landing />
  </Page>,
);
