// The bridge proper: the pattern, the dispatcher, the page-facing core (convertFileSrc, the
// callback table, invoke) and the event fan-out the native side calls to deliver events.
(function () {
  // Off unless the application's security settings ask for it.
  if (__QZ_FREEZE_OBJECT_PROTOTYPE__) {
    Object.freeze(Object.prototype);
  }

  const internals = window.__KITE_INTERNALS__;

  function define(target, name, value) {
    Object.defineProperty(target, name, { value });
  }

  // Freezes every nested object before the object holding it.
  function deepFreeze(object) {
    for (const name of Reflect.ownKeys(object)) {
      const value = object[name];
      if (value !== null && (typeof value === 'object' || typeof value === 'function')) {
        deepFreeze(value);
      }
    }
    return Object.freeze(object);
  }

  // --- Pattern and dispatcher ---

  define(internals, '__KITE_PATTERN__', deepFreeze(__QZ_PATTERN__));

  // The "brownfield" pattern, the only one this client is configured with, hands every
  // message to the transport unchanged.
  define(internals, 'ipc', Object.freeze(function ipc(message) {
    internals.postMessage(message);
  }));

  // --- Core ---

  define(internals, 'convertFileSrc', function convertFileSrc(filePath, protocol = 'asset') {
    return protocol + '://localhost/' + encodeURIComponent(filePath);
  });

  // Callback id -> wrapper. Every answer and event from the native side runs one of these.
  const callbacks = new Map();

  // Ids are drawn from the engine's random source 64 at a time and handed out in turn: each
  // call into it costs more than the rest of a draw.
  const drawn = new Uint32Array(64);
  let next = drawn.length;

  function newCallbackId() {
    // Redraw on a hit: replacing a live entry would strand whoever waits on it.
    let id;
    do {
      if (next === drawn.length) {
        window.crypto.getRandomValues(drawn);
        next = 0;
      }
      id = drawn[next++];
    } while (callbacks.has(id));
    return id;
  }

  function unregisterCallback(id) {
    callbacks.delete(id);
  }

  function transformCallback(callback, once = false) {
    const id = newCallbackId();
    callbacks.set(id, (data) => {
      if (once) unregisterCallback(id);
      return callback ? callback(data) : undefined;
    });
    return id;
  }

  function runCallback(id, data) {
    const callback = callbacks.get(id);
    if (!callback) {
      // Answers meant for an earlier document of this view end up here after a reload.
      console.warn(`No callback is registered under id ${id}; this happens when the page ` +
                   'was reloaded while a command was still running.');
      return undefined;
    }
    return callback(data);
  }

  define(internals, 'transformCallback', transformCallback);
  define(internals, 'unregisterCallback', unregisterCallback);
  define(internals, 'runCallback', runCallback);
  define(internals, 'callbacks', callbacks);

  // Calls made before the dispatcher exists wait here; they are sent in order once it does.
  const pending = [];
  let pendingTimer = null;

  function dispatch(message) {
    if (internals.ipc && pending.length === 0) {
      internals.ipc(message);
      return;
    }
    pending.push(message);
    if (pendingTimer !== null) return;
    pendingTimer = setInterval(() => {
      if (!internals.ipc) return;
      clearInterval(pendingTimer);
      pendingTimer = null;
      for (const queued of pending.splice(0)) internals.ipc(queued);
    }, 50);
  }

  define(internals, 'invoke', function invoke(cmd, payload = {}, options) {
    return new Promise((resolve, reject) => {
      // Two once-callbacks, each dropping both: registered here rather than through
      // transformCallback, whose wrapper around a wrapper costs every call.
      const settle = (finish) => (data) => {
        callbacks.delete(callback);
        callbacks.delete(error);
        finish(data);
      };
      const callback = newCallbackId();
      callbacks.set(callback, settle(resolve));
      const error = newCallbackId();
      callbacks.set(error, settle(reject));
      try {
        dispatch({ cmd, callback, error, payload, options });
      } catch (failure) {
        // Nothing was sent (bad headers, say): the call fails here and leaves no callbacks.
        unregisterCallback(callback);
        unregisterCallback(error);
        reject(failure);
      }
    });
  });

  // --- Events ---

  // Called by the native side as fn({event, payload}, ids) with the ids of this page's
  // subscriptions that the event reaches. Every listener gets the same object, its id set to
  // that listener's subscription.
  define(window, __QZ_LISTENERS_FUNCTION__, function deliverEvent(eventData, ids) {
    const listeners = window[__QZ_LISTENERS_OBJECT__];
    const records = listeners && listeners[eventData.event];
    if (!records) return;
    for (const id of ids) {
      const record = records[id];
      if (!record) continue;
      eventData.id = id;
      runCallback(record.handlerId, eventData);
    }
  });
})();
