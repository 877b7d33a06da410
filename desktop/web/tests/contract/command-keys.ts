// Prints the web contract's commands and their argument keys as JSON, for the native test that
// holds them against the command table: {"command": {"key": "required" | "optional", ...}, ...}.
import { commandKeys } from "../../src/native/contract";

process.stdout.write(JSON.stringify(commandKeys) + "\n");
