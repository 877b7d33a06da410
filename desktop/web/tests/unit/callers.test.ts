// Every command of the native contract but `bundled_cli` has a caller: some facade method sends it,
// and some code outside the facade calls that method. Read from the sources' syntax trees, so a
// command kept only in the contract, or a facade method that no view calls, fails here.
import { readdirSync, readFileSync, statSync } from "node:fs";
import { join, relative } from "node:path";
import ts from "typescript";
import { describe, expect, test } from "vitest";
import { commandKeys } from "../../src/native/contract";

const root = join(__dirname, "../../src");
const uncalled = new Set(["bundled_cli"]);

function sourceFiles(dir: string): string[] {
  return readdirSync(dir).flatMap((name) => {
    const path = join(dir, name);
    if (statSync(path).isDirectory()) return sourceFiles(path);
    return /\.tsx?$/.test(name) ? [path] : [];
  });
}

function parse(path: string): ts.SourceFile {
  return ts.createSourceFile(path, readFileSync(path, "utf8"), ts.ScriptTarget.Latest, true);
}

function walk(node: ts.Node, visit: (node: ts.Node) => void): void {
  visit(node);
  node.forEachChild((child) => walk(child, visit));
}

// The commands sent through `invoke("name", ...)`: by facade method (a property or method of an
// object literal in a facade file), and directly from anywhere else.
function commandSenders(files: string[], isFacade: (file: string) => boolean): { methods: Map<string, Set<string>>; direct: Set<string> } {
  const methods = new Map<string, Set<string>>();
  const direct = new Set<string>();
  for (const file of files) {
    walk(parse(file), (node) => {
      if (!ts.isCallExpression(node) || !ts.isIdentifier(node.expression) || node.expression.text !== "invoke") return;
      const first = node.arguments[0];
      if (!first || !ts.isStringLiteral(first)) return;
      let owner: ts.Node | undefined = node.parent;
      while (owner && !((ts.isPropertyAssignment(owner) || ts.isMethodDeclaration(owner)) && ts.isObjectLiteralExpression(owner.parent))) owner = owner.parent;
      const name = owner && (owner as ts.PropertyAssignment | ts.MethodDeclaration).name;
      if (isFacade(file) && name && ts.isIdentifier(name)) {
        methods.set(name.text, (methods.get(name.text) ?? new Set()).add(first.text));
      } else {
        direct.add(first.text);
      }
    });
  }
  return { methods, direct };
}

// Every property name read anywhere (`facade.name`, `facade.name?.()`, `{ name } = facade`).
function namesUsed(files: string[]): Set<string> {
  const used = new Set<string>();
  for (const file of files) {
    walk(parse(file), (node) => {
      if (ts.isPropertyAccessExpression(node)) used.add(node.name.text);
      if (ts.isBindingElement(node)) used.add(((node.propertyName ?? node.name) as ts.Identifier).text);
    });
  }
  return used;
}

describe("native commands", () => {
  const all = sourceFiles(root);
  // The facade files: native/facade.ts, native/facade/*, and an area's own facade.ts.
  const isFacade = (file: string) => /(^|\/)facade\.ts$|^native\/facade\//.test(relative(root, file));
  const { methods, direct } = commandSenders(all, isFacade);
  const used = namesUsed(all.filter((file) => !isFacade(file)));

  test("every command but the bundled engine's path is sent by a facade method that the interface calls", () => {
    const called = new Set<string>(direct);
    for (const [method, commands] of methods) {
      if (used.has(method)) for (const command of commands) called.add(command);
    }
    const missing = Object.keys(commandKeys).filter((command) => !uncalled.has(command) && !called.has(command));
    expect(missing).toEqual([]);
  });

  test("the interface sends only commands of the contract, besides the shell's own plugin commands", () => {
    const known = new Set(Object.keys(commandKeys));
    const unknown = [...methods.values(), direct].flatMap((commands) => [...commands]).filter((command) => !known.has(command) && !command.startsWith("plugin:"));
    expect(unknown).toEqual([]);
  });
});
