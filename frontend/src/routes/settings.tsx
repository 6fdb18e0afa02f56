// "/settings": account, connection, brands, updates, advanced.
import { Settings } from "../pages/settings/Settings";
import { mount } from "../shell/Page";

import "../styles/pages.css";

mount(<Settings />);
