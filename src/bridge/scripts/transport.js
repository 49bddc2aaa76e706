// The page side of the command transport: __KITE_INTERNALS__.postMessage(message) sends one
// call built by invoke() ({cmd, callback, error, payload, options}) to the native side. Calls go
// over the "ipc" URL scheme with fetch; after the first failure of that path they go through the
// script message handler (window.ipc) until the page is reloaded. Answers come back through
// __KITE_INTERNALS__.runCallback.
(function () {
  // What the key is handed to is taken now, before any page script runs, and nothing the page
  // can replace later ever sees the key: not fetch, Headers or JSON, nor a getter on
  // Object.prototype (the objects that hold the key have no prototype).
  const fetch = window.fetch;
  const Headers = window.Headers;
  const setHeader = Function.prototype.call.bind(Headers.prototype.set);
  const stringify = JSON.stringify;

  // Fixed when the client starts. The invoke key stays in this closure: it is never a global.
  // Only documents of an origin that a grant admits get it ([protocol, hostname, port], null
  // for any); the calls of the rest are refused for the missing key.
  const here = [location.protocol, location.hostname, location.port];
  const granted = __QZ_KEY_ORIGINS__.some(
    (origin) => origin.every((part, i) => part === null || part === here[i]));
  const invokeKey = granted ? __QZ_INVOKE_KEY__ : null;
  // The platform this page runs on, and the command of the channel service that hands out
  // large answers. Both describe the native side this script talks to.
  const osName = __QZ_OS_NAME__;
  const channelFetchCommand = __QZ_CHANNEL_FETCH_COMMAND__;

  const internals = window.__KITE_INTERNALS__;
  const fallbackWarning =
    'IPC custom protocol failed, Kite will now use the postMessage interface instead';

  // Set once the HTTP path has failed; stays set for the life of this document.
  let customProtocolFailed = false;

  // JSON.stringify replacer shared by both paths: Maps become plain objects, nested byte
  // buffers become arrays of numbers, and objects that know how to present themselves to the
  // native side (page channels) are replaced by what their __KITE_TO_IPC_KEY__ method returns.
  function toIpcValue(_key, value) {
    if (value instanceof Map) return Object.fromEntries(value);
    if (value instanceof Uint8Array) return Array.from(value);
    if (value instanceof ArrayBuffer) return Array.from(new Uint8Array(value));
    if (value !== null && typeof value === 'object' &&
        typeof value.__KITE_TO_IPC_KEY__ === 'function') {
      return value.__KITE_TO_IPC_KEY__();
    }
    return value;
  }

  // Whether JSON.stringify gives the same text without the replacer, which costs a small call
  // more than the rest of its serialising: true for a small tree of plain objects, plain arrays
  // and values that are not objects, with no toJSON on the way. It reads property descriptors,
  // so no getter runs here; a tree with one goes through the replacer, where it runs once.
  function isPlainJson(root) {
    if (root === null || typeof root !== 'object') return true;
    let budget = 64;  // properties looked at; a larger tree is not worth the look
    const pending = [root];
    while (pending.length > 0) {
      const value = pending.pop();
      if (value === null || typeof value !== 'object') continue;
      const proto = Object.getPrototypeOf(value);
      const plain = proto === Object.prototype || proto === null ||
                    (proto === Array.prototype && Array.isArray(value));
      if (!plain || 'toJSON' in value) return false;
      for (const key in value) {
        const own = Object.getOwnPropertyDescriptor(value, key);
        if (--budget < 0 || own === undefined || !('value' in own)) return false;
        pending.push(own.value);
      }
    }
    return true;
  }

  // `plain`: whether the value needs no replacer, when the caller knows better than a look at
  // the whole value.
  function toJson(value, plain = isPlainJson(value)) {
    return plain ? stringify(value) : stringify(value, toIpcValue);
  }

  // Buffers, views on buffers and plain arrays are handed to fetch as they are; everything
  // else travels as JSON text.
  function encodePayload(payload) {
    if (payload instanceof ArrayBuffer || ArrayBuffer.isView(payload) || Array.isArray(payload)) {
      return { contentType: 'application/octet-stream', body: payload };
    }
    return { contentType: 'application/json', body: toJson(payload) };
  }

  // The address of a command on the "ipc" scheme; the same form convertFileSrc(cmd, 'ipc')
  // builds. There is one form on every platform this client ships for. A page calls few
  // commands, and a fetch of an address string it made before is a few microseconds faster
  // than one of a string built anew, so the addresses are kept (and dropped, should a page
  // name a great many).
  const addresses = new Map();  // command name -> address; names only
  function commandAddress(cmd) {
    let address = addresses.get(cmd);
    if (address === undefined) {
      address = 'ipc://localhost/' + encodeURIComponent(cmd);
      if (typeof cmd === 'string') {
        if (addresses.size >= 256) addresses.clear();
        addresses.set(cmd, address);
      }
    }
    return address;
  }

  function readBody(response) {
    const header = response.headers.get('content-type') || '';
    const comma = header.indexOf(',');
    const contentType = comma < 0 ? header : header.slice(0, comma);
    if (contentType === 'application/json') return response.json();
    if (contentType === 'text/plain') return response.text();
    return response.arrayBuffer();
  }

  const ownHeaders = ['Content-Type', 'Kite-Callback', 'Kite-Error', 'Kite-Invoke-Key'];

  function sendOverHttp(message) {
    const { contentType, body } = encodePayload(message.payload);
    const own = {
      __proto__: null,
      'Content-Type': contentType,
      'Kite-Callback': String(message.callback),
      'Kite-Error': String(message.error),
    };
    if (invokeKey !== null) own['Kite-Invoke-Key'] = invokeKey;
    // A plain object unless the call brings headers of its own: filling a Headers object one
    // set() at a time costs more than the rest of the call's script.
    let headers = own;
    const extra = message.options && message.options.headers;
    if (extra) {
      // The transport's own headers win over same-named ones from the options.
      headers = new Headers(extra);
      for (let i = 0; i < ownHeaders.length; i++) {
        const name = ownHeaders[i];
        if (name in own) setHeader(headers, name, own[name]);
      }
    }

    // A failed fetch or an unreadable answer sends the call again over the message path; an
    // exception thrown by the page's own callback does not.
    const fallBack = (error) => {
      if (!customProtocolFailed) {
        console.warn(fallbackWarning, error);
        customProtocolFailed = true;
      }
      sendMessage(message);
    };
    const init = { __proto__: null, method: 'POST', body, headers };
    fetch(commandAddress(message.cmd), init).then((response) => {
      const target =
        response.headers.get('Kite-Response') === 'ok' ? message.callback : message.error;
      readBody(response).then((data) => internals.runCallback(target, data), fallBack);
    }, fallBack);
  }

  // The message path's door (engine_bridge.js, which runs first), and the key's member of its
  // records: the last, after the options member that every record has.
  const ipc = window.ipc;
  const keyMember = invokeKey === null ? '' : ',"__KITE_INVOKE_KEY__":' + stringify(invokeKey);

  // The options member of a record for a call without options of its own.
  const bareOptions = (blocked) => '{"customProtocolIpcBlocked":' + blocked + '}';

  function sendOverMessageHandler(message) {
    let optionsJson;
    if (message.options === undefined) {
      optionsJson = bareOptions(customProtocolFailed);
    } else {
      const options = Object.assign({ __proto__: null }, message.options);
      // The native side reads headers as an object of names to values; a header list or a
      // Headers object would not survive JSON, so it is turned into one here.
      if (options.headers && typeof options.headers[Symbol.iterator] === 'function') {
        options.headers = Object.fromEntries(options.headers);
      }
      options.customProtocolIpcBlocked = customProtocolFailed;
      optionsJson = toJson(options);
    }

    // The record is written member by member, so that the page's values are serialised on their
    // own and nothing of the page's runs while the key is in reach.
    let text = member('{', 'cmd', toJson(message.cmd));
    text = member(text, 'callback', stringify(message.callback));
    text = member(text, 'error', stringify(message.error));
    text = member(text, 'options', optionsJson);
    text = member(text, 'payload', toJson(message.payload));
    ipc.postMessage(text + keyMember + '}');
  }

  // `text`, the start of a record, followed by the member `name` of the JSON text `json`; a
  // member whose value has no JSON form (undefined) is left out, as JSON.stringify leaves it out.
  function member(text, name, json) {
    if (json === undefined) return text;
    return text + (text.length > 1 ? ',"' : '"') + name + '":' + json;
  }

  function sendMessage(message) {
    if (customProtocolFailed) {
      sendOverMessageHandler(message);
    } else {
      sendOverHttp(message);
    }
  }

  Object.defineProperty(internals, 'postMessage', { value: sendMessage });
})();
