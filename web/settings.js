// The reading settings, chosen once and kept for every book in this browser:
// font size, theme, line spacing and line width. The shell follows the theme
// (data-theme on <html>); the pages get the rest through their bridge.
const KEY = 'ebook-reading';
export const FONT_STEPS = [80, 90, 100, 115, 130, 150, 175, 200];  // percent
export const SPACINGS = [0, 1.5, 1.8, 2.1];  // 0: the page's own
export const WIDTHS = [0, 48, 36, 28];  // em; 0: the page's own
export const THEMES = ['system', 'light', 'sepia', 'dark'];

const DEFAULTS = {font: 2, theme: 'system', spacing: 0, width: 0};

export function loadSettings() {
  let kept = {};
  try { kept = JSON.parse(localStorage.getItem(KEY) || '{}') || {}; } catch (e) { kept = {}; }
  const s = {...DEFAULTS};
  if (Number.isInteger(kept.font) && kept.font >= 0 && kept.font < FONT_STEPS.length) s.font = kept.font;
  if (THEMES.includes(kept.theme)) s.theme = kept.theme;
  if (Number.isInteger(kept.spacing) && kept.spacing >= 0 && kept.spacing < SPACINGS.length) s.spacing = kept.spacing;
  if (Number.isInteger(kept.width) && kept.width >= 0 && kept.width < WIDTHS.length) s.width = kept.width;
  return s;
}

export function saveSettings(s) {
  try { localStorage.setItem(KEY, JSON.stringify(s)); } catch (e) { /* private mode: this visit only */ }
}

const prefersDark = () => window.matchMedia && window.matchMedia('(prefers-color-scheme: dark)').matches;

// light, sepia or dark: "system" is dark when the system prefers it.
export function themeOf(s) {
  return s.theme === 'system' ? (prefersDark() ? 'dark' : 'light') : s.theme;
}

// The shell's colours; `onChange` runs again when the system's preference
// changes.
export function applyTheme(s, onChange) {
  document.documentElement.dataset.theme = themeOf(s);
  if (onChange && window.matchMedia) {
    window.matchMedia('(prefers-color-scheme: dark)').addEventListener('change', onChange);
  }
}

// What the page bridge applies to a page.
export function lookOf(s) {
  return {ebook: 'look', size: FONT_STEPS[s.font], theme: themeOf(s), spacing: SPACINGS[s.spacing],
    width: WIDTHS[s.width]};
}
