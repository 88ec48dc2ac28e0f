// The message relay, run in the shell's own script world of the top frame
// only, where no script of any page can reach it or the "ipc" message
// handler. It passes on what the page world's `ipc.postMessage` hands it,
// with the address of its own document and a name for that document, read
// where no page script can change them; nothing of a document the shell did
// not serve, nor a message larger than a request body. Answers come back
// through the relay of the current document, which hands them to the page
// only when they name that document. The quoted placeholders are filled in
// when the shell starts.
(function () {
  'use strict';
  const handlers = window.webkit && window.webkit.messageHandlers;
  const handler = handlers && handlers.ipc;
  if (!handler) return;
  const ownSchemes = "__TARNEL_OWN_SCHEMES__";
  const ownHost = "__TARNEL_OWN_HOST__";
  const largest = +"__TARNEL_LARGEST_MESSAGE__";
  const tooLarge = "__TARNEL_TOO_LARGE_TEXT__";
  const page = document;
  const name = Array.from(crypto.getRandomValues(new Uint32Array(4)), (n) => n.toString(36)).join('-');
  // One of the shell's own pages: its scheme and host.
  const isOwnPage = () => {
    let url;
    try {
      url = new URL(page.URL);
    } catch {
      return false;
    }
    return ownSchemes.split(' ').includes(url.protocol.slice(0, -1).toLowerCase()) && url.hostname.toLowerCase() === ownHost;
  };
  const utf8Size = (text) => {
    let size = 0;
    for (let i = 0; i < text.length; i++) {
      const unit = text.charCodeAt(i);
      if (unit < 0x80) size += 1;
      else if (unit < 0x800) size += 2;
      else if (unit >= 0xd800 && unit <= 0xdbff && (text.charCodeAt(i + 1) & 0xfc00) === 0xdc00) {
        size += 4;
        i++;
      } else size += 3;
    }
    return size;
  };
  let relay = null;
  const onMessage = (message) => {
    if (!isOwnPage()) return;
    const text = message.detail;
    if (typeof text === 'string' && text.length * 3 > largest && (text.length > largest || utf8Size(text) > largest)) {
      console.error(tooLarge);
      return;
    }
    handler.postMessage({ page: page.URL, document: name, message: typeof text === 'string' ? text : null });
  };
  const onRelay = (event) => {
    if (relay !== null || !event.relatedTarget) return;
    relay = event.relatedTarget;
    event.preventDefault();
    document.removeEventListener('tarnel-relay', onRelay, true);
    relay.addEventListener('tarnel-message', onMessage);
  };
  document.addEventListener('tarnel-relay', onRelay, true);
  document.dispatchEvent(new Event('tarnel-relay-listening'));
  Object.defineProperty(window, "__TARNEL_RELAY_GLOBAL__", {
    value: Object.freeze({
      deliver(documentName, detail) {
        if (documentName === name && relay !== null) relay.dispatchEvent(new CustomEvent('tarnel-answer', { detail }));
      },
    }),
  });
})();
