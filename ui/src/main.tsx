// Page start: theme (and following the system's dark mode), the stored text
// size, middle-click autoscroll, the print views' test entry (only under
// automation), then the root component into "root".
import { StrictMode } from "react";
import { createRoot } from "react-dom/client";
import "./index.css";
import "./print/print.css";
import { api } from "./api";
import { installMiddleClickAutoscroll } from "./lib/autoscroll";
import { applyTextSize, applyTheme, followSystemTheme, readZoom } from "./lib/preferences";
import { installPrintAutomation } from "./print/automation";
import { ApiProvider } from "./shell/ApiContext";
import { AppRoot } from "./shell/AppRoot";

applyTheme();
followSystemTheme();
applyTextSize(readZoom(), api.desktop.setZoom, { atStart: true }).catch(() => {});
installMiddleClickAutoscroll();
installPrintAutomation(api);

createRoot(document.getElementById("root")!).render(
  <StrictMode>
    <ApiProvider api={api}>
      <AppRoot />
    </ApiProvider>
  </StrictMode>,
);
