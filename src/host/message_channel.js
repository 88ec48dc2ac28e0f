// The message channel's page side, run in the page's world at the start of
// every document, every frame: the frozen global `ipc`. Its top document's
// half hands each message to the relay (message_relay.js, in the shell's own
// script world) through an element that is never in the document, handed
// over at the start of the document, before any script of the page runs; it
// keeps every built-in it uses from that moment, so what a page replaces
// later never sees a message or an answer.
(function () {
  'use strict';
  if (Object.prototype.hasOwnProperty.call(window, 'ipc')) return;
  const apply = Reflect.apply;
  const dispatch = EventTarget.prototype.dispatchEvent;
  const listen = EventTarget.prototype.addEventListener;
  const unlisten = EventTarget.prototype.removeEventListener;
  const MessageEventType = CustomEvent;
  const detailOf = Reflect.getOwnPropertyDescriptor(CustomEvent.prototype, 'detail').get;
  const indexOf = String.prototype.indexOf;
  const slice = String.prototype.slice;
  const parse = JSON.parse;
  const ArrayBufferType = ArrayBuffer;
  const Uint8ArrayType = Uint8Array;
  const topDocument = window === window.top;
  let relay = null;
  if (topDocument) {
    relay = document.createElement('span');
    // The relay takes the element by cancelling this event.
    const handOver = () =>
      !apply(dispatch, document, [new MouseEvent('tarnel-relay', { __proto__: null, cancelable: true, relatedTarget: relay })]);
    if (!handOver()) {
      const onListening = () => {
        apply(unlisten, document, ['tarnel-relay-listening', onListening, true]);
        handOver();
      };
      apply(listen, document, ['tarnel-relay-listening', onListening, true]);
    }
    // "<kind>:<id>:<text>" from the relay: an answer (kind "j" for a JSON
    // value, "b" for bytes) or the reason a message was not read ("e").
    apply(listen, relay, ['tarnel-answer', (event) => {
      const detail = apply(detailOf, event, []);
      if (typeof detail !== 'string') return;
      const first = apply(indexOf, detail, [':']);
      const second = apply(indexOf, detail, [':', first + 1]);
      const kind = apply(slice, detail, [0, first]);
      const text = apply(slice, detail, [second + 1]);
      if (kind === 'e') {
        console.error(text);
        return;
      }
      let value = parse(text);
      if (kind === 'b') {
        const buffer = new ArrayBufferType(value.length);
        const bytes = new Uint8ArrayType(buffer);
        for (let i = 0; i < bytes.length; i++) bytes[i] = value[i];
        value = buffer;
      }
      window.CommandBridge.settle(+apply(slice, detail, [first + 1, second]), value);
    }]);
  }
  Object.defineProperty(window, 'ipc', {
    value: Object.freeze({
      postMessage(text) {
        if (!topDocument) throw new Error('the message channel serves the top document only');
        apply(dispatch, relay, [new MessageEventType('tarnel-message', { __proto__: null, detail: text })]);
      },
    }),
    enumerable: false,
    writable: false,
    configurable: false,
  });
})();
