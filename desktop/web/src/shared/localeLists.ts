// The lists of known locales take one long step each to build (the collation's some 25 ms), in one task
// on the page's thread. A worker of the same process builds them at start-up instead; the promise
// settles when it is done, or at once where no worker can start (the page then builds them itself).
export function buildLocaleListsAside(): Promise<void> {
  return new Promise((done) => {
    let worker: Worker;
    try {
      worker = new Worker(new URL("./localeLists.worker.ts", import.meta.url), { type: "module" });
    } catch {
      done();
      return;
    }
    // A worker that neither answers nor fails does not hold the start-up.
    const guard = setTimeout(() => finish(), 2000);
    const finish = () => {
      clearTimeout(guard);
      worker.terminate();
      done();
    };
    worker.onmessage = finish;
    worker.onerror = (event) => {
      event.preventDefault();
      finish();
    };
    worker.postMessage(null);
  });
}
