// Opens the settings dialog on a page ("recording", "account", "calendar", "history"), optionally
// focusing a source's row.
export type OpenSettings = (page: string, sourceKey?: string) => void;
