// The animation features, loaded after the page's first paint.
import { domAnimation } from "motion/react";

export default domAnimation;
