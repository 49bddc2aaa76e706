// window.ipc: the page's door to the engine's "ipc" script message handler. The command
// transport's message path posts its JSON records through it; nothing else does.
(function () {
  const handlers = window.webkit && window.webkit.messageHandlers;
  const handler = handlers && handlers.ipc;

  Object.defineProperty(window, 'ipc', {
    value: Object.freeze({
      postMessage(message) {
        // The handler is looked up once, so a page that replaces window.webkit later cannot
        // redirect the bridge's messages.
        (handler || window.webkit.messageHandlers.ipc).postMessage(message);
      },
    }),
  });
})();
