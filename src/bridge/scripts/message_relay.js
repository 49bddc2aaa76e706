// Runs in the bridge's own script world, in the top frame only: no page script reaches this
// world, its "ipc" message handler or what it holds. It takes each record that window.ipc hands
// over (an event on the document) and posts it to the handler as "{origin}\n{record}", with the
// origin of this document, by which the native side judges the call.
(function () {
  const handler = window.webkit.messageHandlers.ipc;
  // A document keeps its origin for its life (a history entry it adds is of the same origin),
  // and this script runs anew for every document.
  const prefix = window.location.origin + '\n';
  // Listening on the window in the capture phase, from document start, this listener runs
  // before any the page adds, and it lets none of them see the event.
  window.addEventListener(__QZ_MESSAGE_EVENT__, (event) => {
    event.stopImmediatePropagation();
    if (typeof event.detail === 'string') {
      handler.postMessage(prefix + event.detail);
    }
  }, true);
})();
