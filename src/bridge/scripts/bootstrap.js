// The page's first globals: the marker that the page runs inside the client, and the object
// every later bridge script hangs its members on.
(function () {
  Object.defineProperty(window, 'isKite', { value: true });

  if (!('__KITE_INTERNALS__' in window)) {
    Object.defineProperty(window, '__KITE_INTERNALS__', { value: { plugins: {} } });
  }
})();
