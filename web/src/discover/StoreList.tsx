// Where to buy an album or an artist's music: store pages with their prices, store searches, the
// MusicBrainz page and the commission disclosure. Every address passes the outside-link gate.
import { outsideLinkProps, storeLink, commissionNote } from "../services/outside_links";
import { formatPrice, type Price } from "./discover";

export interface Store {
  store: string;
  name: string;
  kind: "page" | "search";
  url: string;
  format?: string | null;
  searchFor?: string | null;
  lossless?: boolean;
  keepsEverySample?: boolean;
}

const pageLine = (store: Store) =>
  /search/i.test(store.url) ? "Search" : /artist/i.test(store.url) ? "Artist page" : "Album page";

function StoreAnchor({ store, children, className }: { store: Store; children: React.ReactNode; className?: string }) {
  const href = storeLink(store.url);
  if (!href) return null;
  return (
    <a className={className} href={href} target="_blank" rel="noopener noreferrer">
      {children}
    </a>
  );
}

/** Only images the origin serves are shown; an outside address gives the placeholder. */
export { originImage } from "../services/outside_links";

export function StoreList({
  stores,
  prices = [],
  musicBrainzUrl,
  kindOfPage = "album",
}: {
  stores: readonly Store[];
  prices?: readonly Price[];
  musicBrainzUrl?: string | null;
  kindOfPage?: "album" | "artist";
}) {
  const pages = stores.filter((s) => s.kind === "page" && storeLink(s.url));
  const searches = stores.filter((s) => s.kind === "search" && storeLink(s.url));
  const note = commissionNote(stores.map((s) => s.url));
  const musicBrainz = outsideLinkProps(musicBrainzUrl);
  const searchLinks = (
    <ul className="store-searches">
      {searches.map((store) => (
        <li key={`${store.store}-${store.url}`}>
          <StoreAnchor store={store}>
            {store.searchFor ? `Search ${store.name} for ${store.searchFor}` : `Search ${store.name}`}
          </StoreAnchor>
        </li>
      ))}
    </ul>
  );
  return (
    <div className="store-list">
      {pages.length > 0 ? (
        <ul className="store-pages">
          {pages.map((store) => {
            const price = prices.find((p) => p.source.toLowerCase() === store.name.toLowerCase());
            const lossless = store.keepsEverySample ?? store.lossless;
            return (
              <li key={`${store.store}-${store.url}`}>
                <StoreAnchor store={store} className="button store-button">
                  <strong>{store.name}</strong>
                  <span className="store-format">{lossless ? "Lossless" : store.format}</span>
                  <span className="store-line">{kindOfPage === "artist" ? "Artist page" : pageLine(store)}</span>
                  {price && <span className="store-price">{formatPrice(price.amount, price.currency)}</span>}
                </StoreAnchor>
              </li>
            );
          })}
        </ul>
      ) : (
        <p className="page-note">We don't know which stores sell this yet. Try searching, though it may not be there.</p>
      )}
      {searches.length > 0 &&
        (pages.length > 0 ? (
          <details>
            <summary>Search other stores</summary>
            {searchLinks}
          </details>
        ) : (
          searchLinks
        ))}
      {musicBrainz && <a {...musicBrainz}>Details on MusicBrainz</a>}
      {note && <p className="store-note">{note}</p>}
    </div>
  );
}
