import { useLayoutEffect, useMemo, useRef, useState } from "react";
import { useTranslation } from "react-i18next";
import { callCommand, toAppError } from "../ipc/client";
import type { SettingsPayload } from "../ipc/types";
import type { PageId } from "../frame/pages";
import { DeleteAllDialog } from "../history/DeleteAllDialog";
import { actionAt, HistoryRow, rowTexts, shownTextOf, type RowAction } from "../history/HistoryRow";
import { useHistoryLoader, useMinuteClock } from "../history/hooks";
import { LineIcon, Pending, SlimState, StateCard, type Load } from "../shared/StateCard";
import { RetranscribeDialog } from "../history/RetranscribeDialog";
import { Toast, useToaster } from "../shared/Toast";
import { UnlockCard } from "../history/UnlockCard";
import { useHistoryState } from "../history/useHistoryState";
import type { HistoryItem, HistoryState } from "../history/types";
import s from "../history/history.module.css";
import { errorText } from "../ipc/errorText";

export interface HistoryActions {
  navigate: (page: PageId) => void;
  copy: (text: string) => Promise<void>;
  paste: (item: { id: number }) => Promise<unknown>;
}

/** The stored transcriptions, newest first, in pages, with search. */
/** `shortcut`: the dictation shortcut as a sentence names it. */
/** `load`: the settings' read while they are none. */
export function HistoryView(props: {
  settings: SettingsPayload | undefined;
  shortcut: string | undefined;
  actions: HistoryActions;
  load?: Load;
}) {
  const { t } = useTranslation();
  const reload = useRef<(() => void) | undefined>(undefined);
  const { state, load: stateLoad } = useHistoryState(() => reload.current?.());
  const heading = <h2 id="view-title">{t("nav.history")}</h2>;
  const { settings } = props;
  let content;
  if (!settings || !state) {
    content = (
      <>
        {heading}
        {settings ? <Pending title={t("app.historyFailed")} load={stateLoad} /> : <Pending title={t("app.settingsFailed")} load={props.load} />}
      </>
    );
  } else if (state.error) {
    content = (
      <>
        {heading}
        <StateCard icon="error" title={t("history.unavailableTitle")} text={errorText(t, state.error)} />
      </>
    );
  } else if (!settings.config.history.enabled) {
    content = (
      <>
        {heading}
        <StateCard icon="history" title={t("history.offTitle")} text={t("history.offText")}>
          <button type="button" className="btn" onClick={() => props.actions.navigate("privacy")}>{t("history.offButton")}</button>
        </StateCard>
      </>
    );
  } else {
    const shortcut = props.shortcut ?? settings.config.dictation.hotkey;
    content = <OpenHistory state={state} shortcut={shortcut} actions={props.actions} reload={reload} />;
  }
  return (
    <section aria-labelledby="view-title" className="history">
      {content}
    </section>
  );
}

