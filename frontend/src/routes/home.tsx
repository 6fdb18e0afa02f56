// "/home": the projects and the trash.
import { mount, Page } from "../shell/Page";
import { Logo } from "../ui/Logo";

mount(<Page className="home" bar={{ left: <Logo /> }} />);
