// What a visitor's follow and wishlist buttons open: why the feature needs an account, with
// "Sign in" and account creation as far as the service's sign-up settings allow.
import { useState, type ReactNode } from "react";
import { AccountPanel } from "../pages/SignInPromptPage";
import { Modal } from "../ui/Modal";

export type AccountFeature = "follow" | "wishlist";

export const ACCOUNT_REASONS: Record<AccountFeature, string> = {
  follow: "With an account, artists you follow get a row of their new albums at the top of Discover.",
  wishlist: "With an account, albums you want wait on your wishlist, and show as yours once you upload them.",
};

export function NeedsAccountDialog({ feature, onClose }: { feature: AccountFeature; onClose: () => void }) {
  return (
    <Modal title="This needs an account" onClose={onClose}>
      <p>{ACCOUNT_REASONS[feature]}</p>
      <AccountPanel />
      <button type="button" className="button is-quiet" onClick={onClose}>
        Not now
      </button>
    </Modal>
  );
}

/** `ask` opens the dialog for a feature; `dialog` is what to render (nothing while closed). */
export function useNeedsAccount(): { ask: (feature: AccountFeature) => void; dialog: ReactNode } {
  const [feature, setFeature] = useState<AccountFeature | null>(null);
  return {
    ask: setFeature,
    dialog: feature && <NeedsAccountDialog feature={feature} onClose={() => setFeature(null)} />,
  };
}
