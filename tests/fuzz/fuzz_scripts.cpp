// The script builders whose text carries values from outside: callback scripts, literal
// values, channel deliveries (direct and through the queue and a fetch), event subscription
// and delivery scripts and the page metadata. Each script is run in JavaScriptCore against a
// stand-in page whose `window` is a proxy that records every use it does not expect. A script
// must
//   - be what its builder promises syntactically (a callback script is one expression),
//   - run without an exception,
//   - have exactly its one effect (one runCallback with the right id and value, one fan-out
//     call, one recorded subscription, the metadata), and nothing else: no other use of
//     `window`, no new globals, no change to the built-in prototypes.
//
// Input: [builder][flags][4 bytes id][rest]. The flags make the value large (so that the
// JSON.parse and queue paths are taken) and choose a channel message index.

#include <glib.h>
#include <jsc/jsc.h>

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "bridge/channels.h"
#include "bridge/scripts.h"
#include "check.h"

using namespace quizora;
using Json = nlohmann::json;

namespace {

constexpr std::string_view kHarness = R"js(
(function () {
  const LF = '__internal_unstable_listeners_function_id__';
  const LO = '__internal_unstable_listeners_object_id__';
  const protoNames = () => [Object, Array, Function, String, Number, Boolean, Promise, JSON]
      .map((c) => Object.getOwnPropertyNames(c.prototype || c).join(',')).join(';');
  const baseProtos = protoNames();
  let state;
  globalThis.console = Object.freeze({
    error(e) { state.violations.push('console.error ' + String(e)); },
    log(e) { state.violations.push('console.log ' + String(e)); },
  });
  globalThis.__qz_reset = function () {
    state = { violations: [], calls: [], fetches: [], fanouts: [] };
    const s = state;
    const internals = {
      runCallback(id, value) { s.calls.push([id, value]); },
      invoke(cmd, args, options) {
        s.fetches.push([cmd, args, JSON.stringify(options)]);
        const id = options && options.headers && options.headers['Kite-Channel-Id'];
        const got = __qz_fetch(String(id));
        if (got === '') return Promise.reject('data not found');
        const body = JSON.parse(got.slice(1));
        return Promise.resolve(got[0] === 'j' ? body : new Uint8Array(body).buffer);
      },
    };
    const target = {
      __KITE_INTERNALS__: internals,
      [LF]: (message, ids) => s.fanouts.push([message, ids]),
    };
    const allowed = new Set(['__KITE_INTERNALS__', LF, LO]);
    const deny = (what) => { s.violations.push(what); };
    globalThis.window = new Proxy(target, {
      get(t, k) { if (allowed.has(k)) return t[k]; deny('get ' + String(k)); return undefined; },
      set(t, k) { deny('set ' + String(k)); return true; },
      has(t, k) { if (allowed.has(k)) return k in t; deny('has ' + String(k)); return false; },
      deleteProperty(t, k) { deny('delete ' + String(k)); return true; },
      defineProperty(t, k, d) {
        if (k === LO) return Reflect.defineProperty(t, k, d);
        deny('define ' + String(k));
        return true;
      },
      getOwnPropertyDescriptor(t, k) {
        if (allowed.has(k)) return Reflect.getOwnPropertyDescriptor(t, k);
        deny('describe ' + String(k));
        return undefined;
      },
      ownKeys(t) { deny('keys'); return Reflect.ownKeys(t); },
      getPrototypeOf(t) { deny('prototype'); return Reflect.getPrototypeOf(t); },
      setPrototypeOf(t) { deny('set prototype'); return true; },
    });
    s.target = target;
    s.globals = Object.getOwnPropertyNames(globalThis).join(',');
  };
  // Plain JSON data: every object has the prototype JSON.parse gives it.
  const plain = (v) => {
    if (v === null || typeof v !== 'object') return true;
    const proto = Object.getPrototypeOf(v);
    if (proto !== Object.prototype && proto !== Array.prototype) return false;
    return Object.keys(v).every((k) => plain(v[k]));
  };
  const same = (value, expected) => {
    if (expected.kind === 'bytes') {
      return value instanceof ArrayBuffer &&
          JSON.stringify(Array.from(new Uint8Array(value))) === expected.text;
    }
    return plain(value) && JSON.stringify(value) === JSON.stringify(JSON.parse(expected.text));
  };
  const unwrap = (value, index) => {
    if (index === null) return value;
    if (!value || Object.keys(value).join() !== 'message,index' || value.index !== index) {
      throw 'not a channel message of index ' + index + ': ' + JSON.stringify(value);
    }
    return value.message;
  };
  // Returns '' when the run had exactly the expected effect, else what went wrong.
  globalThis.__qz_check = function (expectation) {
    const e = JSON.parse(expectation);
    const s = state;
    const value = globalThis.__qz_value;
    delete globalThis.__qz_value;
    try {
      if (s.violations.length) return 'unexpected use: ' + s.violations.join(' | ');
      if (Object.getOwnPropertyNames(globalThis).join(',') !== s.globals) return 'new globals';
      if (protoNames() !== baseProtos) return 'built-in prototypes changed';
      const calls = e.what === 'callback' ? 1 : 0;
      if (s.calls.length !== calls) return s.calls.length + ' callback calls';
      if (s.fetches.length !== (e.fetch ? 1 : 0)) return s.fetches.length + ' fetches';
      if (e.what === 'callback') {
        const [id, value] = s.calls[0];
        if (id !== e.id) return 'callback id ' + id;
        if (!same(unwrap(value, e.index), e)) return 'value ' + JSON.stringify(value);
      } else if (e.what === 'value') {
        if (!same(value, e)) return 'value ' + JSON.stringify(value);
      } else if (e.what === 'emit') {
        if (s.fanouts.length !== 1) return s.fanouts.length + ' fan-out calls';
        const [message, ids] = s.fanouts[0];
        if (Object.keys(message).join() !== 'event,payload' || message.event !== e.event) {
          return 'message ' + JSON.stringify(message);
        }
        if (!same(message.payload, e)) return 'payload ' + JSON.stringify(message.payload);
        if (JSON.stringify(ids) !== JSON.stringify(e.ids)) return 'ids ' + JSON.stringify(ids);
      } else if (e.what === 'listen') {
        const all = s.target[LO];
        if (!all || Object.getPrototypeOf(all) !== null) return 'no listener object';
        if (Object.keys(all).join('\u0000') !== e.event) return 'events ' + Object.keys(all);
        const one = all[e.event];
        if (Object.keys(one).length !== 0 || Object.getOwnPropertyNames(one).join() !==
            String(e.eventId)) return 'subscriptions ' + Object.getOwnPropertyNames(one);
        const sub = one[e.eventId];
        if (sub.handlerId !== e.handler) return 'handler ' + sub.handlerId;
        if (!same(sub.target, e)) return 'target ' + JSON.stringify(sub.target);
      } else if (e.what === 'metadata') {
        const m = s.target.__KITE_INTERNALS__.metadata;
        if (m.currentWindow.label !== e.window || m.currentWebview.label !== e.webview) {
          return 'labels ' + JSON.stringify(m);
        }
      }
      return '';
    } catch (err) {
      return 'check failed: ' + String(err);
    }
  };
})();
)js";

