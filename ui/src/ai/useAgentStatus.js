// The agent status as every agent screen reads it: loaded when first needed, fetched again on each
// "mcp-status" event, and replaced by each command reply that carries a status.
import { useEffect } from "react";
import { invalidate, setQueryData, useQuery } from "../services/query.js";
import { ai } from "./adapter.js";

export const STATUS_KEY = ["ai", "status"];
export const CLIENTS_KEY = ["ai", "clients"];

let users = 0;
let stop = null;

export function useAgentStatus() {
  const state = useQuery(STATUS_KEY, ai.status);
  useEffect(() => {
    if (users++ === 0) stop = ai.onStatus(() => invalidate(STATUS_KEY));
    return () => {
      if (--users === 0) {
        stop?.();
        stop = null;
      }
    };
  }, []);
  return state;
}

// Sends a status-returning command; its reply becomes the status. A failure changes nothing.
export function withStatus(promise) {
  return promise.then((status) => {
    if (status && typeof status === "object") setQueryData(STATUS_KEY, status);
    return status;
  }, () => undefined);
}
