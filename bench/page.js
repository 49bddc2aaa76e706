// The benchmark page. The same page runs in the client (through its bridge,
// window.__KITE_INTERNALS__) and in the baseline program (through a bare fetch to the "ipc"
// scheme and a bare script message). It reports to the runner with POST /report:
//   {phase: 'loaded', firstAnswer}   as soon as the first bridge call has been answered; the
//                                    page then waits for GET /go (the runner reads the memory)
//   {phase: 'done', results}         once every in-page figure is measured
//   {phase: 'deeplink', at}          for each relayed link that reaches the page
//   {phase: 'failed', error}         when something went wrong
// GET /cpu answers the CPU time the main threads of the program's UI process and of its web
// process have used so far ("UI WEB", seconds), read by the runner: the page asks before and
// after a figure (outside its timing).
// Times are milliseconds; `at` and `firstAnswer` are wall-clock times (ms since the epoch).
(function () {
  const CFG = __BENCH_CONFIG__;
  const K = window.__KITE_INTERNALS__;
  const client = !!K;
  const now = () => performance.now();
  const wallClock = () => performance.timeOrigin + performance.now();
  const MIB = 1 << 20;

  function report(value) {
    return fetch('/report', {method: 'POST', body: JSON.stringify(value),
                             headers: {'Content-Type': 'text/plain'}});
  }

  // --- the two ways to reach native code ---

  // Baseline, HTTP path: a fetch POST to the scheme; the answer is JSON or bytes. `extra`: more
  // request headers.
  function bareFetch(path, body, type = 'application/json', extra = undefined) {
    const headers = Object.assign({'Content-Type': type}, extra);
    return fetch('ipc://localhost/' + path, {method: 'POST', body, headers})
      .then((r) => (r.headers.get('content-type') || '').startsWith('application/json')
        ? r.json() : r.arrayBuffer());
  }
  // The request headers of the client's transport beside the content type, with fixed ids.
  const kiteHeaders = (invokeKey) =>
    ({'Kite-Callback': '1234567890', 'Kite-Error': '1234567891', 'Kite-Invoke-Key': invokeKey});
  // Baseline, message path: "ID JSON" posted, answered by window.__benchAnswer(ID, JSON).
  let nextId = 1;
  const waiting = new Map();
  window.__benchAnswer = (id, value) => {
    const resolve = waiting.get(id);
    waiting.delete(id);
    resolve(value);
  };
  function bareMessage(value) {
    return new Promise((resolve) => {
      const id = nextId++;
      waiting.set(id, resolve);
      window.webkit.messageHandlers.ipc.postMessage(id + ' ' + JSON.stringify(value));
    });
  }

  // --- measuring ---

  async function mainThreadsCpu() {
    return (await (await fetch('/cpu')).text()).split(' ').map(Number);
  }
  // The CPU time per call of the UI and the web process's main threads while `calls` calls ran,
  // microseconds: {ui_cpu_us, web_cpu_us}.
  const cpuPerCall = (before, after, calls) =>
    ({ui_cpu_us: (after[0] - before[0]) * 1e6 / calls,
      web_cpu_us: (after[1] - before[1]) * 1e6 / calls});

  function stats(values) {
    const sorted = Float64Array.from(values).sort();
    const n = sorted.length;
    const median = n % 2 ? sorted[n >> 1] : (sorted[n / 2 - 1] + sorted[n / 2]) / 2;
    return {median, p99: sorted[Math.min(n - 1, Math.floor(n * 0.99))],
            min: sorted[0], max: sorted[n - 1]};
  }

  // The page's clock moves in ticks (20 us when it is cross-origin isolated), so a call's
  // latency is a whole number of ticks, and a plain median moves a tick at a time: a tenth of a
  // 0.2 ms call. Each value is taken to stand for a tick's width around it, and the median is
  // placed within the tick that holds it by the share of the values that fall below it.
  function tickMedian(values) {
    const sorted = Float64Array.from(values, (v) => Math.round(v * 1e6) / 1e6).sort();
    const n = sorted.length;
    let tick = Infinity;
    for (let i = 1; i < n; i++) {
      const gap = sorted[i] - sorted[i - 1];
      if (gap > 0 && gap < tick) tick = gap;
    }
    const middle = sorted[n >> 1];
    if (!Number.isFinite(tick)) return middle;
    let below = 0;
    let at = 0;
    for (const v of sorted) {
      if (v < middle) below++;
      else if (v === middle) at++;
    }
    return middle - tick / 2 + ((n / 2 - below) / at) * tick;
  }

  async function sequential(call, arg) {
    for (let i = 0; i < CFG.warmup; i++) await call(arg);
    const latency = new Float64Array(CFG.calls);
    const cpu = await mainThreadsCpu();
    const start = now();
    for (let i = 0; i < CFG.calls; i++) {
      const t = now();
      await call(arg);
      latency[i] = now() - t;
    }
    const total = now() - start;
    const perCall = cpuPerCall(cpu, await mainThreadsCpu(), CFG.calls);
    const s = stats(latency);
    return {median_ms: tickMedian(latency), median_ticks_ms: s.median, p99_ms: s.p99,
            mean_ms: total / CFG.calls, calls_per_s: CFG.calls / (total / 1000), ...perCall};
  }

  async function inFlight(call, arg, width, calls) {
    async function run(n) {
      let started = 0;
      const worker = async () => {
        while (started < n) {
          started++;
          await call(arg);
        }
      };
      const t = now();
      await Promise.all(Array.from({length: width}, worker));
      return now() - t;
    }
    await run(Math.min(calls, width * 4));
    const cpu = await mainThreadsCpu();
    const ms = await run(calls);
    const perCall = cpuPerCall(cpu, await mainThreadsCpu(), calls);
    return {calls, width, ms, calls_per_s: calls / (ms / 1000), ...perCall};
  }

  // The median time of the timed runs of `once`, as MiB/s for `bytes`: at least CFG.repeats
  // runs, and as many more as fit in CFG.figureMs, so that a short call is timed often enough
  // for its median to hold still.
  async function throughput(once, bytes) {
    await once();
    const times = [];
    const start = now();
    while (times.length < CFG.repeats || now() - start < CFG.figureMs) {
      const t = now();
      await once();
      times.push(now() - t);
    }
    const s = stats(times);
    return {median_ms: s.median, min_ms: s.min, max_ms: s.max,
            mib_s: bytes / MIB / (s.median / 1000)};
  }

  const failure = (e) => String((e && e.stack) || (e && e.message) || JSON.stringify(e));
  async function attempt(fn) {
    try {
      return await fn();
    } catch (e) {
      return {skipped: failure(e)};
    }
  }

  // A ~100-character path whose normal form is as long.
  const PATH_ARG = {path: '/home/quizora/projects/quizzes/2024/./spring/../autumn/round-01/' +
                          'questions/set-a/answers/final.json'};

  // The small command of the client: the path normaliser where it exists, else the version.
  let smallCommand = 'plugin:path|normalize';
  async function chooseSmallCommand() {
    try {
      await K.invoke(smallCommand, PATH_ARG);
    } catch (e) {
      smallCommand = 'plugin:app|version';
    }
  }
  const clientCall = (arg) => K.invoke(smallCommand, arg);

  // Moves the client's transport onto the message path for the rest of the document: a content
  // policy that refuses the scheme makes its next fetch fail, as it would for a page whose scheme
  // requests fail. The page's own requests (reports) are of its own origin and still allowed.
  async function forceMessagePath() {
    const policy = document.createElement('meta');
    policy.httpEquiv = 'Content-Security-Policy';
    policy.content = "connect-src 'self'";
    document.head.appendChild(policy);
    await K.invoke('plugin:app|version');
  }

  // The invoke key, for records and requests made by hand. No page script can see it; the
  // runner reads it out of the client's memory once the page has loaded and serves it.
  let invokeKey = null;
  async function leakedInvokeKey() {
    if (invokeKey === null) {
      const response = await fetch('/invoke-key');
      if (!response.ok) throw new Error('no invoke key from the runner: ' + response.status);
      invokeKey = await response.text();
    }
    return invokeKey;
  }

  // A message-path call with channels allowed: the record the transport posts, but with
  // customProtocolIpcBlocked false, so that a large answer comes back through the channel fetch.
  function channelCall(key, cmd, payload) {
    return new Promise((resolve, reject) => {
      const callback = K.transformCallback((v) => {
        K.unregisterCallback(error);
        resolve(v);
      }, true);
      const error = K.transformCallback((v) => {
        K.unregisterCallback(callback);
        reject(v);
      }, true);
      window.ipc.postMessage(JSON.stringify({cmd, callback, error, payload,
        options: {customProtocolIpcBlocked: false}, __KITE_INVOKE_KEY__: key}));
    });
  }

  // --- the large bodies ---

  const SIDE = 2048;  // a SIDE x SIDE RGBA image is 16 MiB
  const RAW_SIZE = SIDE * SIDE * 4;
  const rawUp = new Uint8Array(RAW_SIZE);
  for (let i = 0; i < RAW_SIZE; i++) rawUp[i] = (i * 31 + 7) & 255;

  // ~1 MiB of JSON: an array of [rid, id, kind] triples, the form of a menu's item list.
  const JSON_ITEMS = 2048;
  const itemId = (i) => 'item-' + String(i).padStart(5, '0') + '-' + 'x'.repeat(480);

  async function rawUpFigure() {
    if (client) return throughput(() => K.invoke('plugin:app|version', rawUp.buffer), RAW_SIZE);
    return throughput(() => bareFetch('raw-up', rawUp.buffer, 'application/octet-stream'),
                      RAW_SIZE);
  }

  async function rawDownFigure() {
    if (!client) {
      return throughput(async () => {
        const data = await bareFetch('raw-down', '');
        if (data.byteLength !== RAW_SIZE) throw new Error('short answer ' + data.byteLength);
      }, RAW_SIZE);
    }
    const rid = await K.invoke('plugin:image|new', {rgba: rawUp, width: SIDE, height: SIDE});
    return throughput(async () => {
      const data = await K.invoke('plugin:image|rgba', {rid});
      if (data.byteLength !== RAW_SIZE) throw new Error('short answer ' + data.byteLength);
    }, RAW_SIZE);
  }

  async function jsonFigure() {
    if (!client) {
      const items = Array.from({length: JSON_ITEMS}, (_, i) => [i + 1, itemId(i), 'MenuItem']);
      const text = JSON.stringify(items);
      await bareFetch('store', text);
      const figure = await throughput(() => bareFetch('stored', ''), text.length);
      figure.bytes = text.length;
      return figure;
    }
    const key = await leakedInvokeKey();
    const items = Array.from({length: JSON_ITEMS}, (_, i) => ({id: itemId(i), text: 'Item ' + i}));
    const rid = await K.invoke('plugin:menu|new', {kind: 'Menu', options: {items}});
    const args = {rid: Array.isArray(rid) ? rid[0] : rid, kind: 'Menu'};
    const sample = await K.invoke('plugin:menu|items', args);
    const bytes = JSON.stringify(sample).length;
    if (bytes < MIB / 2) throw new Error('menu items answer only ' + bytes + ' bytes');
    const figure = await throughput(() => channelCall(key, 'plugin:menu|items', args), bytes);
    figure.bytes = bytes;
    return figure;
  }

  // Deliveries per second to one listener: CFG.events emits (CFG.eventWidth in flight) over the
  // transport in use, timed from the first emit to the last delivery; then the same with
  // CFG.otherSubscriptions subscriptions to other names present. The baseline's "emit" hands
  // the value back to one page function and answers null.
  let eventCount = 0;
  let eventTarget = 0;
  let eventsArrived = null;
  let otherSubscriptions = 0;
  const delivered = () => {
    if (++eventCount === eventTarget) eventsArrived(now());
  };
  window.__benchEvent = delivered;
  function bareEmitMessage(value) {
    return new Promise((resolve) => {
      const id = nextId++;
      waiting.set(id, resolve);
      window.webkit.messageHandlers.ipc.postMessage('e ' + id + ' ' + JSON.stringify(value));
    });
  }
  async function eventsFigure(name, path) {
    let emit;
    if (client) {
      const handler = K.transformCallback(delivered);
      await K.invoke('plugin:event|listen', {event: name, target: {kind: 'Any'}, handler});
      emit = (payload) => K.invoke('plugin:event|emit', {event: name, payload});
    } else if (path === 'http') {
      emit = (payload) => bareFetch('emit', JSON.stringify({event: name, payload}));
    } else {
      emit = (payload) => bareEmitMessage({event: name, payload});
    }
    async function rate(n) {
      eventCount = 0;
      eventTarget = n;
      const arrived = new Promise((resolve) => { eventsArrived = resolve; });
      const calls = [];
      const t = now();
      let sent = 0;
      const worker = async () => {
        while (sent < n) await emit(++sent);
      };
      for (let i = 0; i < CFG.eventWidth; i++) calls.push(worker());
      const end = await arrived;
      await Promise.all(calls);
      return n / ((end - t) / 1000);
    }
    await rate(Math.min(1000, CFG.events));
    const cpu = await mainThreadsCpu();
    const alone = await rate(CFG.events);
    const perEvent = cpuPerCall(cpu, await mainThreadsCpu(), CFG.events);
    if (!client) return {events: CFG.events, width: CFG.eventWidth, per_s: alone, ...perEvent};
    for (; otherSubscriptions < CFG.otherSubscriptions; otherSubscriptions++) {
      await K.invoke('plugin:event|listen', {event: 'bench-other-' + otherSubscriptions,
                                             target: {kind: 'Any'},
                                             handler: K.transformCallback(() => {})});
    }
    const crowded = await rate(CFG.events);
    return {events: CFG.events, width: CFG.eventWidth, per_s: alone, ...perEvent,
            other_subs_per_s: crowded, other_subscriptions: CFG.otherSubscriptions};
  }

  async function listenForLinks() {
    const seen = (payload) => report({phase: 'deeplink', at: wallClock(), payload});
    if (!client) {
      window.__benchDeepLink = () => seen(null);
      return;
    }
    const handler = K.transformCallback((event) => seen(event.payload));
    await K.invoke('plugin:event|listen', {event: 'deep-link://new-url', target: {kind: 'Any'},
                                           handler});
  }

  async function main() {
    // Cold start: the first bridge answer, as early as the page can ask.
    if (client) {
      await K.invoke('plugin:app|version');
    } else {
      await bareFetch('echo', '{}');
    }
    const firstAnswer = wallClock();
    await report({phase: 'loaded', firstAnswer, isolated: !!window.crossOriginIsolated});
    await fetch('/go');

    const results = {isolated: !!window.crossOriginIsolated};
    // CFG.only (profiling): the figures to measure; the others are skipped.
    const wanted = (name) => !CFG.only || CFG.only.includes(name);
    const skip = {skipped: 'not asked for'};
    if (client) await chooseSmallCommand();
    results.small_command = client ? smallCommand : 'echo';
    const http = client ? clientCall : (arg) => bareFetch('echo', JSON.stringify(arg));
    results.http_small = wanted('http_small') ? await sequential(http, PATH_ARG) : skip;
    // The baseline's small call with the request headers of the client's transport, which the
    // baseline answers with the client's answer headers: the engine's price of those headers.
    if (!client && wanted('http_small_headers')) {
      const kite = kiteHeaders('x'.repeat(20));
      results.http_small_headers =
        await sequential((arg) => bareFetch('kite', JSON.stringify(arg), 'application/json', kite),
                         PATH_ARG);
    }
    // The client's small call made by a bare fetch with its transport's request headers: the
    // native side and the engine without the client's page scripts.
    if (client && wanted('http_direct')) {
      const kite = kiteHeaders(await leakedInvokeKey());
      const address = encodeURIComponent(smallCommand);
      results.http_direct =
        await sequential((arg) => bareFetch(address, JSON.stringify(arg), 'application/json', kite),
                         PATH_ARG);
    }
    results.inflight64 =
      wanted('inflight64') ? await inFlight(http, PATH_ARG, 64, CFG.inflightCalls) : skip;
    // 64 in flight by bare fetches with the transport's request headers (the client's answered
    // by its native side without its page scripts): what the engine and the native side cost
    // under load, apart from the page scripts.
    if (wanted('inflight64_bare_headers')) {
      const kite = kiteHeaders(client ? await leakedInvokeKey() : 'x'.repeat(20));
      const address = client ? encodeURIComponent(smallCommand) : 'kite';
      results.inflight64_bare_headers = await inFlight(
        (arg) => bareFetch(address, JSON.stringify(arg), 'application/json', kite), PATH_ARG, 64,
        CFG.inflightCalls);
    }
    results.raw_up_16m = wanted('raw_up_16m') ? await attempt(rawUpFigure) : skip;
    results.raw_down_16m = wanted('raw_down_16m') ? await attempt(rawDownFigure) : skip;
    results.channel_json_1m = wanted('channel_json_1m') ? await attempt(jsonFigure) : skip;
    if (wanted('events_http')) {
      results.events_http = await attempt(() => eventsFigure('bench-http', 'http'));
    }
    await listenForLinks();

    if (client) await forceMessagePath();
    const message = client ? clientCall : bareMessage;
    results.msg_small = wanted('msg_small') ? await sequential(message, PATH_ARG) : skip;
    results.inflight64_msg = wanted('inflight64_msg')
      ? await inFlight(message, PATH_ARG, 64, CFG.inflightCalls) : skip;
    // The emits go the cheaper way, the message path: the figure is about the deliveries.
    if (wanted('events')) results.events = await attempt(() => eventsFigure('bench', 'message'));
    await report({phase: 'done', results});
  }

  main().catch((e) => report({phase: 'failed', error: failure(e)}));
})();
