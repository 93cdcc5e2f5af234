/** The project's source repository; relative links resolve under it. */
export const REPOSITORY = "https://github.com/voxlane/voxlane";

const SCHEME = /^[A-Za-z][A-Za-z0-9+.-]*:/;

/** The address a changelog link opens, or undefined when it is not one we open. */
export function resolveLink(target: string, base = REPOSITORY): string | undefined {
  if (target.startsWith("https://")) return target.length > 8 ? target : undefined;
  if (SCHEME.test(target) || target.startsWith("/") || target.startsWith("#")) return undefined;
  let path = target;
  while (path.startsWith("./")) path = path.slice(2);
  if (path === "" || path.split("/").includes("..")) return undefined;
  try {
    return `${base}/blob/main/${encodeURI(path)}`;
  } catch {
    return undefined; // a lone surrogate has no UTF-8 form
  }
}

export type Piece =
  | { kind: "text" | "code" | "strong" | "em"; text: string }
  | { kind: "link"; text: string; target: string };

const TARGET = "(?:[^()\\s]|\\([^()\\s]*\\))+";
const MARKUP = new RegExp(
  "`([^`]+)`|\\*\\*([^*]+)\\*\\*|\\[([^\\]]+)\\]\\((" + TARGET + ")\\)|(?<![A-Za-z0-9_*])\\*([^*\\s][^*]*)\\*(?![A-Za-z0-9_*])",
  "y",
);

/** Splits an entry's words into plain text and inline markup, left to right. */
export function inlineMarkup(text: string): Piece[] {
  const pieces: Piece[] = [];
  let plain = "";
  let i = 0;
  while (i < text.length) {
    MARKUP.lastIndex = i;
    const m = MARKUP.exec(text);
    if (!m) {
      plain += text[i++];
      continue;
    }
    if (plain) pieces.push({ kind: "text", text: plain });
    plain = "";
    if (m[1] !== undefined) pieces.push({ kind: "code", text: m[1] });
    else if (m[2] !== undefined) pieces.push({ kind: "strong", text: m[2] });
    else if (m[3] !== undefined) pieces.push({ kind: "link", text: m[3], target: m[4] });
    else pieces.push({ kind: "em", text: m[5] });
    i += m[0].length;
  }
  if (plain) pieces.push({ kind: "text", text: plain });
  return pieces;
}
