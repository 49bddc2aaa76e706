// Where this page lives: the labels of its window and of its web view.
(function () {
  Object.defineProperty(window.__KITE_INTERNALS__, 'metadata', {
    value: {
      currentWindow: { label: __QZ_WINDOW_LABEL__ },
      currentWebview: { label: __QZ_WEBVIEW_LABEL__ },
    },
  });
})();
