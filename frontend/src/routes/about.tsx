// "/about": the house story and the open-source licences.
import { LicenceList } from "../about/LicenceList";
import { mount, Page } from "../shell/Page";
import { Logo } from "../ui/Logo";

import "../styles/pages.css";

function back() {
  if (history.length > 1) history.back();
  else location.assign("/home");
}

mount(
  <Page className="about" bar={{ left: <Logo /> }}>
    <div className="about-body">
      <section className="story" aria-labelledby="story-title">
        <div className="story-head">
          <h1 id="story-title">Our story</h1>
          <button type="button" className="button" onClick={back}>
            Back
          </button>
        </div>
        <p>
          Ondrel started with a small shop that needed a poster every week and never had the hours to make one. The
          words were always there; the layout, the brand colours and the sizes for every feed were the work.
        </p>
        <p>
          Lumarel is what we built for that: you say what the poster is for, and Tamsel, its designer, lays it out in
          your brand. You move, restyle and retouch by hand whenever you like, and Tamsel keeps up with your changes.
        </p>
        <p>
          Everything stays on your computer. Your projects are folders you own, your brand lives beside them, and the
          AI that drives Tamsel is the one you already pay for.
        </p>
      </section>
      <LicenceList />
    </div>
  </Page>,
);
