// The page scripts: how values are embedded, the callback script, and the built scripts run in a
// bare JavaScriptCore context with a small fake of the page around them.

#include "bridge/scripts.h"

#include <gtest/gtest.h>
#include <jsc/jsc.h>

#include <string>
#include <string_view>
#include <vector>

#include "bridge/command.h"
#include "js_context.h"

namespace quizora::bridge::scripts {
namespace {

using Json = nlohmann::json;

// Holds both kinds of quote, a backslash, closing brackets and a closing script tag, so a script
// that pasted it in without escaping would not parse. Its first four characters need no escaping,
// which lets a later test search for them.
constexpr std::string_view kKey = "k3y-'\\\")}</script>";
// The origins handed the key in these tests: the fake page's, and any port of one other host.
const Json kKeyOrigins =
    Json::parse(R"([["https:","app.example",""],["https:","api.example",null]])");

// A JavaScriptCore context. Results come back as strings; an exception fails the test unless
// the caller asked for it with `error`.
class Js : public testing::JsContext {
 public:
  // The exception message of `code`, or "" when it ran through.
  std::string error(std::string_view code) { return run(code).exception.value_or(""); }

  // Brings back a value of any shape as JSON text to compare. Inside arrays JSON.stringify writes
  // undefined as null, and some expected results rely on that.
  std::string json(std::string_view expression) {
    return eval("JSON.stringify(" + std::string(expression) + ")");
  }

