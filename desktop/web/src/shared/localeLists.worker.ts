// Builds the engine's lists of the locales that collation, number and date formatting know. They are
// kept for the whole process (the same for any locale asked for), so the page's own first uses of Intl
// find them made.
self.onmessage = () => {
  try {
    Intl.Collator.supportedLocalesOf("en");
    Intl.NumberFormat.supportedLocalesOf("en");
    Intl.DateTimeFormat.supportedLocalesOf("en");
  } finally {
    (self as unknown as Worker).postMessage(null);
  }
};
