// The maker's web pages the settings link to: policies, help articles and the support address.

export const MAKER_SITE = "https://sonvella.com";
export const SUPPORT_EMAIL = "support@sonvella.com";
export const LISTENBRAINZ_SETTINGS = "https://listenbrainz.org/settings/";

export const policyLinks = [
  { label: "Terms", href: `${MAKER_SITE}/terms` },
  { label: "Privacy", href: `${MAKER_SITE}/privacy` },
  { label: "Support", href: `${MAKER_SITE}/support` },
  { label: "Copyright", href: `${MAKER_SITE}/copyright` },
] as const;

/** A help article's address; without a slug, the help index. */
export const helpAddress = (slug?: string) => `${MAKER_SITE}/help${slug ? `/${slug}` : ""}`;
