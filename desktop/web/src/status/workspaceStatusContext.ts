// Inside the workspace, the application status store decides whether a calendar reconnect is needed;
// outside it (the setup wizard, a test page) there is none.
import { createContext } from "react";
import type { AppStatusStore } from "./appStatus";

export const WorkspaceStatusContext = createContext<AppStatusStore | null>(null);