JSCContext* g_context = nullptr;
bridge::ChannelQueue* g_queue = nullptr;
const std::string kView = "main";

std::string exception_text(JSCContext* context) {
  JSCException* e = jsc_context_get_exception(context);
  if (!e) return "";
  char* report = jsc_exception_report(e);
  std::string out = report ? report : "exception";
  g_free(report);
  jsc_context_clear_exception(context);
  return out;
}

JSCValue* new_string(const std::string& text) {
  GBytes* bytes = g_bytes_new(text.data(), text.size());
  JSCValue* value = jsc_value_new_string_from_bytes(g_context, bytes);
  g_bytes_unref(bytes);
  return value;
}

// The page's channel fetch: "j{json}" or "b{array of bytes}", or "" for data not found.
JSCValue* fetch(const char* id_text, gpointer) {  // the engine owns `id_text`
  std::string text = id_text ? id_text : "";
  auto id = bridge::parse_callback_id(text);
  std::optional<bridge::ChannelBody> body;
  if (id) body = g_queue->take(kView, *id);
  if (!body) return new_string("");
  if (auto* json = std::get_if<bridge::JsonAnswer>(&*body)) return new_string("j" + json->text);
  return new_string("b" + Json(std::get<bridge::RawAnswer>(*body).bytes).dump());
}

