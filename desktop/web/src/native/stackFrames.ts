// Frames of an error stack for diagnostics: function names and line numbers only, never messages or paths.
export interface Frame {
  function: string;
  lineno: number;
}

const v8Line = /^\s*at ([A-Za-z_$][\w.$]{0,100}) \([^\n]*:(\d+):\d+\)$/;
const webkitLine = /^([A-Za-z_$][\w.$]{0,100})@[^\n]*:(\d+):\d+$/;

export const maxFrames = 20;

export function stackFrames(stack: unknown): Frame[] {
  if (typeof stack !== "string") return [];
  const frames: Frame[] = [];
  for (const line of stack.split(/\r?\n/)) {
    const match = v8Line.exec(line) ?? webkitLine.exec(line);
    if (!match) continue;
    frames.push({ function: match[1], lineno: Number(match[2]) });
    if (frames.length === maxFrames) break;
  }
  return frames.reverse();
}

// The stack of a thrown value; values that are not errors have none.
export function errorStack(value: unknown): string | undefined {
  return value instanceof Error && typeof value.stack === "string" ? value.stack : undefined;
}
