import { useTranslation } from "react-i18next";
import { FieldError } from "../controls/FieldError";
import { callCommand } from "../ipc/client";
import { Dialog } from "../shared/Dialog";
import { useDialogAction } from "../shared/useDialogAction";

/** Confirms deleting the whole history, or with `reset` the way out of a
 * forgotten passphrase. */
export function DeleteAllDialog(props: { count: number; reset?: boolean; onClose: () => void; onDone: () => void }) {
  const { t } = useTranslation();
  const { busy, error, run } = useDialogAction();
  const confirm = () =>
    run(async () => {
      await callCommand(props.reset ? "history_reset" : "history_delete_all");
      props.onDone();
    });
  return (
    <Dialog
      title={t("privacy.deleteAllTitle")}
      onClose={busy ? undefined : props.onClose}
      buttons={
        <>
          <button type="button" className="btn" disabled={busy} onClick={props.onClose}>{t("privacy.cancel")}</button>
          <button type="button" className="btn dfill" disabled={busy} onClick={() => void confirm()}>{t("privacy.deleteAllOk")}</button>
        </>
      }
    >
      <p>{t("privacy.deleteAllText", { n: props.count })}</p>
      {props.reset && <p className="small muted">{t("privacy.resetNote")}</p>}
      <FieldError error={error} />
    </Dialog>
  );
}
