import { useState, type MouseEvent } from "react";
import { useTranslation } from "react-i18next";
import { callCommand, toAppError } from "../ipc/client";
import type { AppError, Stamp } from "../ipc/types";
import { FieldError } from "../controls/FieldError";
import { embeddedChangelog } from "../changelog/embedded";
import { inlineMarkup, resolveLink } from "../changelog/links";
import { CATEGORIES, padPlan, type Changelog, type Entry, type Section } from "../changelog/parse";
import css from "../changelog/changelog.module.css";

export type OpenLink = (url: string) => Promise<unknown>;

const openLink: OpenLink = (url) => callCommand("open_link", { url });

/** What changed in each version, newest first, beside the installed build. */
export function ChangelogView(props: { stamp: Stamp | undefined; changelog?: Changelog; open?: OpenLink }) {
  const { t, i18n } = useTranslation();
  const [error, setError] = useState<AppError>();
  const changelog = props.changelog ?? embeddedChangelog(i18n.language);
  const open = props.open ?? openLink;

  // Every link inside opens in the user's browser, never in this window.
  const onClick = (e: MouseEvent) => {
    const link = (e.target as Element).closest?.("a[href]");
    if (!link) return;
    e.preventDefault();
    if (e.type === "auxclick" && e.button !== 1) return;
    setError(undefined);
    open((link as HTMLAnchorElement).href).catch((err) => setError(toAppError(err)));
  };

  const stamp = props.stamp ? `${t("app.name")} ${props.stamp.version} (${props.stamp.sha})` : t("app.buildUnknown");
  let body;
  if (changelog.problem) {
    body = (
      <div className="card empty" role="status">
        <strong>{t("help.changelog.unreadable")}</strong>
        <p>{t("help.changelog.unreadableAt", { line: changelog.problem.line, message: changelog.problem.message })}</p>
      </div>
    );
  } else if (changelog.sections.length === 0) {
    body = (
      <div className="card empty" role="status">
        <strong>{t("help.changelog.empty")}</strong>
        <p>{t("help.changelog.emptyHint")}</p>
      </div>
    );
  } else {
    body = changelog.sections.map((s, i) => <SectionCard key={`${s.date}-${s.time}-${i}`} section={s} index={i} />);
  }
  return (
    <section aria-labelledby="view-title" className={css.landing} onClick={onClick} onAuxClick={onClick}>
      <h2 id="view-title">{t("nav.changelog")}</h2>
      <p className={`${css.installed} muted small`}>
        {t("help.changelog.installed")} <span className={css.monoLine}>{stamp}</span>
      </p>
      <FieldError error={error} />
      {body}
    </section>
  );
}

function Link({ target, children }: { target: string; children: string }) {
  const url = resolveLink(target);
  return url ? <a href={url}>{children}</a> : <>{children}</>;
}

function Words({ text }: { text: string }) {
  return (
    <>
      {inlineMarkup(text).map((p, i) => {
        switch (p.kind) {
          case "code":
            return <code key={i}>{p.text}</code>;
          case "strong":
            return <strong key={i}>{p.text}</strong>;
          case "em":
            return <em key={i}>{p.text}</em>;
          case "link":
            return <Link key={i} target={p.target}>{p.text}</Link>;
          default:
            return <span key={i}>{p.text}</span>;
        }
      })}
    </>
  );
}

function EntryLine({ entry }: { entry: Entry }) {
  const source = resolveLink(entry.link);
  return (
    <li>
      {entry.unit !== null && <code className={css.unit}>{entry.unit}</code>} <Words text={entry.text} />{" "}
      {source && <a className={css.source} href={source}>{padPlan(entry.plan)}</a>}
    </li>
  );
}

function SectionCard({ section, index }: { section: Section; index: number }) {
  const { t } = useTranslation();
  const id = `changelog-${index}`;
  return (
    <article className="card sect" aria-labelledby={id}>
      <h3 id={id}>{section.date}{section.time !== null && ` ${section.time} UTC`}</h3>
      <p className="small muted">
        {t("help.changelog.plans")}{" "}
        {section.plans.map((p, i) => (
          <span key={i}>
            {i > 0 && ", "}
            <Link target={p.link}>{`${padPlan(p.plan)} ${p.title.trim()}`.trim()}</Link>
          </span>
        ))}
      </p>
      {section.versions.length > 0 && (
        <p className="small muted">
          {t("help.changelog.versions")} {section.versions.map((v) => `${v.unit} ${v.version}`).join(", ")}
        </p>
      )}
      {CATEGORIES.filter((c) => section.entries.some((e) => e.category === c)).map((c) => (
        <div key={c}>
          <h4>{t(`help.category.${c.toLowerCase()}`)}</h4>
          <ul className={css.entries}>
            {section.entries.filter((e) => e.category === c).map((e, i) => <EntryLine key={i} entry={e} />)}
          </ul>
        </div>
      ))}
    </article>
  );
}
