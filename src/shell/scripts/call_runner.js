// The runner of the calls in a batch of queued scripts, defined before any page script runs and
// never replaced: __quizoraRunCalls(function, [arguments], function, [arguments], ...) calls each
// function in turn with its arguments and no `this`, skipping one that is null or undefined. A
// call that throws is reported as uncaught (reportError, the page's global: a page that made it
// throw loses the report) and does not keep the calls after it from running.
(function () {
  const apply = Reflect.apply;
  Object.defineProperty(window, '__quizoraRunCalls', {
    value: function (...calls) {
      for (let i = 0; i < calls.length; i += 2) {
        const fn = calls[i];
        if (fn === null || fn === undefined) continue;
        try {
          apply(fn, undefined, calls[i + 1]);
        } catch (e) {
          try { reportError(e); } catch (_) {}
        }
      }
    },
  });
})();
