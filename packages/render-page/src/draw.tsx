// The scene renderer lives in the kit (SceneView draws with it too).
export * from "../../kit/src/sceneview";
