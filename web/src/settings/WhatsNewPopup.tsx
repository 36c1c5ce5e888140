// The what's-new pop-up the frame mounts: after an update, the entries this user hasn't seen, at
// most once a day.
import { useQuery } from "@tanstack/react-query";
import { useEffect, useRef, useState } from "react";
import { Link, useLocation } from "react-router";
import { readFlow } from "../auth/flow";
import { useSession } from "../app/session";
import { authStatusQuery } from "../cache/keys";
import { toast } from "../services/toast";
import { DialogFooter } from "../ui/blocks";
import { Modal } from "../ui/Modal";
import { entryFilter, type WhatsNewEntry } from "./whats_new";
import { moreLinkText, popupDecision, POPUP_DELAY_MS, POPUP_LIMIT, useSaveWhatsNew, useWhatsNewState } from "./whats_new_state";
import { WhatsNewItem } from "./WhatsNewEntries";
import "./settings.css";

export function WhatsNewPopup() {
  const { user, own } = useSession();
  const location = useLocation();
  const status = useQuery({ ...authStatusQuery(), enabled: user !== null });
  const { state } = useWhatsNewState();
  const save = useSaveWhatsNew();
  const [shown, setShown] = useState<WhatsNewEntry[] | null>(null);
  const shownOnce = useRef(false);
  const gotIt = useRef<HTMLButtonElement>(null);

  const filter = entryFilter(own, status.isSuccess, user?.kestle ?? false);
  const held = user === null || shown !== null || shownOnce.current || location.pathname === "/updates" || readFlow() !== null;
  const decision = popupDecision({ state, filter, now: Date.now(), createdAt: Date.parse(user?.createdAt ?? ""), held });
  const decisionKey = JSON.stringify(decision.kind === "show" ? decision.entries.map((entry) => entry.id) : decision);

  useEffect(() => {
    if (decision.kind === "save") {
      void save(decision.change);
      return;
    }
    if (decision.kind !== "show") return;
    const timer = setTimeout(() => {
      shownOnce.current = true;
      setShown(decision.entries);
      void save(decision.change);
    }, POPUP_DELAY_MS);
    return () => clearTimeout(timer);
  }, [decisionKey]); // eslint-disable-line react-hooks/exhaustive-deps

  useEffect(() => {
    if (shown) gotIt.current?.focus();
  }, [shown]);

  if (!shown) return null;
  const close = () => setShown(null);
  return (
    <Modal title="What's new" onClose={close}>
      <div className="whats-new-popup">
        {shown.slice(0, POPUP_LIMIT).map((entry) => (
          <WhatsNewItem key={entry.id} entry={entry} isNew />
        ))}
      </div>
      <Link to="/updates" className="link-button" onClick={close}>
        {moreLinkText(shown.length)}
      </Link>
      <DialogFooter>
        <button
          type="button"
          className="button"
          onClick={() => {
            void save({ off: true });
            close();
            toast("What's new is off. Turn it back on in Settings > Updates.");
          }}
        >
          Don't show updates
        </button>
        <button type="button" className="button is-primary" ref={gotIt} onClick={close}>
          Got it
        </button>
      </DialogFooter>
    </Modal>
  );
}
