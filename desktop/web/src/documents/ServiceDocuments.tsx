// The service documents: links, the document viewer and the support contact.
import { useCallback, useEffect, useRef, useState, type MouseEvent, type ReactNode } from "react";
import { t, useLanguage } from "../i18n";
import { useFacade } from "../native/FacadeContext";
import { nativeBridgePresent } from "../native/bridge";
import { DialogShell } from "../components/DialogShell";
import { Markdown } from "../components/Markdown";
import { SettingsRow, SettingsSection } from "../components/Layout";
import { Notice } from "../components/Status";
import { documentPath, documentTexts, linkedDocument, rewriteDocumentLink, supportAddress, type DocumentId } from "./serviceDocuments";

export function documentTitle(id: DocumentId): string {
  return t(id === "terms" ? "Terms of Service (Japanese)" : id === "privacy" ? "Privacy Policy (Japanese)" : "Commercial disclosures (Japanese)");
}

// Opens a link outside the app: through the desktop when it is there, else as the page would.
function useOpenLink(onFailure: () => void) {
  const facade = useFacade();
  return useCallback(
    (href: string) => {
      if (nativeBridgePresent()) {
        facade.openServiceLink(href).catch(onFailure);
      } else {
        window.open(href, "_blank", "noopener");
      }
    },
    [facade, onFailure],
  );
}

export function DocumentViewer({ document, onDocument, onClose, onFailure }: { document: DocumentId | null; onDocument: (id: DocumentId) => void; onClose: () => void; onFailure: () => void }) {
  useLanguage();
  const article = useRef<HTMLElement>(null);
  const openLink = useOpenLink(onFailure);
  useEffect(() => {
    if (!document || !article.current) return;
    article.current.scrollTop = 0;
    article.current.focus();
  }, [document]);
  return (
    <DialogShell title={document ? documentTitle(document) : ""} isOpen={document !== null} onClose={onClose} dismissable width={720} height={560}>
      {document ? (
        <Markdown
          ref={article}
          as="article"
          lang="ja"
          tabIndex={-1}
          className="service-document"
          source={documentTexts[document]}
          rewriteLink={rewriteDocumentLink}
          onLink={(href: string, _event: MouseEvent) => {
            const target = linkedDocument(href);
            if (target) onDocument(target);
            else openLink(href);
          }}
        />
      ) : null}
    </DialogShell>
  );
}

// The document links and "Contact us" with their own viewer; `compact` leaves out the terms and privacy
// links (the consent check box carries them).
export function ServiceDocumentLinks({ compact = false, stacked = false }: { compact?: boolean; stacked?: boolean }) {
  useLanguage();
  const [open, setOpen] = useState<DocumentId | null>(null);
  const [failed, setFailed] = useState(false);
  const fail = useCallback(() => setFailed(true), []);
  const openLink = useOpenLink(fail);
  const ids: DocumentId[] = compact ? ["legal"] : ["terms", "privacy", "legal"];
  return (
    <nav aria-label={t("Service documents and contact")} className="service-links" data-stacked={stacked || undefined}>
      {ids.map((id) => (
        <DocumentLink key={id} id={id} onOpen={setOpen}>
          {documentTitle(id)}
        </DocumentLink>
      ))}
      <ContactLink openLink={openLink} onOpen={() => setFailed(false)} />
      {failed ? <p role="alert">{t("Could not open the link. Try again.")}</p> : null}
      <DocumentViewer document={open} onDocument={setOpen} onClose={() => setOpen(null)} onFailure={fail} />
    </nav>
  );
}

export function DocumentLink({ id, onOpen, children }: { id: DocumentId; onOpen: (id: DocumentId) => void; children: ReactNode }) {
  return (
    // The document's own address (shown by the viewer), not an in-page fragment: no target here to skip to.
    <a
      href={documentPath(id)}
      // Inside the consent check box's label: opening a document must not tick the box.
      onPointerDown={(event) => event.stopPropagation()}
      onPointerUp={(event) => event.stopPropagation()}
      onClick={(event) => {
        event.preventDefault();
        event.stopPropagation();
        onOpen(id);
      }}
    >
      {children}
    </a>
  );
}

// "Contact us": the support mail link, opened by the desktop when it runs inside it.
function ContactLink({ openLink, onOpen }: { openLink(url: string): void; onOpen(): void }) {
  const mail = `mailto:${supportAddress}`;
  return (
    <a
      href={mail}
      onClick={(event) => {
        if (!nativeBridgePresent()) return;
        event.preventDefault();
        onOpen();
        openLink(mail);
      }}
    >
      {t("Contact us")}
    </a>
  );
}

// The settings form: a section with one row per document, then the support link.
export function ServiceDocumentRows() {
  useLanguage();
  const [open, setOpen] = useState<DocumentId | null>(null);
  const [failed, setFailed] = useState(false);
  const fail = useCallback(() => setFailed(true), []);
  const openLink = useOpenLink(fail);
  const ids: DocumentId[] = ["terms", "privacy", "legal"];
  return (
    <>
      <SettingsSection title={t("Service documents")}>
        {ids.map((id) => (
          <SettingsRow
            key={id}
            label={
              <DocumentLink id={id} onOpen={setOpen}>
                {documentTitle(id)}
              </DocumentLink>
            }
          />
        ))}
      </SettingsSection>
      <nav aria-label={t("Support")} className="service-links">
        <ContactLink openLink={openLink} onOpen={() => setFailed(false)} />
      </nav>
      {failed ? <Notice>{t("Could not open the link. Try again.")}</Notice> : null}
      <DocumentViewer document={open} onDocument={setOpen} onClose={() => setOpen(null)} onFailure={fail} />
    </>
  );
}
