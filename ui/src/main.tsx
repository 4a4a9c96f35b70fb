// Page start: theme, then the root component into "root".
import { StrictMode } from "react";
import { createRoot } from "react-dom/client";
import "./index.css";
import { api } from "./api";
import { StatusScreen } from "./StatusScreen";

function applyTheme(): void {
  let theme = "system";
  try {
    theme = localStorage.getItem("tamrick.theme") ?? "system";
  } catch {
    /* storage unavailable: the default applies */
  }
  const dark = theme === "dark" || (theme !== "light" && window.matchMedia?.("(prefers-color-scheme: dark)").matches);
  document.documentElement.classList.toggle("dark", Boolean(dark));
}

applyTheme();
window.matchMedia?.("(prefers-color-scheme: dark)").addEventListener?.("change", applyTheme);

createRoot(document.getElementById("root")!).render(
  <StrictMode>
    <StatusScreen api={api} />
  </StrictMode>,
);
