// "/settings": account, connection, brands, updates, advanced.
import { mount, Page } from "../shell/Page";
import { Logo } from "../ui/Logo";

mount(<Page className="settings" bar={{ left: <Logo /> }} />);
