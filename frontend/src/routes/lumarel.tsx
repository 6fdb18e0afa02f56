// "/lumarel?p=<project id>": the design page of one project.
import { mount, Page } from "../shell/Page";

mount(<Page className="design" />);
