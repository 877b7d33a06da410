// Hands the backend facade to every view.
import { createContext, useContext, type ReactNode } from "react";
import type { Facade } from "./facade";

// Outside a provider there is no method at all (views check for the methods they need).
const FacadeContext = createContext<Facade>({} as Facade);

export function FacadeProvider({ facade, children }: { facade: Facade; children: ReactNode }) {
  return <FacadeContext.Provider value={facade}>{children}</FacadeContext.Provider>;
}

export function useFacade(): Facade {
  return useContext(FacadeContext);
}
