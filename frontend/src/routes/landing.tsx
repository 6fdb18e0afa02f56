// "/": the sign-in landing.
import { mount, Page } from "../shell/Page";
import { WordMark } from "../ui/Mark";

mount(
  <Page className="landing">
    <WordMark />
  </Page>,
);
