// The answer of a server that doesn't look music up online, the same sentence in every view.
import { isApiError } from "../api/client";

export const LOOKUPS_OFF = "Finding music online is turned off on this server.";
export const isLookupsOff = (error: unknown) => isApiError(error) && error.code === "lookups_off";
