// Browsers mark a cancelled animation's finished promise as handled;
// happy-dom rejects it unhandled, so a toast leaving while a test ends
// fails the run. The unit tests look at what is shown, not at motion.
import { MotionGlobalConfig } from "motion/react";

MotionGlobalConfig.skipAnimations = true;
