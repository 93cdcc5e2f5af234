import { useTranslation } from "react-i18next";
import type { AppError } from "../ipc/types";
import { errorText } from "../ipc/errorText";

/** The error line of a control: the text of the error's key and parameters. */
export function FieldError({ error, alert = true }: { error: AppError | null | undefined; alert?: boolean }) {
  const { t } = useTranslation();
  if (!error) return null;
  return (
    <div className="err" role={alert ? "alert" : undefined}>
      {errorText(t, error)}
    </div>
  );
}