  // Checks the syntax without running the code, so a script that needs the page's globals can be
  // tested in an empty context.
  bool parses(std::string_view code) {
    return jsc_context_check_syntax(get(), code.data(), code.size(), JSC_CHECK_SYNTAX_MODE_SCRIPT,
                                    "script.js", 1, nullptr) == JSC_CHECK_SYNTAX_RESULT_SUCCESS;
  }
};

// --- Embedding values ---

TEST(JsValue, EveryValueComesBackUnchangedAndOnOneLine) {
  // Texts that would end a single-quoted literal, a line or a script element if they were written
  // out raw, along with nested and plain values that must keep their types.
  const std::vector<Json> values = {
      "back\\slash",
      "single ' and double \" quotes",
      "line\nfeed and carriage\rreturn",
      "separators \u2028 and \u2029",
      "</script><script>alert(1)</script>",
      "'); window.pwned = true; ('",
      "\\'); window.pwned = true; //",
      Json::object({{"nested", {1, "two", nullptr, false}}, {"'", "\\"}}),
      Json::array({1.5, -2, 4294967295u, "\u00e9\U0001F600"}),
      true,
      nullptr,
  };
  Js js;
  // Two of the texts would set this to true if they got out of their string literal and ran.
  js.eval("var pwned = false;");
  for (const Json& value : values) {
    std::string literal = js_value(value);
    SCOPED_TRACE(literal);
    // The form is fixed: JSON text in a single-quoted literal, handed to JSON.parse. The engine so
    // reads the value as data, whatever it contains.
    EXPECT_TRUE(literal.starts_with("JSON.parse('") && literal.ends_with("')"));
    // A raw line feed or carriage return ends a string literal. U+2028 and U+2029 did so too
    // before ES2019, so none of the four may appear.
    EXPECT_EQ(literal.find('\n'), std::string::npos);
    EXPECT_EQ(literal.find('\r'), std::string::npos);
    EXPECT_EQ(literal.find("\u2028"), std::string::npos);
    EXPECT_EQ(literal.find("\u2029"), std::string::npos);
    // The full round trip: the engine evaluates the literal, writes the result as JSON, and that
    // is compared as a value, so the order of members does not matter.
    EXPECT_EQ(Json::parse(js.json(literal)), value);
  }
  // Read once at the end, as the values were evaluated in the same context.
  EXPECT_EQ(js.eval("String(pwned)"), "false");
}

TEST(JsValue, EscapesOnlyWhatTheStringLiteralNeeds) {
  // Two layers of escaping: JSON turns the one backslash into two, and the literal doubles both,
  // giving four. The single quote means nothing to JSON and gets just the literal's backslash.
  EXPECT_EQ(js_value("a'b\\c"), R"(JSON.parse('"a\'b\\\\c"'))");
  EXPECT_EQ(js_value(Json::object({{"pattern", "brownfield"}})),
            R"(JSON.parse('{"pattern":"brownfield"}'))");
}

TEST(JsValue, InvalidUtf8BecomesTheReplacementCharacter) {
  Js js;
  // The C++ literal is split after \xff because `b` is a hex digit and would be read as part of
  // the escape. The bad byte is replaced while its neighbours stay.
  EXPECT_EQ(js.eval(js_value(std::string("a\xff"
                                         "b"))),
            "a\uFFFDb");
}

TEST(JsonParseLiteral, KeepsFormattedJsonParseable) {
  // Raw line breaks are JSON whitespace but would end a string literal.
  std::string text = "{\r\n  \"a\": [1,\n 2],\n  \"s\": \"it's \\\\ \u2028\"\n}";
  Js js;
  // Compared as parsed values: the escaping may change how the line breaks are written, but not
  // the data.
  EXPECT_EQ(Json::parse(js.json(json_parse_literal(text))), Json::parse(text));
}

// --- Callback script ---

TEST(CallbackScript, SmallValuesAreWrittenAsThemselves) {
  // The optional chaining makes the script do nothing on a page where the internals object or
  // runCallback is absent, instead of throwing.
  EXPECT_EQ(shell::call_script(callback_call(7, R"({"a":1})").value()),
            R"(window.__KITE_INTERNALS__?.runCallback?.(7, {"a":1}))");
  // The largest 32-bit id is written unsigned and in full. The apostrophe needs no escape, as the
  // JSON text is placed directly in the script and not inside a single-quoted literal.
  EXPECT_EQ(shell::call_script(callback_call(4294967295u, "\"it's\"").value()),
            R"(window.__KITE_INTERNALS__?.runCallback?.(4294967295, "it's"))");
  EXPECT_EQ(shell::call_script(callback_call(0, "null").value()),
            "window.__KITE_INTERNALS__?.runCallback?.(0, null)");
}

// A JSON object of exactly `size` bytes.
std::string object_of_size(std::size_t size) {
  // The frame around the filler takes 8 bytes, 6 before it and 2 after. `size` must be at least 8,
  // or the unsigned subtraction wraps.
  return R"({"s":")" + std::string(size - 8, 'x') + "\"}";
}

// A JSON array of exactly `size` bytes.
std::string array_of_size(std::size_t size) { return "[" + std::string(size - 3, ' ') + "0]"; }

TEST(CallbackScript, LargeObjectsAndArraysGoThroughJsonParse) {
  const std::string prefix = "window.__KITE_INTERNALS__?.runCallback?.(1, ";
  struct Case {
    std::string text;
    bool literal;
  };
  // 10242 bytes with its quotes, past the size at which an object changes form, yet a string stays
  // as it is.
  std::string big_string = "\"" + std::string(10240, 'x') + "\"";
  // The change comes after 10240 bytes: a text of exactly that size is still written out, one byte
  // more goes through JSON.parse. Only the first character is looked at to tell an object or
  // array, so a leading space keeps the plain form.
  const Case cases[] = {
      {object_of_size(10240), false},
      {object_of_size(10241), true},
      {array_of_size(10240), false},
      {array_of_size(10241), true},
      {big_string, false},                   // not an object or array
      {" " + object_of_size(10241), false},  // does not start with "{"
  };
  for (const Case& c : cases) {
    // A short prefix and the size identify the case without printing ten thousand characters.
    SCOPED_TRACE(c.text.substr(0, 12) + "... size " + std::to_string(c.text.size()));
    std::string script = shell::call_script(callback_call(1, c.text).value());
    if (c.literal) {
      // The expected text uses json_parse_literal itself, so this checks which form is chosen. The
      // escaping has its own test above.
      EXPECT_EQ(script, prefix + json_parse_literal(c.text) + ")");
    } else {
      EXPECT_EQ(script, prefix + c.text + ")");
    }
  }
}

TEST(CallbackScript, EmbeddedAnswersReachTheCallbackIntact) {
  // 600 members take the text well past 10240 bytes, so it goes the JSON.parse way, and each value
  // holds characters which that literal must escape.
  Json large = Json::object();
  for (int i = 0; i < 600; ++i) {
    large["key " + std::to_string(i)] = "it's a \\ \"value\" \u2028 </script> " + std::to_string(i);
  }
  const std::string texts[] = {
      large.dump(),
      large.dump(2),  // raw line feeds between tokens
      R"({"__proto__":{"polluted":true},"__proto__":1})",
      R"({"\u005f_proto__":{"polluted":true}})",
      "\"small \u2028 string\"",
  };
  for (const std::string& text : texts) {
    SCOPED_TRACE(text.substr(0, 60));
    // A fresh context for each text, so neither `seen` nor a changed prototype carries over.
    Js js;
    js.eval(
        "var seen; var window = { __KITE_INTERNALS__: { runCallback(id, data) { seen = data; } } "
        "};");
    std::string script = shell::call_script(callback_call(9, text).value());
    // Checked apart from running it, so a script that does not parse is told from one that fails
    // while it runs.
    EXPECT_TRUE(js.parses(script));
    js.eval(script);
    EXPECT_EQ(Json::parse(js.json("seen")), Json::parse(text));
    // An unrelated new object must not have gained the member, which it would if the answer had
    // reached Object.prototype.
    EXPECT_EQ(js.eval("String(({}).polluted)"), "undefined");
  }
}

TEST(CallbackScript, OurOwnTextIsNotParsedButKeepsItsMembersOwn) {
  Json large = Json::array();
  for (int i = 0; i < 400; ++i) large.push_back({{"id", "item " + std::to_string(i)}, {"n", i}});
  // `__proto__` appears as a top-level member, as a member deep in an array, and as a mere string.
  // The first two must stay members of their own objects; the third needs no special care, though
  // either form would do.
  const Json values[] = {
      large,
      Json::parse(R"({"__proto__":{"polluted":true}})"),
      Json::parse(R"([1,{"a":{"__proto__":{"polluted":true}}}])"),
      "__proto__",  // only a string: the JSON.parse form is as good
      Json::parse(R"({"x":"it's \u2028"})"),
  };
  for (const Json& value : values) {
    std::string text = bridge::json_text(value);
    SCOPED_TRACE(text.substr(0, 60));
    Js js;
    js.eval(
        "var seen; var window = { __KITE_INTERNALS__: { runCallback(id, data) { seen = data; } } "
        "};");
    // The `true` marks the text as written by json_text. That spares checking it as JSON, but the
    // treatment of `__proto__` must hold all the same.
    js.eval(shell::call_script(callback_call(9, text, true).value()));
    // JSON.stringify writes an object's own members only. Had `__proto__` become the prototype, it
    // would be missing here and the comparison would fail.
    EXPECT_EQ(Json::parse(js.json("seen")), value);
    EXPECT_EQ(js.eval("String(({}).polluted)"), "undefined");
  }
}

TEST(CallbackScript, InvalidJsonIsAFailure) {
  // Several of these are valid JavaScript, such as the single-quoted key, the trailing comma and
  // `undefined`. Written into a script they would run without complaint, so the JSON check has to
  // catch them.
  const std::string texts[] = {"",    "{",        "nul",        "{'a':1}",  "[1,]",
                               "1 2", "\"\xff\"", "{\"a\":1}x", "undefined"};
  for (const std::string& text : texts) {
    auto call = callback_call(3, text);
    EXPECT_FALSE(call.has_value()) << text;
    // EXPECT_FALSE does not end the test, so error() is read only when there is one.
    if (!call) {
      EXPECT_FALSE(call.error().message.empty());
    }
  }
}

// --- The built scripts ---

struct BuiltScript {
  // Names the script in failure messages, as the text alone can be long.
  std::string name;
  std::string text;
};

// A script that is not in this list is not covered by the test below. Builders with arguments get
// ones that matter to quoting: the key, labels with quotes and U+2028, and an event name with
// punctuation.
std::vector<BuiltScript> all_scripts() {
  Json target = {{"kind", "Window"}, {"label", "main"}};
  return {
      {"engine bridge", engine_bridge()},
      {"bootstrap", bootstrap()},
      {"message relay", message_relay()},
      {"transport", transport(kKey, kKeyOrigins)},
      {"metadata", metadata("main", "main")},
      {"metadata, hostile labels", metadata("\"); alert(1); (\"", "</script>\u2028'\\")},
      {"main bridge", main_bridge(false, {{"pattern", "brownfield"}})},
      {"main bridge, frozen", main_bridge(true, {{"pattern", "brownfield"}})},
      {"opener", service_script(opener_link_click())},
      {"path", service_script(path_constants())},
      {"event", service_script(event_unregister_listener())},
      {"window", service_script(window_drag_region())},
      {"zoom", zoom_hotkeys()},
      {"listen", listen_script("my-app:update/v2_x", target, 12, 0)},
      {"emit",
       shell::call_script(emit_call("kite://resize", R"({"width":1,"height":2})", {0, 3}).value())},
  };
}

TEST(Scripts, EveryScriptIsValidJavaScriptWithEveryPlaceholderFilled) {
  Js js;
  for (const BuiltScript& script : all_scripts()) {
    EXPECT_TRUE(js.parses(script.text)) << script.name << ":\n" << script.text;
    // `__QZ_` begins the placeholder names. A leftover one could pass the syntax check as an
    // ordinary identifier, so it is searched for by name.
    EXPECT_EQ(script.text.find("__QZ_"), std::string::npos) << script.name;
  }
}

TEST(Scripts, TheInvokeKeyIsEmbeddedAsDataOnly) {
  std::string script = transport(kKey, kKeyOrigins);
  // The key must appear in its js_value form. Pasted in raw it would not match, because its quotes
  // and backslash would lack their escapes.
  EXPECT_NE(script.find(js_value(std::string(kKey))), std::string::npos);
}

TEST(Scripts, ServiceScriptWrapsItsBody) {
  // The function around the body keeps the names it declares out of the page's globals.
  EXPECT_EQ(service_script("a();"), "(function () { a(); })();");
}

TEST(Scripts, EmitRefusesAPayloadThatIsNotJson) {
  EXPECT_FALSE(emit_call("e", "{", {1}).has_value());
}

TEST(Scripts, EmitPayloadsWithAProtoMemberGoThroughJsonParseCheckedOrNot) {
  // Whether or not the payload is marked as serialised, a `__proto__` member forces the JSON.parse
  // form. The harmless payload after it shows that the form is not used without need.
  for (bool serialised : {false, true}) {
    SCOPED_TRACE(serialised);
    EXPECT_NE(shell::call_script(*emit_call("e", R"({"__proto__":1})", {1}, serialised))
                  .find("JSON.parse("),
              std::string::npos);
    EXPECT_EQ(
        shell::call_script(*emit_call("e", R"({"a":1})", {1}, serialised)).find("JSON.parse("),
        std::string::npos);
  }
}

// The page as the bridge sees it: the globals the engine provides, faked. `fetch` answers with
// whatever `nextFetch` returns; message-handler posts and console warnings are recorded.
constexpr std::string_view kFakePage = R"js(
var window = globalThis;
var warnings = [];
console.warn = (...parts) => warnings.push(parts.map(String).join(' '));
var randomIds = [];
var counter = 100;
window.crypto = {
  getRandomValues(array) {
    for (let i = 0; i < array.length; i++) {
      array[i] = randomIds.length ? randomIds.shift() : counter++;
    }
    return array;
  },
};
// The document and the little of the DOM that window.ipc and the bridge's own world use. Both
// worlds are this one context here; the handler keeps what comes after the origin in `posted`.
var location = { protocol: 'https:', hostname: 'app.example', port: '', origin: 'https://app.example' };
var listeners = [];
window.addEventListener = (type, listener, capture) => listeners.push({ type, listener, capture });
class EventTarget {
  dispatchEvent(event) {
    for (const { type, listener } of listeners) {
      if (type === event.type && !event.stopped) listener(event);
    }
    return true;
  }
}
class CustomEvent {
  constructor(type, init) { Object.defineProperties(this, { type: { value: type }, detail: { value: init.detail } }); }
  stopImmediatePropagation() { this.stopped = true; }
}
var document = new EventTarget();
var posted = [];
var postedOrigins = [];
window.webkit = { messageHandlers: { ipc: { postMessage(text) {
  const end = text.indexOf('\n');
  postedOrigins.push(text.slice(0, end));
  posted.push(text.slice(end + 1));
} } } };

// Filled as the engine fills it: with nothing a page could replace.
const putHeader = (headers, name, value) => headers.map.set(name.toLowerCase(), String(value));
class Headers {
  constructor(init) {
    this.map = new Map();
    if (init instanceof Headers) init = init.map;
    if (init) {
      const pairs = typeof init[Symbol.iterator] === 'function' ? init : Object.entries(init);
      for (const [name, value] of pairs) putHeader(this, name, value);
    }
  }
  set(name, value) { putHeader(this, name, value); }
  get(name) { return this.map.has(name.toLowerCase()) ? this.map.get(name.toLowerCase()) : null; }
  [Symbol.iterator]() { return this.map[Symbol.iterator](); }
}
window.Headers = Headers;

function answer(headers, body) {
  return Promise.resolve({
    headers: new Headers(headers),
    json: () => Promise.resolve(JSON.parse(body)),
    text: () => Promise.resolve(body),
    arrayBuffer: () => Promise.resolve(new Uint8Array([...body].map((c) => c.charCodeAt(0))).buffer),
  });
}
var fetches = [];
var nextFetch = () => answer({ 'Kite-Response': 'ok', 'Content-Type': 'application/json' }, 'null');
// The headers as the engine reads them: a Headers object, a list of pairs or a plain object.
window.fetch = (url, init) => {
  fetches.push({ url, init: { ...init, headers: new Headers(init.headers) } });
  return nextFetch(url, init);
};

var settled = [];
function track(promise) {
  promise.then((value) => settled.push(['ok', value]), (value) => settled.push(['error', value]));
}
)js";

// A fake page with the bridge's scripts already run in it, in one context. The drag region, link
// and zoom scripts are left out; their tests use a small DOM of their own.
class Page : public ::testing::Test {
 protected:
  // The fake page comes first because the scripts take hold of its functions as they run. A test
  // that wants another answer from HTTP therefore changes `nextFetch`, which the fake fetch reads
  // at each call; replacing window.fetch at that point would have no effect on the transport.
  void SetUp() override {
    js.eval(kFakePage);
    for (const std::string& script :
         {engine_bridge(), message_relay(), bootstrap(), transport(kKey, kKeyOrigins),
          metadata("main", "main"), main_bridge(false, {{"pattern", "brownfield"}}),
          service_script(path_constants()), service_script(event_unregister_listener())}) {
      js.eval(script);
    }
  }

