// window.ipc: the page's door to the native side's message path. The command transport posts its
// JSON records through it; nothing else does.
//
// The script message handler lives in the bridge's own script world, which page script cannot
// reach and which exists in the top frame only (frames get none of the bridge). A record is
// handed to that world as an event on the document; the world takes the event before any
// listener of the page can see it and posts the record with the origin of this document.
(function () {
  // Taken before any page script runs, so that a page cannot see or redirect what is posted.
  const dispatch = Function.prototype.call.bind(EventTarget.prototype.dispatchEvent);
  const MessageEvent = CustomEvent;
  const target = document;

  Object.defineProperty(window, 'ipc', {
    value: Object.freeze({
      postMessage(message) {
        // No prototype: the event's constructor reads its options without asking the page.
        dispatch(target, new MessageEvent(__QZ_MESSAGE_EVENT__, { __proto__: null, detail: message }));
      },
    }),
  });
})();
