// "/about": the house story and the open-source licences.
import { LicenceList } from "../about/LicenceList";
import { mount, Page } from "../shell/Page";
import { Logo } from "../ui/Logo";

mount(
  <Page className="about" bar={{ left: <Logo /> }}>
    <LicenceList />
  </Page>,
);
