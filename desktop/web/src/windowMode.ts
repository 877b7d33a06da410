// Which window the page is: the About window loads the entry with "?about=1", the main window without.
export type WindowMode = "main" | "about";

export function windowMode(search: string): WindowMode {
  return new URLSearchParams(search).get("about") === "1" ? "about" : "main";
}
