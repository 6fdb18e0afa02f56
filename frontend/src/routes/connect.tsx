// "/connect": setting up and connecting the agent.
import { mount, Page } from "../shell/Page";
import { Logo } from "../ui/Logo";

mount(<Page className="connect" bar={{ left: <Logo /> }} />);
