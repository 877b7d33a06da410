// Resolves in a task of its own: a message the page posts to itself, which, unlike a timer, the
// browser does not hold back in a window it does not show.
export function nextTask(): Promise<void> {
  return new Promise((resume) => {
    const channel = new MessageChannel();
    channel.port1.onmessage = () => {
      channel.port1.close();
      resume();
    };
    channel.port2.postMessage(null);
  });
}
