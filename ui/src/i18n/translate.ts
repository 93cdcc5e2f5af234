// The page's translation layer: nested texts per language, a fallback
// language, and "{{name}}" placeholders filled with the values as they are.
// It offers the part of i18next's interface that the page uses, and stands in
// for it (vite.config.ts), at a fiftieth of its size in the script.

type Tree = { readonly [key: string]: string | Tree };
type Resources = Readonly<Record<string, { readonly translation: Tree }>>;

export type TOptions = { readonly lng?: string; readonly [name: string]: unknown };
export type TFunction = (key: string, options?: TOptions) => string;

export interface InitOptions {
  resources: Resources;
  lng: string;
  fallbackLng: string;
  supportedLngs: readonly string[];
  [option: string]: unknown;
}

interface Plugin {
  init(instance: Translator): void;
}

const PLACEHOLDER = /\{\{\s*(\w+)\s*\}\}/g;

function lookup(tree: Tree | undefined, key: string): string | undefined {
  let node: string | Tree | undefined = tree;
  for (const part of key.split(".")) {
    if (typeof node !== "object") return undefined;
    node = node[part];
  }
  return typeof node === "string" ? node : undefined;
}

export class Translator {
  language = "en";
  isInitialized = false;
  private resources: Resources = {};
  private fallback = "en";
  private supported: readonly string[] = [];
  private readonly fixed = new Map<string, TFunction>();
  private readonly listeners = new Set<(lng: string) => void>();

  use(plugin: Plugin): this {
    plugin.init(this);
    return this;
  }

  init(options: InitOptions): Promise<TFunction> {
    this.resources = options.resources;
    this.fallback = options.fallbackLng;
    this.supported = options.supportedLngs;
    this.language = this.resolve(options.lng);
    this.isInitialized = true;
    return Promise.resolve(this.t);
  }

  /** A regional variant counts as its language; another language falls back. */
  private resolve(lng: string): string {
    const base = lng.toLowerCase().split(/[-_]/)[0];
    return this.supported.includes(base) ? base : this.fallback;
  }

  changeLanguage(lng: string): Promise<TFunction> {
    const next = this.resolve(lng);
    if (next !== this.language) {
      this.language = next;
      for (const listener of [...this.listeners]) listener(next);
    }
    return Promise.resolve(this.t);
  }

  on(_event: "languageChanged", listener: (lng: string) => void): void {
    this.listeners.add(listener);
  }

  off(_event: "languageChanged", listener: (lng: string) => void): void {
    this.listeners.delete(listener);
  }

  exists(key: string, options?: TOptions): boolean {
    return this.find(key, options?.lng ?? this.language) !== undefined;
  }

  private find(key: string, lng: string): string | undefined {
    const language = lng === this.language ? lng : this.resolve(lng);
    return lookup(this.resources[language]?.translation, key) ?? lookup(this.resources[this.fallback]?.translation, key);
  }

  /** The text of a key, or the key itself when no language has it. A
   * placeholder without its value stays as written; inserted values are not
   * read for placeholders again. */
  t: TFunction = (key, options) => {
    const text = this.find(key, options?.lng ?? this.language);
    if (text === undefined) return key;
    if (!options) return text;
    return text.replace(PLACEHOLDER, (whole, name: string) => {
      if (!Object.prototype.hasOwnProperty.call(options, name)) return whole;
      const value = options[name];
      return value === undefined || value === null ? "" : String(value);
    });
  };

  /** A text function bound to one language; the same function for as long
   * as the language holds, so that what is worked out from it can be kept. */
  getFixedT(lng: string): TFunction {
    let t = this.fixed.get(lng);
    if (!t) {
      t = (key, options) => this.t(key, { lng, ...options });
      this.fixed.set(lng, t);
    }
    return t;
  }
}

export type i18n = Translator;

const i18next = new Translator();
export default i18next;
