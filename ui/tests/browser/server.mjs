// A tiny static server for the built page, with the program's content
// security policy on every response, as the desktop shell serves it.
import { createServer } from "node:http";
import { readFile } from "node:fs/promises";
import { extname, join, normalize, sep } from "node:path";

export const CONTENT_SECURITY_POLICY = "default-src 'self'; style-src 'self' 'unsafe-inline'; img-src 'self' data:";

const TYPES = {
  ".html": "text/html; charset=utf-8",
  ".js": "text/javascript; charset=utf-8",
  ".css": "text/css; charset=utf-8",
  ".svg": "image/svg+xml",
  ".png": "image/png",
};

/** The document as the program serves it: "?start=de.dark.dark" writes the
 * language, theme and mode it starts in on the root element, as the program
 * does for the language and theme in force. */
export function withStart(html, start) {
  const [lang, theme, mode] = start.split(".");
  return html.replace(/<html[^>]*>/, `<html lang="${lang}" data-theme="${theme}" data-mode="${mode}">`);
}

/** Serves the folder; `extra` maps paths to texts served in place of files. */
export async function serve(root, extra = {}) {
  const base = normalize(root + sep);
  const server = createServer(async (req, res) => {
    const url = new URL(req.url ?? "/", "http://localhost");
    let path = decodeURIComponent(url.pathname);
    if (path === "/") path = "/index.html";
    const file = normalize(join(base, path));
    const headers = { "Content-Security-Policy": CONTENT_SECURITY_POLICY, "Cache-Control": "no-store" };
    if (!file.startsWith(base)) {
      res.writeHead(403, headers).end();
      return;
    }
    try {
      let body = path in extra ? Buffer.from(extra[path]) : await readFile(file);
      const start = url.searchParams.get("start");
      if (start && path === "/index.html") body = Buffer.from(withStart(body.toString("utf8"), start));
      res.writeHead(200, { ...headers, "Content-Type": TYPES[extname(file)] ?? "application/octet-stream" }).end(body);
    } catch {
      res.writeHead(404, headers).end();
    }
  });
  await new Promise((resolve) => server.listen(0, "127.0.0.1", resolve));
  const { port } = server.address();
  return { url: `http://127.0.0.1:${port}/`, close: () => new Promise((r) => server.close(r)) };
}
