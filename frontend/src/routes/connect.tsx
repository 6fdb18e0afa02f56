// "/connect": setting up and connecting the agent.
import { Connect } from "../pages/connect/Connect";
import { mount } from "../shell/Page";

import "../styles/pages.css";

mount(<Connect />);
