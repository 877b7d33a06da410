// Above the workspace while the login registration chosen in setup is still unconfirmed.
import { useRef, useState } from "react";
import { t, useLanguage } from "../i18n";
import { useFacade } from "../native/FacadeContext";
import { Button } from "../components/Button";
import { errorText } from "../shared/errors";
import { loginRegistered } from "./setupModel";

export function LoginReminder({ login }: { login: boolean }) {
  useLanguage();
  const facade = useFacade();
  const [shown, setShown] = useState(true);
  const [pending, setPending] = useState(false);
  const [failure, setFailure] = useState("");
  const running = useRef(false);

  const recheck = async () => {
    if (running.current) return;
    running.current = true;
    setPending(true);
    setFailure("");
    try {
      const reply = await facade.saveLoginStart(login, true);
      if (loginRegistered(login, reply)) setShown(false);
      else await facade.openLoginSettings();
    } catch (error) {
      setFailure(errorText(error));
    } finally {
      running.current = false;
      setPending(false);
    }
  };

  if (!shown) return null;
  return (
    <div className="notice login-reminder" data-tone="warning" role="status">
      <p className="notice-body">{t("Check the login item registration for recording at your next login.")}</p>
      {failure ? <p className="notice-body">{failure}</p> : null}
      <div className="notice-actions readiness-controls">
        <Button pending={pending} onPress={() => void recheck()}>
          {t("Check registration")}
        </Button>
      </div>
    </div>
  );
}