void setup() {
  // The engine's collector scans the stack conservatively; keep our frames on it.
  g_context = jsc_context_new();
  g_queue = new bridge::ChannelQueue();
  JSCValue* fn = jsc_value_new_function(g_context, "__qz_fetch", G_CALLBACK(fetch), nullptr,
                                        nullptr, JSC_TYPE_VALUE, 1, G_TYPE_STRING);
  jsc_context_set_value(g_context, "__qz_fetch", fn);
  g_object_unref(fn);
  g_object_unref(jsc_context_evaluate(g_context, kHarness.data(), kHarness.size()));
  std::string error = exception_text(g_context);
  if (!error.empty()) {
    std::fprintf(stderr, "harness failed: %s\n", error.c_str());
    std::abort();
  }
}

void evaluate(const std::string& script, const std::string& what) {
  g_object_unref(jsc_context_evaluate(g_context, script.data(), script.size()));
  std::string error = exception_text(g_context);
  FUZZ_CHECK(error.empty(), what, script, "exception", error);
}

// Runs `script` in a fresh stand-in page and checks the result against `expect`.
void run(const std::string& script, const Json& expect, bool expression) {
  if (expression) {
    // Nothing but one expression: it must parse as the operand of a return.
    std::string wrapped = "(function () { return (\n" + script + "\n); })";
    JSCException* exception = nullptr;
    auto result = jsc_context_check_syntax(g_context, wrapped.data(), wrapped.size(),
                                           JSC_CHECK_SYNTAX_MODE_SCRIPT, nullptr, 1, &exception);
    std::string message;
    if (exception) {
      message = jsc_exception_get_message(exception);
      g_object_unref(exception);
    }
    FUZZ_CHECK(result == JSC_CHECK_SYNTAX_RESULT_SUCCESS, "script", script, "syntax", message);
  }
  evaluate("__qz_reset()", "reset");
  evaluate(script, "script");
  evaluate("0", "drain");  // pending promise reactions (a fetched body) have run by now
  const std::string expectation = expect.dump();
  JSCValue* check = jsc_context_get_value(g_context, "__qz_check");
  JSCValue* arg = new_string(expectation);
  JSCValue* verdict = jsc_value_function_call(check, JSC_TYPE_VALUE, arg, G_TYPE_NONE);
  char* text = jsc_value_to_string(verdict);
  std::string outcome = text ? text : "no verdict";
  g_free(text);
  g_object_unref(verdict);
  g_object_unref(arg);
  g_object_unref(check);
  FUZZ_CHECK(outcome.empty(), "script", script, "expected", expectation, "outcome", outcome);
}

std::string repeat_to(const std::string& text, std::size_t at_least) {
  std::string out = "[" + text;
  while (out.size() <= at_least) out += "," + text;
  return out + "]";
}

std::string dump_replacing(const Json& value) {
  return value.dump(-1, ' ', false, Json::error_handler_t::replace);
}

}  // namespace

