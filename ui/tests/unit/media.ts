// jsdom has no media queries: a scriptable "(prefers-color-scheme: dark)".
type Listener = (e: { matches: boolean }) => void;

class ColorScheme {
  dark = false;
  listeners = new Set<Listener>();
  reset() {
    this.dark = false;
    this.listeners.clear();
  }
  set(dark: boolean) {
    this.dark = dark;
    for (const l of [...this.listeners]) l({ matches: dark });
  }
}

export const colorScheme = new ColorScheme();

Object.defineProperty(window, "matchMedia", {
  configurable: true,
  value: (query: string) => ({
    media: query,
    get matches() {
      return query.includes("dark") ? colorScheme.dark : false;
    },
    addEventListener: (_: string, l: Listener) => colorScheme.listeners.add(l),
    removeEventListener: (_: string, l: Listener) => colorScheme.listeners.delete(l),
  }),
});
