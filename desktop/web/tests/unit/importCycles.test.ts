// The interface's modules form no import circle, and neither do its folders: a shared type or context
// lives below every view that uses it, in a folder that imports none of theirs. Type-only imports count
// too, since they tie the modules together the same way.
import { readdirSync, readFileSync, statSync } from "node:fs";
import { dirname, join, relative, resolve } from "node:path";
import ts from "typescript";
import { describe, expect, test } from "vitest";

const root = resolve(__dirname, "../../src");
const extensions = [".ts", ".tsx"];

function sourceFiles(dir: string): string[] {
  return readdirSync(dir).flatMap((name) => {
    const path = join(dir, name);
    if (statSync(path).isDirectory()) return sourceFiles(path);
    return extensions.some((ext) => name.endsWith(ext)) && !name.endsWith(".d.ts") ? [path] : [];
  });
}

function resolveImport(from: string, specifier: string): string | null {
  if (!specifier.startsWith(".")) return null;
  const base = resolve(dirname(from), specifier);
  const candidates = [base, ...extensions.map((ext) => base + ext), ...extensions.map((ext) => join(base, "index" + ext))];
  return candidates.find((path) => {
    try {
      return statSync(path).isFile();
    } catch {
      return false;
    }
  }) ?? null;
}

// Each file's local imports, re-exports included.
function importGraph(files: readonly string[]): Map<string, string[]> {
  const graph = new Map<string, string[]>();
  for (const file of files) {
    const info = ts.preProcessFile(readFileSync(file, "utf8"), true, true);
    const targets = info.importedFiles.map((ref) => resolveImport(file, ref.fileName)).filter((path): path is string => path !== null);
    graph.set(file, [...new Set(targets)]);
  }
  return graph;
}

// Strongly connected groups of more than one module, or a module importing itself (Tarjan).
function importCycles(graph: ReadonlyMap<string, readonly string[]>): string[][] {
  let counter = 0;
  const index = new Map<string, number>();
  const low = new Map<string, number>();
  const stack: string[] = [];
  const onStack = new Set<string>();
  const groups: string[][] = [];
  const visit = (node: string) => {
    index.set(node, counter);
    low.set(node, counter);
    counter += 1;
    stack.push(node);
    onStack.add(node);
    for (const next of graph.get(node) ?? []) {
      if (!index.has(next)) {
        visit(next);
        low.set(node, Math.min(low.get(node)!, low.get(next)!));
      } else if (onStack.has(next)) {
        low.set(node, Math.min(low.get(node)!, index.get(next)!));
      }
    }
    if (low.get(node) === index.get(node)) {
      const group: string[] = [];
      let member: string;
      do {
        member = stack.pop()!;
        onStack.delete(member);
        group.push(member);
      } while (member !== node);
      if (group.length > 1 || (graph.get(node) ?? []).includes(node)) groups.push(group.sort());
    }
  };
  for (const node of graph.keys()) if (!index.has(node)) visit(node);
  return groups;
}

// The same graph between the folders directly under src (a file at src's top is a node of its own).
function folderGraph(graph: ReadonlyMap<string, readonly string[]>): Map<string, string[]> {
  const folder = (file: string) => relative(root, file).split("/")[0];
  const folders = new Map<string, Set<string>>();
  for (const [file, targets] of graph) {
    const from = folder(file);
    const edges = folders.get(from) ?? new Set<string>();
    for (const target of targets) if (folder(target) !== from) edges.add(folder(target));
    folders.set(from, edges);
  }
  return new Map([...folders].map(([name, edges]) => [name, [...edges]]));
}

describe("import cycles", () => {
  test("the check finds a circle through several modules and a self-import, and passes a chain", () => {
    const graph = new Map([
      ["a", ["b"]],
      ["b", ["c"]],
      ["c", ["a", "d"]],
      ["d", []],
      ["e", ["e"]],
      ["f", ["d"]],
    ]);
    expect(importCycles(graph).map((group) => group.join(" "))).toEqual(["a b c", "e"]);
  });

  test("no module under src imports itself back through others", () => {
    const graph = importGraph(sourceFiles(root));
    expect(graph.size).toBeGreaterThan(100);
    const cycles = importCycles(graph).map((group) => group.map((file) => relative(root, file)).join(" <-> "));
    expect(cycles).toEqual([]);
  });

  test("no folder under src imports itself back through other folders", () => {
    const folders = folderGraph(importGraph(sourceFiles(root)));
    expect(folders.size).toBeGreaterThan(15);
    expect(importCycles(folders).map((group) => group.join(" <-> "))).toEqual([]);
  });
});
