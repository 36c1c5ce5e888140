// The page's addresses as its route table lists them ("/albums/:id", "/*"), published on window with
// a way to go to one without loading the page again: the browser tests' tour visits every screen
// from this list, so a new screen joins the tour by being a route.
import type { RouteObject } from "react-router";

/** Every route's full path, in the table's order, once each; an index route has its parent's. */
export function routePaths(table: RouteObject[], parent = ""): string[] {
  const paths: string[] = [];
  for (const route of table) {
    const own = route.path === undefined ? parent : route.path.startsWith("/") ? route.path : `${parent.replace(/\/$/, "")}/${route.path}`;
    if (route.index || (route.path !== undefined && !route.children?.length)) paths.push(own || "/");
    if (route.children) paths.push(...routePaths(route.children, own));
  }
  return [...new Set(paths)];
}

export function publishRoutes(table: RouteObject[], navigate: (to: string) => unknown): void {
  (window as Window & { sonvellaRoutes?: unknown }).sonvellaRoutes = {
    paths: routePaths(table),
    go: (to: string) => void navigate(to),
  };
}
