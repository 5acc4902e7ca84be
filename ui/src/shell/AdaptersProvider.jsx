// The adapters of every registered family, built once per page behind their probes.
import { createContext, useContext, useMemo } from "react";
import { buildAdapters } from "./probes.js";
import { registeredFamilies } from "./families.js";

const AdaptersContext = createContext(null);

export function AdaptersProvider({ children }) {
  const adapters = useMemo(() => buildAdapters(registeredFamilies()), []);
  return <AdaptersContext.Provider value={adapters}>{children}</AdaptersContext.Provider>;
}

export function useAdapters() {
  const value = useContext(AdaptersContext);
  if (!value) throw new Error("useAdapters: AdaptersProvider is missing");
  return value;
}
