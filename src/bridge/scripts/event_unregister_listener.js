// Drops the page callback of one event subscription. The record itself stays; the page's
// library also tells the native side to forget the subscription.
function unregisterListener(event, eventId) {
  const listeners = window[__QZ_LISTENERS_OBJECT__];
  const records = listeners && listeners[event];
  const record = records && records[eventId];
  if (record) window.__KITE_INTERNALS__.unregisterCallback(record.handlerId);
}

const eventInternals = {};
Object.defineProperty(eventInternals, 'unregisterListener', { value: unregisterListener });
Object.defineProperty(window, '__KITE_EVENT_PLUGIN_INTERNALS__', { value: eventInternals });
