// The page's entry module: connects the native bridge and mounts the application.
import { StrictMode } from "react";
import { createRoot } from "react-dom/client";
import { App } from "./App";
import { exposeBridge } from "./native/bridge";
import "./styles/main.css";

exposeBridge();

createRoot(document.getElementById("root")!).render(
  <StrictMode>
    <App />
  </StrictMode>,
);
