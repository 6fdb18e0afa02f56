// Any other address.
import { mount, Page } from "../shell/Page";

mount(
  <Page className="not-found">
    <div className="not-found-box">
      <h1>404</h1>
      <h2>This page could not be found.</h2>
    </div>
  </Page>,
);
