// The appearance controls: text size (five presets) and theme.
import { useEffect, useState } from "react";
import { useApi } from "../shell/ApiContext";
import {
  applyTextSize,
  nearestTextSize,
  onTextSizeApplied,
  onThemeApplied,
  readTheme,
  readZoom,
  setTheme,
  TEXT_SIZES,
  type Theme,
} from "../lib/preferences";
import { MonitorIcon, MoonIcon, SunIcon } from "./Icon";

const GROUP = "inline-flex items-center gap-1 rounded-lg border border-[var(--lk-border)] bg-[var(--lk-card)] p-1";
const ITEM = "rounded-md px-2 py-1 leading-none text-[var(--lk-fg)] hover:bg-[var(--lk-quiet-bg)] aria-pressed:bg-[var(--lk-accent-bg)] aria-pressed:text-[var(--lk-accent-fg)]";

export function TextSizeControl({ compact }: { compact?: boolean }) {
  const api = useApi();
  const [percent, setPercent] = useState(readZoom);
  useEffect(() => onTextSizeApplied(setPercent), []);
  const current = nearestTextSize(percent);
  return (
    <div className="flex items-center gap-2">
      {!compact && (
        <span className="text-sm text-[var(--lk-muted)]" id="text-size-label">
          Text size
        </span>
      )}
      <div role="group" aria-label="Text size" className={GROUP}>
        {TEXT_SIZES.map((size, i) => (
          <button
            key={size.percent}
            type="button"
            className={`${ITEM} min-w-8`}
            style={{ fontSize: `${11 + i * 2.5}px` }}
            title={`${size.label} (${size.percent}%)`}
            aria-label={`${size.label} text (${size.percent}%)`}
            aria-pressed={size === current}
            onClick={() => {
              setPercent(size.percent);
              applyTextSize(size.percent, api.desktop.setZoom).catch(() => {});
            }}
          >
            Aa
          </button>
        ))}
      </div>
    </div>
  );
}

const THEME_CHOICES: { theme: Theme; label: string; Icon: typeof SunIcon }[] = [
  { theme: "light", label: "Light", Icon: SunIcon },
  { theme: "dark", label: "Dark", Icon: MoonIcon },
  { theme: "system", label: "System", Icon: MonitorIcon },
];

export function ThemeControl() {
  const [theme, set] = useState(readTheme);
  useEffect(() => onThemeApplied(() => set(readTheme())), []);
  return (
    <div role="group" aria-label="Theme" className={GROUP}>
      {THEME_CHOICES.map(({ theme: t, label, Icon }) => (
        <button key={t} type="button" className={`${ITEM} flex items-center gap-1.5 text-sm`} aria-pressed={theme === t} title={`${label} theme`} onClick={() => setTheme(t)}>
          <Icon width={16} height={16} />
          {label}
        </button>
      ))}
    </div>
  );
}

/** Text size and theme side by side, as the sign-in screens show them under their card. */
export function AppearanceControls({ className = "" }: { className?: string }) {
  return (
    <div className={`flex flex-wrap items-center justify-center gap-3 ${className}`}>
      <TextSizeControl />
      <ThemeControl />
    </div>
  );
}
