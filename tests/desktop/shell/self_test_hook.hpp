#pragma once
// Test builds of the desktop only: runs the script named by ZOZOVEZOR_TEST_SCRIPT in the main
// window once its page has loaded, and gives it two extra shell commands:
//   "plugin:test|emit" {event, payload}: sends a native event to every window;
//   "plugin:test|mark" {name}: creates "<ZOZOVEZOR_TEST_RESULT>.<name>", for the driving script;
//   "plugin:test|screenshot" {name}: saves the main window beside ZOZOVEZOR_TEST_SCREENSHOT, as
//   "<that path without .png>-<name>.png";
//   "plugin:test|windows": the labels of the open windows;
//   "plugin:test|toplevels": every visible top-level window as {title, text} (text: a message box's);
//   "plugin:test|icons": every visible top-level window's icon as the X server holds it:
//   [{title, icons: [{width, height, opaque}]}];
//   "plugin:test|prepare": starts a child process as the running local-model preparation would,
//   in its own process group, registered to be stopped; answers its pid;
//   "plugin:test|geometry": the main window's and its web view's screen origins, and whether a
//   title bar is shown;
//   "plugin:test|pointer" {x?, y?, button?}: real pointer input (XTest): moves, then presses or
//   releases ("press"/"release"/"click") the primary button;
//   "plugin:test|drag-source" {x, y, uris}: a 120-pixel window at (x, y) that drags the URIs;
//   "plugin:test|bodies": where the backend's bodies ran, [{command, main}] in starting order;
//   "plugin:test|menus": each window's shown menu bar {height, items: [{label, x, y}]} and the
//   items of open pop-up menus, in screen pixels;
//   "plugin:test|done" {result}: writes the result to ZOZOVEZOR_TEST_RESULT, a screenshot of the
//   main window to ZOZOVEZOR_TEST_SCREENSHOT (when set), and quits.
// A message about the main window's crashing page, once it shows, is saved as
// "<ZOZOVEZOR_TEST_SCREENSHOT without .png>-crash-message.png" (drawn by GTK), its text and button
// label go to "<ZOZOVEZOR_TEST_RESULT>.crash-message", and its button is clicked (real input).
// Crashes count as in a row within ten minutes, not one, so that slow page loads still do.

namespace desktop::shell {
class Shell;
}

#include <optional>
#include <string>

namespace desktop::self_test {
void install(shell::Shell& shell);
// ZOZOVEZOR_TEST_UPDATE_FAILURE: the failure text the staged-update step is taken to have returned.
// ZOZOVEZOR_TEST_UPDATE_STEP: a file that gets one line (the process id) from each start that
// reached the staged-update step.
std::optional<std::string> staged_update_failure();
}
