// What the menu builders need from the page around them: the cache, a way to move, and whether an
// own server stands in for the service.
import { useQueryClient, type QueryClient } from "@tanstack/react-query";
import { useMemo } from "react";
import { useNavigate } from "react-router";
import { useSession } from "../app/session";

export interface MenuContext {
  client: QueryClient;
  navigate: (to: string) => void;
  own: boolean;
  storage: boolean;
}

export function useMenuContext(): MenuContext {
  const client = useQueryClient();
  const navigate = useNavigate();
  const { own, storage } = useSession();
  return useMemo(() => ({ client, navigate: (to: string) => navigate(to), own, storage }), [client, navigate, own, storage]);
}