  // googletest makes a new fixture object for each test, so each starts with a fresh context and
  // page.
  Js js;
};

TEST_F(Page, GlobalsAreReadOnlyAndHidden) {
  // In the order in which the members are created, which is the order getOwnPropertyNames gives.
  // Running the scripts in another order can change this list, and an extra member fails the test
  // as a missing one does.
  const std::vector<std::string> members = {
      "plugins",        "postMessage",       "metadata",           "__KITE_PATTERN__", "ipc",
      "convertFileSrc", "transformCallback", "unregisterCallback", "runCallback",      "callbacks",
      "invoke"};
  // `plugins` comes first in this list, which is why the check that follows skips one name and
  // applies to the rest.
  std::string defined = js.json("Object.getOwnPropertyNames(__KITE_INTERNALS__)");
  EXPECT_EQ(Json::parse(defined), Json(members));
  // Members the bridge defines: read-only, hidden, fixed.
  EXPECT_EQ(js.json("Object.getOwnPropertyNames(__KITE_INTERNALS__).slice(1).map((name) => {"
                    "  const d = Object.getOwnPropertyDescriptor(__KITE_INTERNALS__, name);"
                    "  return d.writable || d.enumerable || d.configurable ? name : '';"
                    "}).join('')"),
            "\"\"");
  // On the window itself these globals must be fixed and must not turn up when a page lists its
  // keys.
  for (const char* global :
       {"ipc", "isKite", "__KITE_INTERNALS__", "__KITE_EVENT_PLUGIN_INTERNALS__",
        "__internal_unstable_listeners_function_id__"}) {
    EXPECT_EQ(js.json(std::string("Object.getOwnPropertyDescriptor(window, '") + global +
                      "')"
                      ".writable"),
              "false")
        << global;
    EXPECT_EQ(js.eval(std::string("String(Object.keys(window).includes('") + global + "'))"),
              "false")
        << global;
  }
  EXPECT_EQ(js.json("Object.getOwnPropertyDescriptor(__KITE_INTERNALS__.plugins, 'path')"),
            R"({"value":{"sep":"/","delimiter":":"},"writable":false,"enumerable":false,)"
            R"("configurable":false})");

  // Outside strict mode an assignment to a read-only property is silently ignored, so these lines
  // must run without an exception and change nothing.
  js.eval(
      "var invoke = __KITE_INTERNALS__.invoke; __KITE_INTERNALS__.invoke = null;"
      "window.isKite = false; window.__KITE_INTERNALS__ = {};");
  EXPECT_EQ(js.eval("String(__KITE_INTERNALS__.invoke === invoke && isKite === true)"), "true");
  // In strict mode the same assignment throws, and so does redefining a property that is not
  // configurable, whatever the mode. An empty message would mean that the write went through.
  EXPECT_NE(js.error("'use strict'; __KITE_INTERNALS__.invoke = null;"), "");
  EXPECT_NE(js.error("'use strict'; window.ipc.postMessage = null;"), "");
  EXPECT_NE(js.error("Object.defineProperty(__KITE_INTERNALS__, 'invoke', { value: 1 });"), "");
  EXPECT_EQ(js.eval("String(Object.isFrozen(__KITE_INTERNALS__.ipc))"), "true");
}

TEST_F(Page, MetadataPatternAndPathConstants) {
  EXPECT_EQ(js.json("__KITE_INTERNALS__.metadata"),
            R"({"currentWindow":{"label":"main"},"currentWebview":{"label":"main"}})");
  EXPECT_EQ(js.json("__KITE_INTERNALS__.__KITE_PATTERN__"), R"({"pattern":"brownfield"})");
  EXPECT_EQ(js.json("__KITE_INTERNALS__.plugins.path"), R"({"sep":"/","delimiter":":"})");
  // The fixture passes false for freezing, so the page's prototypes stay open to change.
  EXPECT_EQ(js.eval("String(Object.isFrozen(Object.prototype))"), "false");

  // Metadata needs nothing but an internals object to attach to, so a bare context will do. The
  // labels hold quotes, brackets, a script tag and a backslash, and must come back letter for
  // letter.
  Js hostile;
  hostile.eval("var window = globalThis; window.__KITE_INTERNALS__ = {};");
  hostile.eval(metadata("\"); alert(1); (\"", "</script>\u2028'\\"));
  EXPECT_EQ(Json::parse(hostile.json("__KITE_INTERNALS__.metadata")),
            Json::parse(R"({"currentWindow":{"label":"\"); alert(1); (\""},)"
                        R"("currentWebview":{"label":"</script>\u2028'\\"}})"));
}

TEST(MainBridge, FreezesThePrototypeOnlyWhenAskedAndThePatternDeeply) {
  Js js;
  js.eval(kFakePage);
  // Comes before the main bridge, which puts the pattern on the internals object that this script
  // creates.
  js.eval(bootstrap());
  // The pattern has an object in a list in an object, and the last check looks at each of those
  // levels. Freezing the outer object alone would leave `nested.list` open to change.
  js.eval(main_bridge(true, {{"pattern", "brownfield"}, {"nested", {{"list", {1, {{"a", 1}}}}}}}));
  EXPECT_EQ(js.eval("String(Object.isFrozen(Object.prototype))"), "true");
  EXPECT_EQ(js.eval("const p = __KITE_INTERNALS__.__KITE_PATTERN__;"
                    "[p, p.nested, p.nested.list, p.nested.list[1]].every(Object.isFrozen)"),
            "true");
}

TEST(Bootstrap, KeepsAnInternalsObjectThatIsAlreadyThere) {
  Js js;
  js.eval("var window = globalThis; window.__KITE_INTERNALS__ = { mine: 1 };");
  // The existing object is kept with its member and gets no new ones, while `isKite` is still set
  // beside it.
  js.eval(bootstrap());
  EXPECT_EQ(js.json("__KITE_INTERNALS__"), R"({"mine":1})");
  EXPECT_EQ(js.eval("String(isKite)"), "true");
}

TEST_F(Page, ConvertFileSrc) {
  // The whole path is encoded as one segment, its slashes included: `/` becomes %2F and the space
  // %20. Without a second argument the scheme is `asset`.
  EXPECT_EQ(js.eval("__KITE_INTERNALS__.convertFileSrc('/tmp/a b.png')"),
            "asset://localhost/%2Ftmp%2Fa%20b.png");
  // The second argument replaces the scheme. With `ipc` the result has the form of the addresses
  // that invoke fetches.
  EXPECT_EQ(js.eval("__KITE_INTERNALS__.convertFileSrc('plugin:event|listen', 'ipc')"),
            "ipc://localhost/plugin%3Aevent%7Clisten");
}

TEST_F(Page, CallbacksRunOnceOrUntilUnregistered) {
  // Runs `once` and `many` twice each, and then a callback registered without a function. `I` is
  // declared at the top level, so the later evaluations in this context can use it.
  js.eval(R"js(
    const I = __KITE_INTERNALS__;
    var calls = [];
    var once = I.transformCallback((data) => { calls.push(['once', data]); return 'r1'; }, true);
    var many = I.transformCallback((data) => { calls.push(['many', data]); return 'r2'; }, false);
    var bare = I.transformCallback(undefined, false);
    var results = [I.runCallback(once, 1), I.runCallback(once, 2), I.runCallback(many, 3),
                   I.runCallback(many, 4), I.runCallback(bare, 5)];
  )js");
  EXPECT_EQ(js.json("calls"), R"([["once",1],["many",3],["many",4]])");
  // The nulls are undefined results written by JSON.stringify: `once` was removed by its first
  // run, and `bare` has no function whose result could be returned.
  EXPECT_EQ(js.json("results"), R"(["r1",null,"r2","r2",null])");
  EXPECT_EQ(js.eval("String([I.callbacks.has(once), I.callbacks.has(many)])"), "false,true");
  // An id that is not registered must be ignored; an exception here would fail the test.
  js.eval("I.unregisterCallback(many); I.unregisterCallback(123456);");
  EXPECT_EQ(js.eval("String(I.callbacks.has(many))"), "false");

  // The missing run of `once` was reported, naming its id.
  EXPECT_EQ(js.eval("String(warnings.length)"), "1");
  // The id is drawn while the test runs, so it is read back from the page and not written here.
  EXPECT_NE(js.eval("warnings[0]").find(js.eval("String(once)")), std::string::npos);
}

TEST_F(Page, CallbackIdsAreRedrawnRatherThanReplacingALiveEntry) {
  // `randomIds` feeds the fake random source. `a` takes 5; `b` draws 5 again, finds it in use and
  // draws 6. Running 5 must still reach the first callback.
  js.eval(
      "randomIds = [5, 5, 6];"
      "var a = __KITE_INTERNALS__.transformCallback(() => 'a');"
      "var b = __KITE_INTERNALS__.transformCallback(() => 'b');");
  EXPECT_EQ(js.json("[a, b, __KITE_INTERNALS__.runCallback(5)]"), R"([5,6,"a"])");
}

TEST_F(Page, InvokeOverHttp) {
  // The payload holds what JSON.stringify alone would not write this way: a Map becomes an object,
  // byte arrays and buffers become lists of numbers, and an object with `__KITE_TO_IPC_KEY__`
  // becomes what that method returns. The caller also sets two headers that belong to the
  // transport.
  js.eval(R"js(
    track(__KITE_INTERNALS__.invoke('plugin:x|y',
        { m: new Map([['k', new Uint8Array([1, 2])]]), b: new Uint8Array([3]).buffer,
          c: { __KITE_TO_IPC_KEY__: () => '__CHANNEL__:4' } },
        { headers: { 'Kite-Callback': 'forged', 'content-type': 'text/plain', 'X-Extra': '1' } }));
  )js");
  // JavaScriptCore runs pending promise jobs before the evaluation returns, so the result is there
  // without waiting.
  EXPECT_EQ(js.json("settled"), R"([["ok",null]])");
  EXPECT_EQ(js.eval("fetches[0].url"), "ipc://localhost/plugin%3Ax%7Cy");
  EXPECT_EQ(js.eval("fetches[0].init.method"), "POST");
  EXPECT_EQ(js.eval("fetches[0].init.body"), R"({"m":{"k":[1,2]},"b":[3],"c":"__CHANNEL__:4"})");
  // The fake Headers stores names in lower case, hence the spelling of the keys below.
  Json headers = Json::parse(js.json("Object.fromEntries(fetches[0].init.headers)"));
  std::string callback_id = headers.value("kite-callback", "");
  // The transport's own headers win over the caller's: `text/plain` and the forged callback id are
  // gone, while X-Extra goes through.
  EXPECT_EQ(headers["content-type"], "application/json");
  EXPECT_EQ(headers["x-extra"], "1");
  EXPECT_EQ(headers["kite-invoke-key"], kKey);
  EXPECT_NE(callback_id, "forged");
  // Success and failure have separate callbacks, so the two ids must differ.
  EXPECT_NE(headers.value("kite-error", ""), callback_id);
  // Whichever of the pair runs, both must be removed, or each call would leave an entry behind.
  EXPECT_EQ(js.eval("String(__KITE_INTERNALS__.callbacks.size)"), "0");
  EXPECT_EQ(js.eval("String(posted.length)"), "0");
}

TEST(PageKey, OnlyDocumentsOfTheKeyOriginsHoldTheKey) {
  // A port of "" in kKeyOrigins matches just the default port, and null matches whatever port the
  // page has. So 8443 is accepted for api.example but not for app.example, and the scheme and the
  // whole host name must match as well.
  struct Case {
    const char* location;
    bool key;
  } cases[] = {
      {"{ protocol: 'https:', hostname: 'app.example', port: '' }", true},
      {"{ protocol: 'https:', hostname: 'api.example', port: '8443' }", true},
      {"{ protocol: 'https:', hostname: 'app.example', port: '8443' }", false},
      {"{ protocol: 'http:', hostname: 'app.example', port: '' }", false},
      {"{ protocol: 'https:', hostname: 'app.example.org', port: '' }", false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.location);
    Js js;
    js.eval(kFakePage);
    // Set before the bridge scripts run, so they find this address as the document's own from the
    // start.
    js.eval(std::string("location = ") + c.location);
    for (const std::string& script :
         {engine_bridge(), message_relay(), bootstrap(), transport(kKey, kKeyOrigins),
          main_bridge(false, {{"pattern", "brownfield"}})}) {
      js.eval(script);
    }
    // Once over HTTP, and once more after that path has failed.
    js.eval(R"js(
      __KITE_INTERNALS__.invoke('plugin:app|version');
      nextFetch = () => Promise.reject(new TypeError('Load failed'));
      __KITE_INTERNALS__.invoke('plugin:app|version');
    )js");
    // A header that was not sent comes back as null, and String() makes that the text "null".
    EXPECT_EQ(js.eval("String(fetches[0].init.headers.get('kite-invoke-key'))"),
              c.key ? std::string(kKey) : "null");
    // The first invoke went out over HTTP, so the first record is the second invoke.
    Json record = Json::parse(js.eval("posted[0]"));
    // Away from the key origins the member is absent, not empty, and the call still goes out, as
    // its command shows.
    EXPECT_EQ(record.contains("__KITE_INVOKE_KEY__"), c.key) << record;
    EXPECT_EQ(record["cmd"], "plugin:app|version");
  }
}

TEST_F(Page, NothingThePageReplacesLaterSeesTheKey) {
  // The page swaps every primitive the transport uses, and puts getters on Object.prototype for
  // every option name the engine reads, each noting what it was given.
  js.eval(R"js(
    var seen = [];
    const realStringify = JSON.stringify;
    const note = (what) => { try { seen.push(realStringify(what)); } catch (e) { seen.push(String(what)); } };
    window.fetch = (url, init) => { note(init); return Promise.reject(new TypeError('no')); };
    Headers.prototype.set = function (name, value) { note([name, value]); };
    JSON.stringify = (value, replacer) => { note(value); return realStringify(value, replacer); };
    Object.keys = (object) => { note(object); return []; };
    for (const name of ['headers', 'method', 'body', 'mode', 'credentials', 'cache', 'signal',
                        'bubbles', 'cancelable', 'composed', 'detail', 'toJSON']) {
      Object.defineProperty(Object.prototype, name,
                            { get() { note(this); return undefined; }, configurable: true });
    }
    __KITE_INTERNALS__.invoke('plugin:a|b', { x: 1 }, { headers: { 'X-Extra': '1' } });
    __KITE_INTERNALS__.invoke('plugin:a|b', new Uint8Array([1]));
  )js");
  // Both calls went out with the key, over HTTP through the fetch taken at the start...
  EXPECT_EQ(js.eval("String(fetches.length)"), "2");
  // `fetches` is filled by the fake page's first fetch. The page's replacement writes to `seen`
  // and rejects, so an entry here proves that the original was used.
  EXPECT_EQ(js.eval("fetches[0].init.headers.get('kite-invoke-key')"), kKey);
  // The second call carried raw bytes, which go out without being turned into JSON and need the
  // key as well.
  EXPECT_EQ(js.eval("fetches[1].init.headers.get('kite-invoke-key')"), kKey);
  // ...and once that path has failed, as records.
  js.eval(R"js(
    nextFetch = () => Promise.reject(new TypeError('Load failed'));
    __KITE_INTERNALS__.invoke('plugin:a|b', { y: 2 }, { headers: { 'X-Extra': '1' } });
    __KITE_INTERNALS__.invoke('plugin:a|b', { y: 3 });
  )js");
  // The transport still calls the first fetch, which asks `nextFetch` for its answer; that is how
  // the rejection gets in although window.fetch was replaced long before. Both calls then end up
  // as records.
  EXPECT_EQ(js.eval("String(posted.length)"), "2");
  EXPECT_EQ(Json::parse(js.eval("posted[0]"))["__KITE_INVOKE_KEY__"], kKey);
  // None of the page's replacements got anything holding the key.
  std::string seen = js.eval("seen.join('\\n')");
  // Searches for the start of the key that escaping leaves alone, so a key inside a JSON text is
  // found too.
  EXPECT_EQ(seen.find("k3y-"), std::string::npos) << seen;
}

TEST_F(Page, HttpAnswersAreReadByTheirContentType) {
  struct Case {
    const char* headers;
    const char* body;
    const char* settled;
  };
  // Two headers decide. Kite-Response resolves the call when it is "ok"; "error" or no such header
  // rejects it. Content-Type decides how the body is read: as JSON, as text or as bytes. In the
  // last case application/json comes second in the value and the body is still read as text.
  const Case cases[] = {
      {R"({"Kite-Response": "ok", "Content-Type": "application/json"})", R"({"a":[1]})",
       R"(["ok",{"a":[1]}])"},
      {R"({"Kite-Response": "error", "Content-Type": "application/json"})", R"("refused")",
       R"(["error","refused"])"},
      // Transport failures have no Kite-Response header and a plain-text message.
      {R"({"Content-Type": "text/plain"})", "missing Origin header",
       R"(["error","missing Origin header"])"},
      {R"({"Kite-Response": "ok", "Content-Type": "application/octet-stream"})", "AB",
       R"(["ok",[65,66]])"},
      {R"({"Kite-Response": "ok", "Content-Type": "text/plain, application/json"})", "text",
       R"(["ok","text"])"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.headers);
    // JSON.stringify would write an ArrayBuffer as an empty object, so it is turned into a list of
    // numbers first: "AB" becomes 65, 66. The rejection handler passes errors on unchanged.
    js.eval(std::string("settled = []; nextFetch = () => answer(") + c.headers + ", " +
            js_value(c.body) +
            ");"
            "track(__KITE_INTERNALS__.invoke('c').then((v) => v instanceof ArrayBuffer ? "
            "Array.from(new Uint8Array(v)) : v, (v) => Promise.reject(v)));");
    EXPECT_EQ(js.json("settled[0]"), c.settled);
  }
  // Checked after successes and failures alike: none of the calls leaves a callback registered.
  EXPECT_EQ(js.eval("String(__KITE_INTERNALS__.callbacks.size)"), "0");
}

// Plain payloads skip the replacer. Anything it would change, and any getter, which must run
// once, still go through it, on both paths.
TEST_F(Page, PayloadsSerialiseAsTheReplacerHasThem) {
  // The expected body of the 80-element case: the Map in front as an object, then the numbers 1 to
  // 79.
  std::string many = R"({"many":[{"first":0})";
  for (int i = 1; i < 80; ++i) many += "," + std::to_string(i);
  many += "]}";
  struct Case {
    const char* payload;
    std::string body;
    const char* reads;  // how often the payload's getter runs
  };
  // Undefined and function members are dropped, as JSON.stringify does. A Map is found inside an
  // object without a prototype and in what toJSON returns. Inside an instance of a class, however,
  // it comes out as an empty object, and that difference is part of what is expected.
  const Case cases[] = {
      {"({ a: 1, b: 'x', c: null, d: [1, [true]], e: undefined, f: () => 1 })",
       R"({"a":1,"b":"x","c":null,"d":[1,[true]]})", "0"},
      {"'text'", R"("text")", "0"},
      {"Object.assign(Object.create(null), { a: { b: new Map([['k', 1]]) } })",
       R"({"a":{"b":{"k":1}}})", "0"},
      {"({ toJSON() { return new Map([['k', 2]]); } })", R"({"k":2})", "0"},
      {"({ list: [new Uint8Array([5]), new Date(0)] })",
       R"({"list":[[5],"1970-01-01T00:00:00.000Z"]})", "0"},
      {"({ get counted() { reads++; return new Map([['reads', reads]]); } })",
       R"({"counted":{"reads":1}})", "1"},
      // More properties than the check looks at, the Map among the last it would reach.
      {"({ many: Array.from({ length: 80 }, (_, i) => i > 0 ? i : new Map([['first', i]])) })",
       many, "0"},
      {"new (class { constructor() { this.x = new Map(); } })()", R"({"x":{}})", "0"},
  };
  // HTTP goes first, because the change to the message handler lasts for the rest of the page's
  // life.
  for (bool message_path : {false, true}) {
    if (message_path) {
      // This call exists to fail, which makes the transport change paths. It leaves a record of
      // its own, which the reset in front of each case clears.
      js.eval(
          "nextFetch = () => Promise.reject(new TypeError('Load failed'));"
          "__KITE_INTERNALS__.invoke('switch');");
    }
    for (const Case& c : cases) {
      SCOPED_TRACE(std::string(c.payload) + (message_path ? " (message path)" : ""));
      js.eval(std::string("var reads = 0; fetches = []; posted = [];"
                          "__KITE_INTERNALS__.invoke('c', ") +
              c.payload + ");");
      // On the message path the payload is part of a record, so it is taken out and written again.
      // nlohmann::json sorts members by name, so a new case with several members must list them
      // alphabetically to match on both paths.
      std::string sent = message_path ? Json::parse(js.eval("posted[0]"))["payload"].dump()
                                      : js.eval("fetches[0].init.body");
      EXPECT_EQ(sent, c.body);
      // Looking at the value through the getter and then serialising it would count 2 and put a
      // different number in the body.
      EXPECT_EQ(js.eval("String(reads)"), c.reads);
    }
  }
}

// The transport remembers addresses by command name: each call still goes to its own command's,
// and a command that is not a string is asked for its name every time.
TEST_F(Page, EachCallGoesToItsCommandsAddress) {
  // The repeated name must get its own address back after another command came between. `named`
  // gives n|0 and then n|1: a remembered address would repeat n|0, and asking twice within one
  // call would skip a number.
  js.eval(
      "var n = 0; var named = { toString: () => 'plugin:n|' + n++ };"
      "for (const cmd of ['plugin:a|b', 'plugin:c|d', 'plugin:a|b', named, named])"
      "  __KITE_INTERNALS__.invoke(cmd);");
  EXPECT_EQ(js.json("fetches.map((f) => f.url)"),
            R"(["ipc://localhost/plugin%3Aa%7Cb","ipc://localhost/plugin%3Ac%7Cd",)"
            R"("ipc://localhost/plugin%3Aa%7Cb","ipc://localhost/plugin%3An%7C0",)"
            R"("ipc://localhost/plugin%3An%7C1"])");
}

TEST_F(Page, RawPayloadsTravelAsTheyAre) {
  js.eval(
      "var bytes = new Uint8Array([1, 2]); __KITE_INTERNALS__.invoke('c', bytes);"
      "var buffer = new ArrayBuffer(2); __KITE_INTERNALS__.invoke('c', buffer);");
  // Compared by identity, so a copy with the same bytes would fail.
  EXPECT_EQ(js.eval("String(fetches[0].init.body === bytes && fetches[1].init.body === buffer)"),
            "true");
  EXPECT_EQ(js.eval("fetches[0].init.headers.get('content-type')"), "application/octet-stream");
  // Without headers of the call's own, the transport's are all there as well.
  EXPECT_EQ(js.eval("fetches[0].init.headers.get('kite-invoke-key')"), kKey);
  // eval returns text, so a missing header would show as "null".
  EXPECT_NE(js.eval("fetches[0].init.headers.get('kite-callback')"), "null");
  EXPECT_NE(js.eval("fetches[0].init.headers.get('kite-error')"), "null");
}

TEST_F(Page, FallsBackToTheMessageHandlerOnceHttpFails) {
  // Both calls start before the first rejection is handled, so both try HTTP. Each must then be
  // sent again through the message handler.
  js.eval(R"js(
    nextFetch = () => Promise.reject(new TypeError('Load failed'));
    track(__KITE_INTERNALS__.invoke('first', { bytes: new Uint8Array([7]) }, { headers: { a: 'b' } }));
    track(__KITE_INTERNALS__.invoke('second', new Uint8Array([8, 9])));
  )js");
  // Two requests failed but the change of path is reported once.
  EXPECT_EQ(js.eval("String(warnings.length)"), "1");
  EXPECT_NE(js.eval("warnings[0]")
                .find("IPC custom protocol failed, Kite will now use the "
                      "postMessage interface instead"),
            std::string::npos);
  EXPECT_EQ(js.eval("String(posted.length)"), "2");
  Json first = Json::parse(js.eval("posted[0]"));
  EXPECT_EQ(first["cmd"], "first");
  EXPECT_EQ(first["payload"], Json::parse(R"({"bytes":[7]})"));
  // The record keeps the caller's options and adds the flag that says why this path was taken.
  EXPECT_EQ(first["options"],
            Json::parse(R"({"headers":{"a":"b"},"customProtocolIpcBlocked":true})"));
  EXPECT_EQ(first["__KITE_INVOKE_KEY__"], kKey);
  // The host sends the answer back by these ids, so they travel as plain unsigned numbers.
  EXPECT_TRUE(first["callback"].is_number_unsigned() && first["error"].is_number_unsigned());
  // A record is JSON text, so bytes that HTTP would send raw become a list of numbers.
  EXPECT_EQ(Json::parse(js.eval("posted[1]"))["payload"], Json::parse("[8,9]"));

  // Later calls go straight to the message handler, header lists included.
  js.eval("__KITE_INTERNALS__.invoke('third', {}, { headers: [['x', '1']] });");
  // Still the two requests from before: the third call did not try HTTP. Its header list arrives
  // as an object, the same shape as headers given as an object.
  EXPECT_EQ(js.eval("String(fetches.length)"), "2");
  EXPECT_EQ(Json::parse(js.eval("posted[2]"))["options"]["headers"], Json::parse(R"({"x":"1"})"));
  // What the call's options bring goes through the replacer as its payload does.
  js.eval(
      "__KITE_INTERNALS__.invoke('fourth', {},"
      " { extra: new Map([['m', new Uint8Array([1])]]) });");
  EXPECT_EQ(Json::parse(js.eval("posted[3]"))["options"]["extra"], Json::parse(R"({"m":[1]})"));

  // The answers arrive by callback script.
  Json callback = first["callback"];
  // The test plays the host here, answering the first call with the callback id from its record.
  js.eval(
      shell::call_script(callback_call(callback.get<std::uint32_t>(), R"({"done":1})").value()));
  // The second call has had no answer and stays pending, so there is a single entry.
  EXPECT_EQ(js.json("settled"), R"([["ok",{"done":1}]])");
}

TEST_F(Page, AFailingPageCallbackDoesNotSendTheCallAgain) {
  // The exception comes from the page's own callback, after the command has been sent and
  // answered. Taken for a failed request, it would make the transport send the record as well, and
  // the command would run twice.
  js.eval(R"js(
    const ok = __KITE_INTERNALS__.transformCallback(() => { throw new Error('page bug'); }, true);
    __KITE_INTERNALS__.postMessage({ cmd: 'c', callback: ok, error: ok + 1, payload: {} });
  )js");
  // One request, no record and no warning about a change of path.
  EXPECT_EQ(js.eval("String(fetches.length + ':' + posted.length + ':' + warnings.length)"),
            "1:0:0");
}

TEST_F(Page, EventsFanOutInIdOrderWithTheirOwnIds) {
  Json target = {{"kind", "Any"}};
  // Each handler notes the id and payload at the time of its run and keeps the event object as
  // well, to compare identities afterwards.
  js.eval(R"js(
    var seen = [];
    var handler = (name) => __KITE_INTERNALS__.transformCallback(
        (event) => seen.push([name, event.id, event.event, event.payload, event]));
    var h1 = handler('first'), h2 = handler('second'), h3 = handler('gone');
  )js");
  // The page draws the callback ids, so they are read back as text and converted.
  std::uint32_t h1 = std::stoul(js.eval("String(h1)"));
  std::uint32_t h2 = std::stoul(js.eval("String(h2)"));
  std::uint32_t h3 = std::stoul(js.eval("String(h3)"));
  // The second handler is registered first but under the higher event id. Delivery in registration
  // order would therefore show up as "second" before "first".
  js.eval(listen_script("my-app:update/v2_x", target, h2, 4));
  js.eval(listen_script("my-app:update/v2_x", target, h1, 2));
  js.eval(listen_script("my-app:update/v2_x", target, h3, 9));
  // An event with this name has to be stored like any other, not replace the prototype of the
  // object that holds the listeners.
  js.eval(listen_script("__proto__", target, h1, 1));
  // Unregistering under a name that has no listeners must do nothing; an exception would fail the
  // test.
  js.eval(
      "__KITE_EVENT_PLUGIN_INTERNALS__.unregisterListener('my-app:update/v2_x', 9);"
      "__KITE_EVENT_PLUGIN_INTERNALS__.unregisterListener('nothing', 1);");

  // 2 and 4 are live, 7 was not registered, and 9 has been unregistered. The first two must hear
  // the event; 7 is passed over without a warning.
  js.eval(
      shell::call_script(emit_call("my-app:update/v2_x", R"({"v":"it's"})", {2, 7, 4, 9}).value()));
  EXPECT_EQ(js.json("seen.map((s) => s.slice(0, 4))"),
            R"([["first",2,"my-app:update/v2_x",{"v":"it's"}],)"
            R"(["second",4,"my-app:update/v2_x",{"v":"it's"}]])");
  // One event object serves both handlers, although they saw the ids 2 and 4: the id is set again
  // before each run. A handler that keeps the event for later cannot rely on its id.
  EXPECT_EQ(js.eval("String(seen[0][4] === seen[1][4])"), "true");
  // The record of an unregistered listener stays; its callback is gone (one warning).
  EXPECT_EQ(js.eval("String(warnings.length)"), "1");

  js.eval(shell::call_script(emit_call("__proto__", "null", {1}).value()));
  EXPECT_EQ(js.json("seen[2].slice(0, 4)"), R"(["first",1,"__proto__",null])");

  const std::string objects = "__internal_unstable_listeners_object_id__";
  // Without a prototype, looking up a listener cannot run into members inherited from
  // Object.prototype.
  EXPECT_EQ(js.eval("String(Object.getPrototypeOf(window." + objects + "['my-app:update/v2_x']))"),
            "null");
  // The record is hidden and cannot be assigned to, but as it is configurable it can still be
  // deleted or redefined.
  EXPECT_EQ(
      js.json("Object.getOwnPropertyDescriptor(window." + objects + "['my-app:update/v2_x'], 4)"),
      R"({"value":{"target":{"kind":"Any"},"handlerId":)" + std::to_string(h2) +
          R"(},"writable":false,"enumerable":false,"configurable":true})");
}

TEST(Events, EmitWithoutListenersDoesNothing) {
  Js js;
  js.eval(kFakePage);
  // The emit script must cope with both stages, before the bridge has run and before a first
  // listener exists, as an event may come at either time. An exception in one of them would fail
  // the test.
  js.eval(shell::call_script(emit_call("e", "1", {1}).value()));  // no fan-out function yet
  js.eval(bootstrap());
  js.eval(main_bridge(false, {{"pattern", "brownfield"}}));
  js.eval(shell::call_script(emit_call("e", "1", {1}).value()));  // no listener object yet
  EXPECT_EQ(js.eval("String(warnings.length)"), "0");
}

// A DOM just large enough for the event-driven service scripts: elements with a tag and
// attributes, events with a composed path, listeners collected by type.
constexpr std::string_view kFakeDom = R"js(
var window = globalThis;
class Element {
  constructor(tagName, attributes = {}) {
    this.tagName = tagName;
    this.attributes = attributes;
  }
  getAttribute(name) { return name in this.attributes ? this.attributes[name] : null; }
}
class HTMLElement extends Element {}
window.Element = Element;
window.HTMLElement = HTMLElement;
var listeners = {};
var listen = (type, fn, options) => { listeners[type] = { fn, options }; };
window.addEventListener = listen;
window.document = { addEventListener: listen };
var invoked = [];
window.__KITE_INTERNALS__ = { invoke: (cmd, args) => { invoked.push(args ? [cmd, args] : cmd); } };

function fire(type, path, fields = {}) {
  const event = Object.assign({
    button: 0, detail: 1, target: path[0], defaultPrevented: false,
    ctrlKey: false, shiftKey: false, altKey: false, metaKey: false,
    composedPath: () => path.concat([window.document, window]),
    prevented: false, stopped: false,
  }, fields);
  event.preventDefault = () => { event.prevented = true; };
  event.stopImmediatePropagation = () => { event.stopped = true; };
  listeners[type].fn(event);
  return event;
}
function el(tag, attributes) { return new HTMLElement(tag, attributes); }
)js";

TEST(DragRegion, TheNearestDecidingElementWins) {
  struct Case {
    const char* path;  // the composed path, target first
    const char* fields;
    const char* invoked;
  };
  // What `invoked` should hold, as JSON. The fake invoke records a bare name when it gets no
  // arguments, so these are lists of strings.
  const char* kDrag = R"(["plugin:window|start_dragging"])";
  const char* kMaximize = R"(["plugin:window|internal_toggle_maximize"])";
  const char* kNothing = "[]";
  // `detail` is the click count: 1, the default, starts a drag, 2 toggles maximise and 3 does
  // nothing. The path is read outwards from the target. An element marked "deep" decides for
  // dragging; one marked "false", or a clickable one without a mark, decides against it. An
  // unknown mark such as "maybe" decides nothing, so the search goes on to the parent.
  const Case cases[] = {
      {"[el('DIV', {'data-kite-drag-region': ''})]", "{}", kDrag},
      {"[el('DIV', {'data-kite-drag-region': 'true'})]", "{detail: 2}", kMaximize},
      {"[el('DIV', {'data-kite-drag-region': ''})]", "{detail: 3}", kNothing},
      {"[el('DIV', {'data-kite-drag-region': ''})]", "{button: 1}", kNothing},
      // Only the target itself counts for "" and "true".
      {"[el('SPAN'), el('DIV', {'data-kite-drag-region': 'true'})]", "{}", kNothing},
      {"[el('SPAN'), el('DIV', {'data-kite-drag-region': 'deep'})]", "{}", kDrag},
      // A clickable element keeps its click unless it is marked itself.
      {"[el('BUTTON'), el('DIV', {'data-kite-drag-region': 'deep'})]", "{}", kNothing},
      {"[el('SPAN'), el('BUTTON'), el('DIV', {'data-kite-drag-region': 'deep'})]", "{}", kNothing},
      {"[el('BUTTON', {'data-kite-drag-region': ''})]", "{}", kDrag},
      {"[el('DIV', {role: 'tab'}), el('DIV', {'data-kite-drag-region': 'deep'})]", "{}", kNothing},
      {"[el('DIV', {tabindex: '0'}), el('DIV', {'data-kite-drag-region': 'deep'})]", "{}",
       kNothing},
      {"[el('DIV', {contenteditable: ''}), el('DIV', {'data-kite-drag-region': 'deep'})]", "{}",
       kNothing},
      {"[el('DIV', {tabindex: '-1', contenteditable: 'false', role: 'note'}),"
       " el('DIV', {'data-kite-drag-region': 'deep'})]",
       "{}", kDrag},
      {"[el('SPAN', {'data-kite-drag-region': 'false'}), el('DIV', {'data-kite-drag-region': "
       "'deep'})]",
       "{}", kNothing},
      {"[el('SPAN', {'data-kite-drag-region': 'maybe'}), el('DIV', {'data-kite-drag-region': "
       "'deep'})]",
       "{}", kDrag},
      // Entries that are not HTML elements (text, SVG, the document) are passed over.
      {"[new Element('path'), el('DIV', {'data-kite-drag-region': 'deep'})]", "{}", kDrag},
      {"[el('SPAN'), el('DIV')]", "{}", kNothing},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.path) + " " + c.fields);
    // A new context for each case, so the listener and `invoked` start afresh.
    Js js;
    js.eval(kFakeDom);
    js.eval(service_script(window_drag_region()));
    js.eval(std::string("var event = fire('mousedown', ") + c.path + ", " + c.fields + ");");
    EXPECT_EQ(js.json("invoked"), c.invoked);
    // Compares the text; two `const char*` would be compared by address.
    bool drag = std::string(c.invoked) != kNothing;
    // The event is kept from the page only when the region acted on it. Otherwise ordinary clicks
    // must reach the page's own listeners.
    EXPECT_EQ(js.eval("String(event.prevented && event.stopped)"), drag ? "true" : "false");
  }
}

TEST(LinkClick, OpensNewWindowLinksExternally) {
  struct Case {
    const char* path;
    const char* fields;
    const char* invoked;
  };
  // This command takes arguments, so the fake invoke records a pair of name and arguments inside
  // the list.
  const char* kOpened = R"([["plugin:opener|open_url",{"url":"https://example.com/a"}]])";
  const char* kNothing = "[]";
  // A link is handed over when its target is `_blank` or when Ctrl or Shift is held. Alt, Meta,
  // another button or an event the page has already handled rules it out, and so does an address
  // that is empty, does not parse or has the ftp scheme. The link may be an ancestor of the
  // element clicked.
  const Case cases[] = {
      {"[a('https://example.com/a', '_blank')]", "{}", kOpened},
      {"[el('SPAN'), a('https://example.com/a', '')]", "{ctrlKey: true}", kOpened},
      {"[a('https://example.com/a', '')]", "{shiftKey: true}", kOpened},
      {"[a('https://example.com/a', '')]", "{}", kNothing},
      {"[a('https://example.com/a', '_blank')]", "{altKey: true}", kNothing},
      {"[a('https://example.com/a', '_blank')]", "{metaKey: true}", kNothing},
      {"[a('https://example.com/a', '_blank')]", "{button: 1}", kNothing},
      {"[a('https://example.com/a', '_blank')]", "{defaultPrevented: true}", kNothing},
      {"[a('ftp://example.com/a', '_blank')]", "{}", kNothing},
      {"[a('', '_blank')]", "{}", kNothing},
      {"[a('not a url', '_blank')]", "{}", kNothing},
      {"[el('SPAN')]", "{ctrlKey: true}", kNothing},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.path) + " " + c.fields);
    Js js;
    js.eval(kFakeDom);
    // `href` and `target` are set as properties and not as attributes, as a browser offers them on
    // an anchor.
    js.eval(R"js(
      function a(href, target) { const e = el('A'); e.href = href; e.target = target; return e; }
      // Enough of the URL parser for these cases: absolute addresses only.
      window.URL = class {
        constructor(text) {
          const match = /^([a-z]+:)/.exec(text);
          if (!match || text.includes(' ')) throw new TypeError('Invalid URL');
          this.protocol = match[1];
          this.href = text;
        }
      };
    )js");
    js.eval(service_script(opener_link_click()));
    js.eval(std::string("var event = fire('click', ") + c.path + ", " + c.fields + ");");
    EXPECT_EQ(js.json("invoked"), c.invoked);
    // The default action is stopped exactly when the link was handed over, so it neither opens
    // twice nor gets lost.
    EXPECT_EQ(js.eval("String(event.prevented)"),
              std::string(c.invoked) != kNothing ? "true" : "false");
  }
}

TEST(ZoomHotkeys, StepsClampsAndResets) {
  Js js;
  js.eval(kFakeDom);
  js.eval(zoom_hotkeys());
  // `levels` rounds to one decimal, because repeated steps of 0.2 gather floating point error.
  // `x`, and `+` without Ctrl, must send nothing.
  js.eval(R"js(
    var levels = () => invoked.map(([cmd, args]) =>
        cmd === 'plugin:webview|set_webview_zoom' ? Math.round(args.value * 10) / 10 : cmd);
    const key = (k, ctrlKey = true) => fire('keydown', [], { key: k, ctrlKey });
    key('='); key('+'); key('-'); key('x'); key('+', false); key('0');
    for (let i = 0; i < 8; i++) key('-');
  )js");
  // The first keys go up to 1.2 and 1.4, back to 1.2 and then reset to 1. Eight steps down reach
  // 0.2 after four and stay there; at the limit the command is still sent, hence the repeated
  // values.
  EXPECT_EQ(js.json("levels()"), "[1.2,1.4,1.2,1,0.8,0.6,0.4,0.2,0.2,0.2,0.2,0.2]");

  // Starts from 1 again. Only the sign of `deltaY` counts: -3 is one step up, not three, and 0
  // counts as a step down. Going from 1 to 10 takes 45 steps of 0.2, so 60 of them run into the
  // upper limit.
  js.eval(R"js(
    invoked = [];
    key('0');
    var up = fire('mousewheel', [], { ctrlKey: true, deltaY: -3 });
    var down = fire('mousewheel', [], { ctrlKey: true, deltaY: 0 });
    var plain = fire('mousewheel', [], { deltaY: -3 });
    for (let i = 0; i < 60; i++) fire('mousewheel', [], { ctrlKey: true, deltaY: -1 });
  )js");
  EXPECT_EQ(js.json("levels().slice(0, 3)"), "[1,1.2,1]");
  EXPECT_EQ(js.json("levels().slice(-1)"), "[10]");
  // With Ctrl held the page must not scroll as well; without it the wheel is left to the page.
  EXPECT_EQ(js.json("[up.prevented, down.prevented, plain.prevented]"), "[true,true,false]");
  // preventDefault has no effect in a passive listener, so the option must be given as false.
  EXPECT_EQ(js.json("listeners.mousewheel.options"), R"({"passive":false})");
}

}  // namespace
}  // namespace quizora::bridge::scripts