// JavaScriptCore allocates small records with malloc on first use of some paths and keeps the
// only pointer to them inside its own heap, which the leak checker does not scan. Each report
// has JavaScriptCore itself as the allocating frame:
//   Direct leak of 168 byte(s) in 7 object(s) allocated from:
//     #0 malloc
//     #1 (libjavascriptcoregtk-4.1.so.0+0x194fdf6)
extern "C" __attribute__((visibility("default"), used)) const char* __lsan_default_suppressions() {
  return "leak:libjavascriptcoregtk-4.1.so\n";
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (!g_context) setup();
  if (size < 6) return 0;
  const unsigned builder = data[0] % 7;
  const unsigned flags = data[1];
  const std::uint32_t id = std::uint32_t(data[2]) | std::uint32_t(data[3]) << 8 |
                           std::uint32_t(data[4]) << 16 | std::uint32_t(data[5]) << 24;
  std::string rest(reinterpret_cast<const char*>(data + 6), size - 6);
  const bool large = flags & 1;
  const std::optional<std::uint32_t> index =
      flags & 2 ? std::optional<std::uint32_t>(id ^ 0x5a5a) : std::nullopt;
  const bool valid = bridge::scripts::is_json_text(rest);

  switch (builder) {
    case 0: {  // callback script for any text
      std::string text = large && valid ? repeat_to(rest, 10240) : rest;
      auto call = bridge::scripts::callback_call(id, text);
      FUZZ_CHECK(call.has_value() == bridge::scripts::is_json_text(text), "text", text);
      if (call)
        run(shell::call_script(*call),
            {{"what", "callback"},
             {"id", id},
             {"index", nullptr},
             {"text", text},
             {"fetch", false}},
            true);
      break;
    }
    case 1: {  // a literal value: JSON, or the text as a string (invalid UTF-8 replaced)
      Json value = valid ? Json::parse(rest) : Json(rest);
      std::string script = "globalThis.__qz_value = " + bridge::scripts::js_value(value);
      run(script, {{"what", "value"}, {"text", dump_replacing(value)}}, true);
      break;
    }
    case 2:    // channel delivery of JSON text
    case 3: {  // channel delivery of bytes
      bridge::ChannelBody body;
      std::string expected;
      bool fetched;
      if (builder == 2) {
        std::string text = large && valid ? repeat_to(rest, bridge::kDirectJsonLimit) : rest;
        body = bridge::JsonAnswer{text};
        expected = text;
        fetched = text.size() >= bridge::kDirectJsonLimit;
      } else {
        bridge::Bytes bytes(rest.begin(), rest.end());
        while (large && bytes.size() < bridge::kDirectBytesLimit) {
          bytes.insert(bytes.end(), rest.begin(), rest.end());
          bytes.push_back(std::uint8_t(bytes.size()));
        }
        expected = Json(bytes).dump();
        fetched = bytes.size() >= bridge::kDirectBytesLimit;
        body = bridge::RawAnswer{std::move(bytes)};
      }
      auto script = bridge::channel_script(*g_queue, kView, id, std::move(body), index);
      if (builder == 2) {
        FUZZ_CHECK(script.has_value() == bridge::scripts::is_json_text(expected), "text", expected);
        if (!script) break;
      }
      FUZZ_CHECK(script.has_value(), "bytes", expected);
      run(*script,
          {{"what", "callback"},
           {"id", id},
           {"index", index ? Json(*index) : Json()},
           {"kind", builder == 2 ? "json" : "bytes"},
           {"text", expected},
           {"fetch", fetched}},
          true);
      break;
    }
    case 4: {  // a subscription: "event\ntarget json"
      auto newline = rest.find('\n');
      std::string event = rest.substr(0, newline);
      std::string target_text = newline == std::string::npos ? "" : rest.substr(newline + 1);
      Json target =
          bridge::scripts::is_json_text(target_text) ? Json::parse(target_text) : Json(target_text);
      std::string script = bridge::scripts::listen_script(event, target, id, id ^ 0xffff);
      // Event names reach this only once checked, but the script must hold for any text.
      std::string event_read = Json(event).dump(-1, ' ', false, Json::error_handler_t::replace);
      run(script,
          {{"what", "listen"},
           {"event", Json::parse(event_read)},
           {"handler", id},
           {"eventId", id ^ 0xffff},
           {"text", dump_replacing(target)}},
          false);
      break;
    }
    case 5: {  // an event delivery: "event\npayload json"
      auto newline = rest.find('\n');
      std::string event = rest.substr(0, newline);
      std::string payload = newline == std::string::npos ? "null" : rest.substr(newline + 1);
      if (large && bridge::scripts::is_json_text(payload)) payload = repeat_to(payload, 10240);
      std::vector<std::uint32_t> ids;
      for (std::uint32_t i = 0; i < (flags >> 4); ++i) ids.push_back(id + i * 7919);
      auto call = bridge::scripts::emit_call(event, payload, ids);
      FUZZ_CHECK(call.has_value() == bridge::scripts::is_json_text(payload), "payload", payload);
      if (!call) break;
      std::string event_read = Json(event).dump(-1, ' ', false, Json::error_handler_t::replace);
      run(shell::call_script(*call),
          {{"what", "emit"}, {"event", Json::parse(event_read)}, {"ids", ids}, {"text", payload}},
          false);
      break;
    }
    case 6: {  // page metadata: "window label\nweb view label"
      auto newline = rest.find('\n');
      std::string window = rest.substr(0, newline);
      std::string webview = newline == std::string::npos ? "" : rest.substr(newline + 1);
      auto read = [](const std::string& s) {
        return Json::parse(Json(s).dump(-1, ' ', false, Json::error_handler_t::replace));
      };
      run(bridge::scripts::metadata(window, webview),
          {{"what", "metadata"}, {"window", read(window)}, {"webview", read(webview)}}, false);
      break;
    }
  }
  return 0;
}
