// "/lumarel?p=<project id>": the design page of one project.
import { DesignPage } from "../design/DesignPage";
import { mount } from "../shell/Page";

import "../styles/design.css";

mount(<DesignPage projectId={new URLSearchParams(window.location.search).get("p") ?? ""} />);
