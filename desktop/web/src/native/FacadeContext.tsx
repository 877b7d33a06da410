// Hands the backend facade to every view.
import { createContext, useContext, type ReactNode } from "react";
import type { Facade } from "./facade";

const FacadeContext = createContext<Facade>({});

export function FacadeProvider({ facade, children }: { facade: Facade; children: ReactNode }) {
  return <FacadeContext.Provider value={facade}>{children}</FacadeContext.Provider>;
}

export function useFacade(): Facade {
  return useContext(FacadeContext);
}
