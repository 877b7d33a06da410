// The blocks of a detail, its fragments and chunks, kept per detail object: the store hands back the
// same object while a conversation is unchanged, so opening it again does not work them out anew.
import { allFragments, blockSteps, buildBlocks, type Block, type Fragment, type TranscriptDetail } from "./model";
import { nextTask } from "../shared/nextTask";

// The text is drawn in chunks of blocks that the browser skips (layout, paint, hit tests) while they are
// off screen; a chunk rather than each block keeps the number of watched elements small.
export const CHUNK = 20;
export function chunked(blocks: readonly Block[]): Array<Array<{ block: Block; i: number }>> {
  const chunks: Array<Array<{ block: Block; i: number }>> = [];
  blocks.forEach((block, i) => {
    if (i % CHUNK === 0) chunks.push([]);
    chunks[chunks.length - 1].push({ block, i });
  });
  return chunks;
}

export interface Layout {
  blocks: Block[];
  fragments: Fragment[];
  chunks: ReturnType<typeof chunked>;
}

const layouts = new WeakMap<TranscriptDetail, Layout>();

export function layoutOf(detail: TranscriptDetail): Layout {
  let layout = layouts.get(detail);
  if (!layout) {
    layout = layoutFrom(detail, buildBlocks(detail));
  }
  return layout;
}

function layoutFrom(detail: TranscriptDetail, blocks: Block[]): Layout {
  const layout = { blocks, fragments: allFragments(blocks), chunks: chunked(blocks) };
  layouts.set(detail, layout);
  return layout;
}

// Works out the layout of a conversation in tasks between the reply's and the one that draws it, each
// of them some milliseconds long, so that none holds the page for long: a long conversation's in many,
// a short one's (whose first one at start-up runs cold, several times slower) in one of its own.
export async function prepareLayout(detail: TranscriptDetail, stillWanted: () => boolean): Promise<void> {
  if (layouts.has(detail)) return;
  const steps = blockSteps(detail);
  for (;;) {
    await nextTask();
    if (!stillWanted()) return;
    const until = performance.now() + SLICE_MS;
    let step = steps.next();
    while (!step.done && performance.now() < until) step = steps.next();
    if (step.done) {
      // Another view may have worked it out meanwhile.
      if (!layouts.has(detail)) layoutFrom(detail, step.value);
      break;
    }
  }
  await nextTask();
}
const SLICE_MS = 8;
