// "/home": the projects and the trash.
import { Home } from "../pages/home/Home";
import { mount } from "../shell/Page";

import "../styles/pages.css";

mount(<Home />);
