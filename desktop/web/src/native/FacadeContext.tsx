// Hands the backend facade to every view.
import { createContext, useContext, type ReactNode } from "react";
import type { Facade } from "./facade";

// Every view sits under a provider; outside one there is no method at all.
const FacadeContext = createContext<Facade>({} as Facade);

export function FacadeProvider({ facade, children }: { facade: Facade; children: ReactNode }) {
  return <FacadeContext.Provider value={facade}>{children}</FacadeContext.Provider>;
}

export function useFacade(): Facade {
  return useContext(FacadeContext);
}
