// The panels' calls to the back end for the brand.
import { api } from "../../bridge/bridge";
import { errorText } from "../../bridge/errors";
import { useDesign } from "../store";
import { firstFreeRole, normalHex, rememberColour, tokenOf } from "./colour";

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

// setBrandColour stores a role's colour; the answer is the new brand.
export async function setBrandColour(role: string, hex: string): Promise<boolean> {
  const value = normalHex(hex);
  if (!value) return false;
  useDesign.setState({ recent: rememberColour(value) });
  try {
    const brandDoc = await api.SetBrandColor(useDesign.getState().projectId, role, value);
    useDesign.setState({ brandDoc, brandError: "" });
    return true;
  } catch (e) {
    useDesign.setState({ brandError: errorText(e) });
    return false;
  }
}

// addBrandColour adds a picked colour as the first free "colour<n>" role
// and answers its token, or null when the brand refused it.
export async function addBrandColour(hex: string): Promise<string | null> {
  const role = firstFreeRole(useDesign.getState().brandDoc?.colors ?? []);
  return (await setBrandColour(role, hex)) ? tokenOf(role) : null;
}