function OpenHistory(props: {
  state: HistoryState;
  shortcut: string;
  actions: HistoryActions;
  reload: React.RefObject<(() => void) | undefined>;
}) {
  const { t, i18n } = useTranslation();
  const { state, actions } = props;
  const [query, setQuery] = useState("");
  const [pending, setPending] = useState<ReadonlySet<number>>(new Set());
  const [deleted, setDeleted] = useState<ReadonlySet<number>>(new Set());
  const [retranscribe, setRetranscribe] = useState<HistoryItem>();
  const [resetOpen, setResetOpen] = useState(false);
  const { toaster, toast } = useToaster();
  const listRef = useRef<HTMLUListElement>(null);
  const headingRef = useRef<HTMLHeadingElement>(null);
  const refocus = useRef<number | "list">(undefined);
  const clock = useMinuteClock();
  const locked = state.encryption === "locked";
  const loader = useHistoryLoader(query, !locked);
  // The view's state source reloads the list that is shown now.
  useLayoutEffect(() => {
    props.reload.current = loader.reload;
    return () => {
      props.reload.current = undefined;
    };
  });

  useLayoutEffect(() => {
    const target = refocus.current;
    if (target === undefined) return;
    refocus.current = undefined;
    const list = listRef.current;
    const row = target === "list" ? null : list?.querySelector<HTMLElement>(`li[data-id="${target}"]`);
    (row ?? list ?? headingRef.current)?.focus();
  });

  const visible = loader.entries.filter((e) => !pending.has(e.item.id) && !deleted.has(e.item.id));
  // A count behind the list (one that could not be read) never reads "3 of 0".
  const remaining = Math.max(visible.length, state.count - pending.size);
  const searching = query.trim() !== "";
  // Until its first page, or after a first page that failed, the list has
  // nothing to count: its loading or its failure stands in for it.
  const listPending = !loader.loaded || (loader.error !== undefined && loader.entries.length === 0);
  const fail = (e: unknown) => {
    const err = toAppError(e);
    toaster.show(errorText(t, err));
  };
  const without = (set: ReadonlySet<number>, id: number) => {
    const next = new Set(set);
    next.delete(id);
    return next;
  };

  const remove = (id: number) => {
    // The focus was on the row that goes: it moves on to a neighbour instead
    // of falling out of the page; Undo brings it back to the row.
    const at = visible.findIndex((e) => e.item.id === id);
    if (listRef.current?.contains(document.activeElement)) refocus.current = (visible[at + 1] ?? visible[at - 1])?.item.id ?? "list";
    setPending((p) => new Set(p).add(id));
    toaster.show(t("history.deleted"), {
      action: {
        label: t("history.undo"),
        run: () => {
          refocus.current = id;
          setPending((p) => without(p, id));
        },
      },
      onEnd: () => {
        callCommand("history_delete", { id }).then(
          () => {
            setDeleted((d) => new Set(d).add(id));
            setPending((p) => without(p, id));
          },
          (e) => {
            setPending((p) => without(p, id));
            fail(e);
          },
        );
      },
    });
  };

  const act = (a: RowAction) => {
    switch (a.kind) {
      case "copy":
        actions.copy(shownTextOf(a.item)).then(() => toaster.show(t("history.copied")), fail);
        break;
      case "paste":
        actions.paste(a.item).then(() => toaster.show(t("history.pasted")), fail);
        break;
      case "retranscribe":
        setRetranscribe(a.item);
        break;
      case "explain":
        toaster.show(a.text);
        break;
      case "showDictated":
        callCommand("use_revision", { id: a.item.id, revision: null }).catch(fail);
        break;
      case "remove":
        remove(a.id);
        break;
    }
  };

  const texts = useMemo(() => rowTexts(t), [t]);
  const entryOf = (id: number) => loader.entries.find((e) => e.item.id === id);
  const onListClick = (e: React.MouseEvent) => {
    const a = actionAt(e.target, entryOf, texts);
    if (a) act(a);
  };

  const overlays = (
    <>
      {retranscribe && (
        <RetranscribeDialog
          item={retranscribe}
          onClose={() => setRetranscribe(undefined)}
          onReplaced={() => {
            setRetranscribe(undefined);
            toaster.show(t("history.replaced"));
          }}
        />
      )}
      {resetOpen && (
        <DeleteAllDialog
          reset
          count={state.count}
          onClose={() => setResetOpen(false)}
          onDone={() => {
            setResetOpen(false);
            toaster.show(t("history.deletedAll"));
          }}
        />
      )}
      <Toast toast={toast} toaster={toaster} />
    </>
  );
  const heading = <h2 id="view-title" tabIndex={-1} ref={headingRef}>{t("nav.history")}</h2>;

  if (locked) {
    return (
      <>
        {heading}
        <UnlockCard held={state.held} onForgot={() => setResetOpen(true)} />
        {overlays}
      </>
    );
  }
  if (remaining === 0 && !searching) {
    return (
      <>
        {heading}
        <StateCard icon="speech" title={t("history.emptyTitle")} text={t("history.emptyText", { hotkey: props.shortcut })} />
        {overlays}
      </>
    );
  }
  return (
    <>
      <div className={s.hhead}>
        {heading}
        {state.passphrase && state.encryption === "on" && (
          <button type="button" className="btn" onClick={() => callCommand("lock_history").catch(fail)}>
            <LineIcon icon="lock" size={12} /> {t("history.lock")}
          </button>
        )}
        <input
          type="search"
          aria-label={t("history.search")}
          placeholder={t("history.search")}
          value={query}
          onChange={(e) => setQuery(e.target.value)}
        />
      </div>
      {state.readOnly && <div className="warnbox" role="status">{t("errors.historyReadOnly")}</div>}
      {state.encryption === "keyUnavailable" && <div className="warnbox" role="status">{t("errors.historyNoKey")}</div>}
      {loader.error && loader.entries.length > 0 && (
        <div className="err" role="alert">
          {errorText(t, loader.error)}{" "}
          <button type="button" className="lnk" onClick={loader.reload}>{t("app.retry")}</button>
        </div>
      )}
      {listPending ? (
        <Pending title={t("app.historyFailed")} load={{ error: loader.error, retry: loader.reload }} />
      ) : (
        <p className={`muted small ${s.count}`}>{t("history.count", { n: visible.length, m: remaining })}</p>
      )}
      {listPending ? null : visible.length === 0 && searching ? (
        <SlimState>{t("history.noMatch", { q: query.trim() })}</SlimState>
      ) : (
        <ul className={`card ${s.hlist}`} aria-label={t("nav.history")} onClick={onListClick} ref={listRef} tabIndex={-1}>
          {visible.map((e) => (
            <HistoryRow key={e.item.id} entry={e} clock={clock} t={t} texts={texts} lang={i18n.language} />
          ))}
        </ul>
      )}
      {loader.more && (
        <button type="button" className={`btn ${s.more}`} onClick={loader.loadMore}>{t("history.more")}</button>
      )}
      {overlays}
    </>
  );
}
