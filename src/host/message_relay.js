// The message relay, run in the shell's own script world of the top frame
// only, where no script of any page can reach it, the "ipc" message handler
// or the invoke key it holds. It judges each message that the page world's
// `ipc.postMessage` hands it by its head before the program sees any of it:
// its size, its key (a message without the right key is never passed on, only
// the fact that one came) and its sender. It passes a message on with the
// address of its own document and a name for that document, read where no
// page script can change them. Of a document the shell did not serve it
// passes a small message whole and of a larger one only the call's head
// (command and ids), which the shell refuses or answers from the head alone.
// A large message of the shell's own page goes in parts, after a post that
// gives their number and the message's size in UTF-8: the program then holds
// no more than one part of it twice while it gathers the text.
// Answers come back through the relay of the current document, which hands
// them to the page only when they name that document. The quoted
// placeholders are filled in when the shell starts.
(function () {
  'use strict';
  const handlers = window.webkit && window.webkit.messageHandlers;
  const handler = handlers && handlers.ipc;
  if (!handler) return;
  const ownSchemes = "__TARNEL_OWN_SCHEMES__";
  const ownHost = "__TARNEL_OWN_HOST__";
  const largest = +"__TARNEL_LARGEST_MESSAGE__";
  const tooLarge = "__TARNEL_TOO_LARGE_TEXT__";
  const largestRemote = +"__TARNEL_LARGEST_REMOTE_MESSAGE__";
  const unreadableRemote = "__TARNEL_UNREADABLE_REMOTE_TEXT__";
  const partLength = +"__TARNEL_MESSAGE_PART__";
  // How the page script writes the key: one search of the text, no copy.
  const keyMark = JSON.stringify("__TARNEL_KEY_MEMBER__") + ':' + JSON.stringify("__TARNEL_INVOKE_KEY__");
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
  // The head the page script writes first: {"cmd":…,"callback":…,"error":…,
  // read from the start of the text only.
  const headOf = (text) => {
    const end = text.indexOf(',"payload":');
    if (end < 0 || end > 4096) return null;
    let head;
    try {
      head = JSON.parse(text.slice(0, end) + '}');
    } catch {
      return null;
    }
    if (head === null || typeof head !== 'object' || typeof head.cmd !== 'string') return null;
    if (!Number.isInteger(head.callback) || !Number.isInteger(head.error)) return null;
    return head;
  };
  // Where each part ends: every `partLength` code units, one sooner where a
  // part would end between the two halves of a surrogate pair.
  const partEnds = (text) => {
    const ends = [];
    for (let at = 0; at < text.length; ) {
      let end = Math.min(at + partLength, text.length);
      const last = text.charCodeAt(end - 1);
      if (end < text.length && end - at > 1 && last >= 0xd800 && last <= 0xdbff) end--;
      ends.push(end);
      at = end;
    }
    return ends;
  };
  const postInParts = (text, size) => {
    const ends = partEnds(text);
    handler.postMessage({ page: page.URL, document: name, size, parts: ends.length });
    let at = 0;
    for (const end of ends) {
      handler.postMessage({ document: name, part: text.slice(at, end) });
      at = end;
    }
  };
  let relay = null;
  const onMessage = (message) => {
    const text = message.detail;
    const own = isOwnPage();
    if (typeof text !== 'string') {
      if (own) handler.postMessage({ page: page.URL, document: name, message: null });
      return;
    }
    const inParts = own && text.length > partLength;
    const size = inParts || (own && text.length * 3 > largest) ? (text.length > largest ? largest + 1 : utf8Size(text)) : 0;
    if (size > largest) {
      console.error(tooLarge);
      return;
    }
    if (!text.includes(keyMark)) {
      handler.postMessage({ page: page.URL, document: name, wrongKey: true });
      return;
    }
    if (inParts) {
      postInParts(text, size);
      return;
    }
    if (own || text.length <= largestRemote) {
      handler.postMessage({ page: page.URL, document: name, message: text });
      return;
    }
    const head = headOf(text);
    if (head === null) {
      console.error(unreadableRemote);
      return;
    }
    handler.postMessage({ page: page.URL, document: name, command: head.cmd, callback: head.callback, error: head.error });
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
