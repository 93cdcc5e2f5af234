export const CATEGORIES = ["Added", "Changed", "Deprecated", "Removed", "Fixed", "Security"] as const;
export type Category = (typeof CATEGORIES)[number];

export interface PlanLink { plan: number; title: string; link: string }
export interface UnitVersion { unit: string; version: string }
export interface Entry { category: Category; unit: string | null; text: string; plan: number; link: string }
export interface Section { date: string; time: string | null; plans: PlanLink[]; versions: UnitVersion[]; entries: Entry[] }
export interface Changelog { sections: Section[]; problem?: { line: number; message: string } }

const MAX_PLAN = 4294967295;
const DATE = /^\d{4}-\d{2}-\d{2}$/;
const TIME = /^([01]\d|2[0-3]):[0-5]\d UTC$/;

/** An optional "+" and decimal digits, at most 2^32 - 1. */
export function planNumber(text: string): number | undefined {
  if (!/^\+?\d+$/.test(text)) return undefined;
  const n = Number(text.replace(/^\+/, ""));
  return n <= MAX_PLAN ? n : undefined;
}

export function padPlan(n: number): string {
  return String(n).padStart(4, "0");
}

export function splitLines(text: string): string[] {
  if (text === "") return [];
  const lines = text.split("\n").map((l) => (l.endsWith("\r") ? l.slice(0, -1) : l));
  if (text.endsWith("\n")) lines.pop();
  return lines;
}

class LineError extends Error {}

function heading(rest: string): { date: string; time: string | null } {
  const dot = rest.indexOf(" · ");
  if (dot < 0) throw new LineError("not a section heading");
  const when = rest.slice(0, dot);
  const after = rest.slice(dot + 3);
  const space = when.indexOf(" ");
  const date = space < 0 ? when : when.slice(0, space);
  const time = space < 0 ? null : when.slice(space + 1);
  if (!DATE.test(date) || (time !== null && !TIME.test(time))) throw new LineError("not a section heading");
  const list = after.startsWith("plans ") ? after.slice(6) : after.startsWith("plan ") ? after.slice(5) : undefined;
  if (list === undefined || list.split(", ").some((p) => planNumber(p) === undefined)) throw new LineError("not a section heading");
  return { date, time: time === null ? null : time.slice(0, 5) };
}

function planLinks(rest: string): PlanLink[] {
  const links: PlanLink[] = [];
  let s = rest;
  for (;;) {
    if (!s.startsWith("[")) throw new LineError("not a list of plan links");
    const close = s.indexOf("](");
    if (close < 0) throw new LineError("not a list of plan links");
    const end = s.indexOf(")", close + 2);
    if (end < 0) throw new LineError("not a list of plan links");
    const label = s.slice(1, close);
    const space = label.indexOf(" ");
    const plan = planNumber(space < 0 ? label : label.slice(0, space));
    if (plan === undefined) throw new LineError("not a list of plan links");
    links.push({ plan, title: space < 0 ? "" : label.slice(space + 1), link: s.slice(close + 2, end) });
    s = s.slice(end + 1);
    if (s === "") return links;
    if (!s.startsWith(", ")) throw new LineError("not a list of plan links");
    s = s.slice(2);
  }
}

function versions(rest: string): UnitVersion[] {
  return rest.split(", ").map((item) => {
    const space = item.lastIndexOf(" ");
    if (space < 0) throw new LineError("not a list of versions");
    return { unit: item.slice(0, space), version: item.slice(space + 1) };
  });
}

function entry(category: Category, rest: string): Entry {
  if (!rest.endsWith("))")) throw new LineError("not an entry");
  const body = rest.slice(0, -2);
  const at = body.lastIndexOf(" ([");
  if (at < 0) throw new LineError("not an entry");
  const words = body.slice(0, at);
  const source = body.slice(at + 3);
  const split = source.indexOf("](");
  if (split < 0) throw new LineError("not an entry");
  const plan = planNumber(source.slice(0, split));
  if (plan === undefined) throw new LineError("not an entry");
  const link = source.slice(split + 2);
  const unit = /^`([^`]*\S[^`]*)`:( |$)/.exec(words);
  if (unit) return { category, unit: unit[1], text: words.slice(unit[0].length).trim(), plan, link };
  return { category, unit: null, text: words.trim(), plan, link };
}

/** Reads the changelog dialect: the first faulty line ends the parse with
 * its number and reason; sections come out newest first. */
export function parseChangelog(text: string): Changelog {
  const lines = splitLines(text);
  const start = lines.findIndex((l) => l.startsWith("## "));
  if (start < 0) return { sections: [] };
  const sections: Section[] = [];
  let section: Section | undefined;
  let category: Category | undefined;
  for (let i = start; i < lines.length; i++) {
    const line = lines[i];
    if (line.trim() === "") continue;
    try {
      if (line.startsWith("## ")) {
        const { date, time } = heading(line.slice(3));
        section = { date, time, plans: [], versions: [], entries: [] };
        sections.push(section);
        category = undefined;
      } else if (line.startsWith("### ")) {
        const name = line.slice(4).trim();
        if (!(CATEGORIES as readonly string[]).includes(name)) throw new LineError("unknown category");
        category = name as Category;
      } else if (!category && line.startsWith("- Plans: ")) {
        section!.plans = planLinks(line.slice(9));
      } else if (!category && line.startsWith("- Versions: ")) {
        section!.versions = versions(line.slice(12));
      } else if (category && line.startsWith("- ")) {
        section!.entries.push(entry(category, line.slice(2)));
      } else {
        throw new LineError("unexpected line");
      }
    } catch (e) {
      if (!(e instanceof LineError)) throw e;
      return { sections: [], problem: { line: i + 1, message: `${e.message}: \`${line}\`` } };
    }
  }
  const key = (s: Section) => `${s.date} ${s.time ?? "00:00"}`;
  const order = sections.map((s, i) => ({ s, i }));
  order.sort((a, b) => (key(a.s) < key(b.s) ? 1 : key(a.s) > key(b.s) ? -1 : a.i - b.i));
  return { sections: order.map((o) => o.s) };
}
