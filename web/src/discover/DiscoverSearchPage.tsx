// "/search" for visitors and for users without online storage: there is no library to search, so
// the page finds albums and artists in the catalogue, and without words offers the new releases.
import { useSearchParams } from "react-router";
import { useDocumentTitle } from "../app/document_title";
import { useSettled } from "../library/hooks";
import { NewReleaseBrowser } from "./NewReleaseBrowser";
import { CatalogueSearch } from "./sections";

export function DiscoverSearchPage() {
  const [search] = useSearchParams();
  const text = (search.get("q") ?? "").trim();
  // The frame's search box writes every keystroke into the address; the catalogue waits for a pause.
  const settled = useSettled(text, 600);
  useDocumentTitle(text ? `${text} · Discover` : "Discover");
  return (
    <section className="page search-page">
      {settled ? (
        <CatalogueSearch query={settled} />
      ) : (
        <>
          <h2 className="page-title">Discover</h2>
          <NewReleaseBrowser />
        </>
      )}
    </section>
  );
}

export default DiscoverSearchPage;
