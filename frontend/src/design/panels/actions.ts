// The panels' calls to the back end for the brand.
import { api } from "../../bridge/bridge";
import { errorText } from "../../bridge/errors";
import { useDesign } from "../store";

export async function loadBrand(): Promise<void> {
  const projectId = useDesign.getState().projectId;
  if (!projectId) return;
  try {
    const brandDoc = await api.Brand(projectId);
    if (useDesign.getState().projectId === projectId) useDesign.setState({ brandDoc, brandError: "" });
  } catch (e) {
    useDesign.setState({ brandError: errorText(e) });
  }
}

// The brand colour calls live with the colour picker, which adds colours
// to the brand too.
export { addBrandColour, setBrandColour } from "../ColourPopover";
