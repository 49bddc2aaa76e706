// Events and channels: the name rule, targets and their matching, the subscription registry and
// its id counter, native subscribers, the event command arguments; the channel data queue, the
// delivery thresholds, the delivery scripts run in a bare JavaScriptCore context, channel
// arguments, page channels and the fetch command.

#include "bridge/events.h"

#include <gtest/gtest.h>
#include <jsc/jsc.h>

#include <set>
#include <string>
#include <thread>
#include <vector>

#include "bridge/channels.h"
#include "js_context.h"
#include "shell/shell.h"

namespace quizora::bridge {
namespace {

using Json = nlohmann::json;

// Both labels are "main", so a test that needs another web view or another plugin prefix
// overwrites the fields afterwards, as the fetch test at the end does. No headers and no resolver
// are set here.
bridge::Invoke invoke_with(std::string command, bridge::CommandBody body) {
  bridge::Invoke invoke;
  // Built before the next line, which moves `command` out; in the other order the text after the
  // bar would come from a moved-from string.
  invoke.full_command = "plugin:event|" + command;
  invoke.command = std::move(command);
  invoke.window_label = "main";
  invoke.webview_label = "main";
  invoke.body = std::move(body);
  return invoke;
}

// --- Event names ---

TEST(EventName, UnicodeAlphanumericsAndFourMarks) {
  struct Case {
    std::string name;
    bool valid;
  };
  // One row per rule. The empty name counts as valid, and the commands further down rely on that
  // too. The nul row gives its length, 5, because a plain literal would stop at the nul and test
  // the valid name "nul" instead.
  const std::vector<Case> cases = {
      {"my-app:update/v2_x", true},
      {"", true},
      {"kite://close-requested", true},
      {"Ünïcødé事件", true},         // letters of any script
      {"\u0663\u2167\u00BD", true},  // Arabic-Indic digit, Roman numeral, vulgar fraction
      {"\u0915\u093F", true},        // Devanagari letter with its (alphabetic) vowel sign
      {"with space", false},
      {"full.stop", false},
      {"quote'", false},
      {"back\\slash", false},
      {"emoji\U0001F600", false},
      {"tab\t", false},
      {std::string("nul\0x", 5), false},
      {"bad\xff", false},   // not UTF-8
      {"\xe2\x80", false},  // truncated sequence
  };
  for (const auto& c : cases) EXPECT_EQ(valid_event_name(c.name), c.valid) << c.name;
}

// --- Targets ---

TEST(EventTarget, ReadsKindsAndLabelsAndSaysWhatIsWrong) {
  struct Case {
    Json value;
    // One column serves both outcomes, so a row that is meant to fail but parses shows up as a
    // mismatch of text, and the other way round.
    std::string expected;  // the target as JSON again, or the error
  };
  // A label is needed for the four labelled kinds, where an empty one is allowed, and is dropped
  // for Any and App. Kinds are case-sensitive: "window" is an unknown variant. A number as kind is
  // reported as an unknown variant too, while a number as label is a type error.
  const std::vector<Case> cases = {
      {{{"kind", "Any"}}, R"({"kind":"Any"})"},
      {{{"kind", "Any"}, {"label", "ignored"}}, R"({"kind":"Any"})"},
      {{{"kind", "App"}}, R"({"kind":"App"})"},
      {{{"kind", "AnyLabel"}, {"label", "main"}}, R"({"kind":"AnyLabel","label":"main"})"},
      {{{"kind", "Window"}, {"label", ""}}, R"({"kind":"Window","label":""})"},
      {{{"kind", "Webview"}, {"label", "w"}}, R"({"kind":"Webview","label":"w"})"},
      {{{"kind", "WebviewWindow"}, {"label", "w"}}, R"({"kind":"WebviewWindow","label":"w"})"},
      {{{"kind", "Window"}}, "missing field `label`"},
      {{{"kind", "Window"}, {"label", 3}}, "invalid type: integer `3`, expected a string"},
      {{{"label", "main"}}, "missing field `kind`"},
      {{{"kind", "window"}},
       "unknown variant `window`, expected one of `Any`, `AnyLabel`, `App`, `Window`, "
       "`Webview`, `WebviewWindow`"},
      {{{"kind", 1}},
       "unknown variant `1`, expected one of `Any`, `AnyLabel`, `App`, `Window`, `Webview`, "
       "`WebviewWindow`"},
      {"Any", R"(invalid type: string "Any", expected a target object)"},
      {nullptr, "invalid type: null, expected a target object"},
  };
  for (const auto& c : cases) {
    // A target that parses is written out again, so each good row checks from_json and to_json
    // together; a label that was read but should have been dropped would appear in the text.
    auto target = EventTarget::from_json(c.value);
    EXPECT_EQ(target ? target->to_json().dump() : target.error().message, c.expected)
        << c.value.dump();
  }
}

// The label is left empty for Any and App. The channel and command tests compare whole targets
// with it, so an App that kept a label would not be equal to t(K::App).
EventTarget t(TargetKind kind, std::string label = {}) { return {kind, std::move(label)}; }

// Matching is not symmetric: the left target is the one the event was sent to, the right one is
// what the subscriber asked for. App to Any is delivered because the subscription is Any, and Any
// to App because the event is.
TEST(TargetMatching, EventTargetAgainstSubscriptionTarget) {
  using K = TargetKind;
  struct Case {
    EventTarget sent_to, subscription;
    bool delivered;
  };
  const std::vector<Case> cases = {
      // An Any subscription hears everything; an event for Any reaches everyone.
      {t(K::App), t(K::Any), true},
      {t(K::Window, "x"), t(K::Any), true},
      {t(K::Any), t(K::Webview, "main"), true},
      {t(K::Any), t(K::App), true},
      // AnyLabel reaches every labelled kind with its label.
      {t(K::AnyLabel, "main"), t(K::AnyLabel, "main"), true},
      {t(K::AnyLabel, "main"), t(K::Window, "main"), true},
      {t(K::AnyLabel, "main"), t(K::Webview, "main"), true},
      {t(K::AnyLabel, "main"), t(K::WebviewWindow, "main"), true},
      {t(K::AnyLabel, "main"), t(K::Window, "other"), false},
      {t(K::AnyLabel, "main"), t(K::App), false},
      // The single kinds reach themselves and AnyLabel.
      {t(K::Window, "main"), t(K::Window, "main"), true},
      {t(K::Window, "main"), t(K::AnyLabel, "main"), true},
      {t(K::Window, "main"), t(K::Webview, "main"), false},
      {t(K::Window, "main"), t(K::WebviewWindow, "main"), false},
      {t(K::Window, "main"), t(K::Window, "Main"), false},
      {t(K::Webview, "main"), t(K::Webview, "main"), true},
      {t(K::Webview, "main"), t(K::AnyLabel, "main"), true},
      {t(K::Webview, "main"), t(K::Window, "main"), false},
      {t(K::WebviewWindow, "main"), t(K::WebviewWindow, "main"), true},
      {t(K::WebviewWindow, "main"), t(K::AnyLabel, "main"), true},
      {t(K::WebviewWindow, "main"), t(K::Window, "main"), false},
      {t(K::WebviewWindow, "main"), t(K::Webview, "main"), false},
      // App reaches App only.
      {t(K::App), t(K::App), true},
      {t(K::App), t(K::AnyLabel, ""), false},
      {t(K::App), t(K::Window, ""), false},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(target_matches(c.sent_to, c.subscription), c.delivered)
        << c.sent_to.to_json() << " -> " << c.subscription.to_json();
    // Address::to must give the same answer as target_matches, so every row is checked through
    // both; a change to one of the two alone fails here.
    EXPECT_EQ(reaches(Address::to(c.sent_to), c.subscription), c.delivered);
  }
}

// Addressing a window or web view follows another rule than an event target of that kind.
// Address::window("main") reaches WebviewWindow "main" but not AnyLabel "main"; a Window "main"
// target in the table above does exactly the reverse. Swapping one form for the other changes who
// hears the event.
TEST(TargetMatching, WindowAndWebviewAddressing) {
  using K = TargetKind;
  struct Case {
    Address address;
    EventTarget subscription;
    bool delivered;
  };
  const std::vector<Case> cases = {
      {Address::window("main"), t(K::Window, "main"), true},
      {Address::window("main"), t(K::WebviewWindow, "main"), true},
      {Address::window("main"), t(K::Any), true},
      {Address::window("main"), t(K::Webview, "main"), false},
      {Address::window("main"), t(K::AnyLabel, "main"), false},
      {Address::window("main"), t(K::App), false},
      {Address::window("main"), t(K::Window, "other"), false},
      {Address::webview("main"), t(K::Webview, "main"), true},
      {Address::webview("main"), t(K::WebviewWindow, "main"), true},
      {Address::webview("main"), t(K::Any), true},
      {Address::webview("main"), t(K::Window, "main"), false},
      {Address::webview("main"), t(K::AnyLabel, "main"), false},
      {Address::everyone(), t(K::App), true},
      {Address::everyone(), t(K::Webview, "x"), true},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(reaches(c.address, c.subscription), c.delivered)
        << int(c.address.mode) << " " << c.address.label << " -> " << c.subscription.to_json();
  }
}

// --- Registry ---

// Records what an emit hands to each web view.
struct Deliveries {
  // One entry per successful call, in call order, so the tests pin the order of the web views as
  // well as the ids.
  std::vector<std::pair<std::string, std::vector<std::uint32_t>>> seen;
  std::string fail_at;  // a web view whose delivery fails

  // The returned function holds `this`, so the Deliveries must outlive the emit that uses it. A
  // failing label returns before anything is recorded: `seen` lists only what was really handed
  // over.
  EventRegistry::PageDelivery sink() {
    return [this](const std::string& label, const std::vector<std::uint32_t>& ids) -> Result<void> {
      if (label == fail_at) return fail("the event loop has been closed");
      seen.emplace_back(label, ids);
      return {};
    };
  }
};

using Seen = std::vector<std::pair<std::string, std::vector<std::uint32_t>>>;

// Each test gets its own registry, whose counter starts at 0, so the six subscriptions always
// carry the ids 0 to 5 noted beside them. The expected lists in the tests are made of these ids;
// adding or moving a line in SetUp renumbers them.
class Registry : public ::testing::Test {
 protected:
  void SetUp() override {
    using K = TargetKind;
    // main: three subscriptions of "e", one of "other"; side: two of "e".
    subscribe("main", "e", t(K::Any));               // 0
    subscribe("main", "e", t(K::Window, "main"));    // 1
    subscribe("side", "e", t(K::Webview, "side"));   // 2
    subscribe("main", "other", t(K::Any));           // 3
    subscribe("main", "e", t(K::App));               // 4
    // Held by "side" but aimed at the label "main". The tests use this one to tell the web view
    // that owns a subscription from the label its target names.
    subscribe("side", "e", t(K::AnyLabel, "main"));  // 5
  }
  // Takes the two steps a page subscription needs: draw an id from the shared counter, then store
  // the subscription under it. add_page does not choose the id itself.
  std::uint32_t subscribe(const std::string& view, const std::string& event, EventTarget target) {
    std::uint32_t id = registry.next_id();
    registry.add_page(view, event, std::move(target), id);
    return id;
  }
  Seen emit(const std::string& event, const Address& address) {
    // A new recorder for each emit, so results of earlier emits do not add up.
    Deliveries d;
    // EXPECT rather than ASSERT, since the ASSERT macros of GoogleTest return without a value and
    // cannot be used in a function that returns one.
    EXPECT_TRUE(registry.emit(event, address, "null", d.sink()));
    return d.seen;
  }

  EventRegistry registry;
};

TEST_F(Registry, EachWebViewGetsTheIdsTheAddressReaches) {
  using K = TargetKind;
  EXPECT_EQ(emit("e", Address::everyone()), (Seen{{"main", {0, 1, 4}}, {"side", {2, 5}}}));
  EXPECT_EQ(emit("e", Address::to(t(K::Any))), (Seen{{"main", {0, 1, 4}}, {"side", {2, 5}}}));
  // The target's label decides, not the owner: id 5 is delivered to "side" because it asks for
  // AnyLabel "main". Id 4 (App) and id 2 (Webview "side") do not match.
  EXPECT_EQ(emit("e", Address::to(t(K::AnyLabel, "main"))),
            (Seen{{"main", {0, 1}}, {"side", {5}}}));
  // Neither 2 nor 5 matches App, and "side" then gets no call at all rather than one with an empty
  // list.
  EXPECT_EQ(emit("e", Address::to(t(K::App))), (Seen{{"main", {0, 4}}}));
  EXPECT_EQ(emit("e", Address::window("main")), (Seen{{"main", {0, 1}}}));
  // Id 0 in "main" hears this because it is Any; id 2 is the web view "side" itself. Id 5 is an
  // AnyLabel subscription, which this form of address does not reach.
  EXPECT_EQ(emit("e", Address::webview("side")), (Seen{{"main", {0}}, {"side", {2}}}));
  // A name nobody listens to, or that only differs in case, evaluates nothing.
  EXPECT_EQ(emit("nobody", Address::everyone()), Seen{});
  EXPECT_EQ(emit("E", Address::everyone()), Seen{});
}

TEST_F(Registry, UnlistenRemovesEverywhereAndTwiceIsHarmless) {
  registry.remove_page("e", 1);
  registry.remove_page("e", 1);
  // An id is removed only under the event it was registered for, so a wrong pair must leave id 2
  // in place. The emit below still lists it.
  registry.remove_page("other", 2);  // id 2 is of "e": nothing happens
  registry.remove_page("e", 99);
  EXPECT_EQ(emit("e", Address::everyone()), (Seen{{"main", {0, 4}}, {"side", {2, 5}}}));
  // With 2 and 5 gone "side" has nothing left for "e": it drops out of the deliveries, and asking
  // for its ids gives an empty list, not an error.
  registry.remove_page("e", 2);
  registry.remove_page("e", 5);
  EXPECT_EQ(emit("e", Address::everyone()), (Seen{{"main", {0, 4}}}));
  EXPECT_EQ(registry.page_ids("side", "e"), std::vector<std::uint32_t>{});
}

TEST_F(Registry, DroppingAWebViewForgetsOnlyIts) {
  // Ownership decides what goes: 0, 1, 3 and 4 were registered by "main". Id 5 only names "main"
  // in its target, belongs to "side", and stays.
  registry.drop_webview("main");
  EXPECT_EQ(emit("e", Address::everyone()), (Seen{{"side", {2, 5}}}));
  EXPECT_EQ(emit("other", Address::everyone()), Seen{});
}

TEST_F(Registry, AFailedDeliveryStopsTheEmitBeforeNativeSubscribers) {
  int called = 0;
  // This subscriber matches the emit below, so only the failed delivery can keep `called` at 0. It
  // also shows the order: pages are served first, native handlers after them.
  registry.listen_native("e", t(TargetKind::Any),
                         [&](std::uint32_t, const std::string&) { ++called; });
  Deliveries d;
  d.fail_at = "main";
  auto result = registry.emit("e", Address::everyone(), "1", d.sink());
  ASSERT_FALSE(result);
  EXPECT_EQ(result.error().message, "the event loop has been closed");
  EXPECT_EQ(d.seen, Seen{});  // "side" comes after "main"
  EXPECT_EQ(called, 0);
}

// The first argument is the label the subscription's target names, not the web view that holds it;
// the predicate is asked about the holder. Only Window and WebviewWindow targets count, so Any,
// App, Webview and AnyLabel subscriptions leave the answer false.
TEST_F(Registry, ThePageListenerQueryCountsWindowSubscriptionsOfLiveWebViews) {
  using K = TargetKind;
  auto live = [](const std::string&) { return true; };
  EXPECT_TRUE(registry.page_listens("main", "e", live));       // Window main (id 1)
  EXPECT_FALSE(registry.page_listens("side", "e", live));      // Webview and AnyLabel only
  EXPECT_FALSE(registry.page_listens("main", "other", live));  // Any does not count
  EXPECT_FALSE(
      registry.page_listens("main", "e", [](const std::string& label) { return label != "main"; }));
  // Holder and target differ here: "side" listens for the closing of "main". The answer for "main"
  // is therefore true while "side" is alive, and false once the predicate denies "side".
  subscribe("side", "close", t(K::WebviewWindow, "main"));
  EXPECT_TRUE(registry.page_listens("main", "close", live));
  EXPECT_FALSE(registry.page_listens("main", "close",
                                     [](const std::string& label) { return label != "side"; }));
  // What is left of "e" for "main" is Any (0), App (4) and AnyLabel (5), none of which counts.
  registry.remove_page("e", 1);
  EXPECT_FALSE(registry.page_listens("main", "e", live));
}

TEST(EventIds, OneCounterThatWrapsAndNeverRepeatsAcrossThreads) {
  EventRegistry registry;
  EXPECT_EQ(registry.next_id(), 0u);
  EXPECT_EQ(registry.next_id(), 1u);
  // listen_native draws its id itself, from the same counter as the pages, so a native and a page
  // subscription do not share an id before the counter wraps. The empty handler is fine here
  // because nothing is emitted.
  EXPECT_EQ(registry.listen_native("n", EventTarget::any(), {}), 2u);  // shared with natives
  EXPECT_EQ(registry.next_id(), 3u);

  // Starting two below the end shows the wrap without four billion draws: 4294967294, 4294967295,
  // then 0.
  EventRegistry high(0xFFFFFFFEu);
  EXPECT_EQ(high.next_id(), 0xFFFFFFFEu);
  EXPECT_EQ(high.next_id(), 0xFFFFFFFFu);
  EXPECT_EQ(high.next_id(), 0u);

  // One list per thread, so the counter is the only thing the threads share; a common list would
  // need a lock of its own.
  std::vector<std::vector<std::uint32_t>> drawn(4);
  {
    // std::jthread joins in its destructor, so the end of this block waits for all four threads.
    // The lists must not be read before that.
    std::vector<std::jthread> threads;
    for (auto& ids : drawn) {
      threads.emplace_back([&] {
        for (int i = 0; i < 5000; ++i) ids.push_back(registry.next_id());
      });
    }
  }
  std::set<std::uint32_t> all;
  for (const auto& ids : drawn) all.insert(ids.begin(), ids.end());
  // Four threads of 5000 draws give 20000 different ids. 0 to 3 were drawn above, so they run
  // without a gap from 4 to 4 + 20000 - 1 = 20003; a lost update would show as a smaller set.
  EXPECT_EQ(all.size(), 20000u);
  EXPECT_EQ(*all.begin(), 4u);
  EXPECT_EQ(*all.rbegin(), 20003u);
}

// Handlers may call back into the registry. Such work is queued and run in order after the current
// emit, so the list of subscribers does not change while it is being walked and a nested emit does
// not overtake the handlers still to come.
TEST(NativeSubscribers, WorkFromInsideAHandlerWaitsForTheRunningEmit) {
  EventRegistry registry;
  std::vector<std::string> log;
  auto none = [](const std::string&, const std::vector<std::uint32_t>&) -> Result<void> {
    return {};
  };
  std::uint32_t late = 0;
  registry.listen_native("a", EventTarget::any(), [&](std::uint32_t id, const std::string& p) {
    log.push_back("a1:" + std::to_string(id) + ":" + p);
    // Only the first payload starts more work. Without this the emit of "3" would queue "b" again,
    // which queues "a" again, and the test would never end.
    if (p != "1") return;
    // All three happen only once this emit of "a" is over, in this order.
    EXPECT_TRUE(registry.emit("b", Address::everyone(), "2", none));
    // The id comes back at once although the subscription itself waits; `late` is 3 because the
    // three handlers registered outside took 0, 1 and 2.
    late = registry.listen_native(
        "a", EventTarget::any(),
        [&](std::uint32_t, const std::string& p) { log.push_back("late:" + p); });
    registry.add_page("main", "a", EventTarget::any(), 50);
  });
  registry.listen_native("a", t(TargetKind::App),
                         [&](std::uint32_t, const std::string& p) { log.push_back("a2:" + p); });
  registry.listen_native("b", EventTarget::any(), [&](std::uint32_t, const std::string& p) {
    log.push_back("b:" + p);
    // Queued behind the two registrations from the first handler, so the late subscriber is
    // already in place when this one runs. The window address passes over "a2", whose target is
    // App.
    EXPECT_TRUE(registry.emit("a", Address::window("w"), "3", none));  // queued again
  });

  EXPECT_TRUE(registry.emit("a", Address::everyone(), "1", none));
  EXPECT_EQ(late, 3u);
  // The nested emit of "a" reached only Any subscribers: the first and the late one.
  EXPECT_EQ(log, (std::vector<std::string>{"a1:0:1", "a2:1", "b:2", "a1:0:3", "late:3"}));
  // The page subscription asked for inside the handler was added after all, under the id the
  // caller gave.
  EXPECT_EQ(registry.page_ids("main", "a"), std::vector<std::uint32_t>{50});

  // Native subscriptions are removed by event and id, like those of pages. The page subscription
  // 50 is still there for the last emit, but its delivery goes to `none`, which logs nothing.
  registry.unlisten_native("a", 0);
  registry.unlisten_native("a", 1);
  registry.unlisten_native("a", late);
  log.clear();
  EXPECT_TRUE(registry.emit("a", Address::everyone(), "4", none));
  EXPECT_EQ(log, std::vector<std::string>{});
}

// --- Command arguments ---

TEST(EventArgs, ListenReadsEventTargetAndHandler) {
  // 4294967295 is the largest handler id a u32 holds; one more is refused in the table below.
  auto args = listen_args(invoke_with("listen", Json{{"event", "my-app:update/v2_x"},
                                                     {"target", {{"kind", "Any"}}},
                                                     {"handler", 4294967295u}}));
  ASSERT_TRUE(args) << args.error().message;
  EXPECT_EQ(args->event, "my-app:update/v2_x");
  EXPECT_EQ(args->target, EventTarget::any());
  EXPECT_EQ(args->handler, 4294967295u);

  const std::string rule =
      "Event name must include only alphanumeric characters, `-`, `/`, `:` and `_`.";
  struct Case {
    Json body;
    std::string error;
  };
  Json any = {{"kind", "Any"}};
  // Each row has a single fault. An absent key gives "missing required key", while a key that is
  // present but unusable gives "invalid args" with the key's name and the reason. Handlers are not
  // converted: -1, 4294967296, 1.5 and the string "1" all fail.
  const std::vector<Case> cases = {
      {{{"target", any}, {"handler", 1}}, "command listen missing required key event"},
      {{{"event", "a b"}, {"target", any}, {"handler", 1}},
       "invalid args `event` for command `listen`: " + rule},
      {{{"event", "a.b"}, {"target", any}, {"handler", 1}},
       "invalid args `event` for command `listen`: " + rule},
      {{{"event", 5}, {"target", any}, {"handler", 1}},
       "invalid args `event` for command `listen`: invalid type: integer `5`, expected a string"},
      {{{"event", "e"}, {"handler", 1}}, "command listen missing required key target"},
      {{{"event", "e"}, {"target", {{"kind", "Window"}}}, {"handler", 1}},
       "invalid args `target` for command `listen`: missing field `label`"},
      {{{"event", "e"}, {"target", any}}, "command listen missing required key handler"},
      {{{"event", "e"}, {"target", any}, {"handler", -1}},
       "invalid args `handler` for command `listen`: invalid value: integer `-1`, expected u32"},
      {{{"event", "e"}, {"target", any}, {"handler", 4294967296u}},
       "invalid args `handler` for command `listen`: invalid value: integer `4294967296`, "
       "expected u32"},
      {{{"event", "e"}, {"target", any}, {"handler", 1.5}},
       "invalid args `handler` for command `listen`: invalid type: floating point `1.5`, "
       "expected u32"},
      {{{"event", "e"}, {"target", any}, {"handler", "1"}},
       "invalid args `handler` for command `listen`: invalid type: string \"1\", expected u32"},
  };
  for (const auto& c : cases) {
    auto failed = listen_args(invoke_with("listen", c.body));
    ASSERT_FALSE(failed) << c.body;
    EXPECT_EQ(failed.error().message, c.error);
  }
  // A body of bytes has no keys, so the first one that listen reads, `event`, is the one named in
  // the error.
  auto bytes = listen_args(invoke_with("listen", bridge::Bytes{1, 2}));
  ASSERT_FALSE(bytes);
  EXPECT_EQ(bytes.error().message,
            "command listen expected a value for key event but the IPC call used a bytes payload");
}

TEST(EventArgs, UnlistenEmitAndEmitTo) {
  // The key is spelled eventId in the page's JSON, though the field is event_id. An empty event
  // name passes here as it does in valid_event_name.
  auto unlisten = unlisten_args(invoke_with("unlisten", Json{{"event", ""}, {"eventId", 7}}));
  ASSERT_TRUE(unlisten) << unlisten.error().message;
  EXPECT_EQ(unlisten->event, "");
  EXPECT_EQ(unlisten->event_id, 7u);
  auto missing = unlisten_args(invoke_with("unlisten", Json{{"event", "e"}}));
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error().message, "command unlisten missing required key eventId");

  // No payload, or null, carries null; any other JSON is kept.
  for (const Json& body : {Json{{"event", "e"}}, Json{{"event", "e"}, {"payload", nullptr}}}) {
    // The last argument says whether a target is read from the body. With false none is needed,
    // and the target becomes Any.
    auto emit = emit_args(invoke_with("emit", body), false);
    ASSERT_TRUE(emit);
    EXPECT_TRUE(emit->payload.is_null());
    EXPECT_EQ(emit->target, EventTarget::any());
  }
  auto emit = emit_args(invoke_with("emit", Json{{"event", "e"}, {"payload", {1, "x"}}}), false);
  ASSERT_TRUE(emit);
  EXPECT_EQ(emit->payload, Json({1, "x"}));

  // emit_to reads its target first.
  auto to = emit_args(invoke_with("emit_to", Json{{"event", "bad name"}}), true);
  ASSERT_FALSE(to);
  EXPECT_EQ(to.error().message, "command emit_to missing required key target");
  to = emit_args(
      invoke_with("emit_to", Json{{"event", "e"}, {"target", {{"kind", "App"}, {"label", "x"}}}}),
      true);
  ASSERT_TRUE(to);
  // The label "x" sent along with App has been dropped.
  EXPECT_EQ(to->target, t(TargetKind::App));
}

// --- Channels: queue and thresholds ---

// Data ids counted from `first`, in place of the random ones, so that a test knows them.
DataIdSource counting(std::uint32_t first = 0) {
  // The count lives behind a shared pointer, so copies of the source go on with one sequence
  // instead of each repeating it from `first`. It also lets the lambda advance the count without
  // being mutable.
  return [next = std::make_shared<std::uint32_t>(first)] { return (*next)++; };
}

// A body is found by web view and id together. The source runs on across web views, so "main"
// holds 0, 1 and 3 and "side" holds 2, and asking for 2 as "main" finds nothing. That failed try
// does not use the body up: "side" still gets it.
TEST(ChannelQueue, IdsArePerWebViewAndEachBodyIsTakenOnce) {
  ChannelQueue queue{counting()};
  EXPECT_EQ(queue.store("main", bridge::JsonAnswer{"[1]"}), 0u);
  EXPECT_EQ(queue.store("main", bridge::RawAnswer{{7}}), 1u);
  EXPECT_EQ(queue.store("side", bridge::JsonAnswer{"[2]"}), 2u);
  EXPECT_EQ(queue.store("main", bridge::JsonAnswer{"[3]"}), 3u);

  auto raw = queue.take("main", 1);
  ASSERT_TRUE(raw);
  EXPECT_EQ(std::get<bridge::RawAnswer>(*raw).bytes, bridge::Bytes{7});
  EXPECT_FALSE(queue.take("main", 1));
  EXPECT_FALSE(queue.take("main", 2));  // another web view's body
  EXPECT_EQ(std::get<bridge::JsonAnswer>(*queue.take("side", 2)).text, "[2]");

  // Bodies 0 and 3 were never fetched; dropping the web view discards them, so they do not wait
  // for a page that is gone.
  queue.drop("main");
  EXPECT_FALSE(queue.take("main", 0));
  EXPECT_FALSE(queue.take("main", 3));
}

TEST(ChannelQueue, IdsAreRandomAndSkipThoseStillWaiting) {
  std::map<std::uint32_t, ChannelBody> waiting = {
      {0, bridge::JsonAnswer{"0"}}, {1, bridge::JsonAnswer{"1"}}, {3, bridge::JsonAnswer{"3"}}};
  DataIdSource ids = counting(0);
  // The source offers 0 and 1, which are waiting, so 2 is taken. The next call is offered 3, also
  // waiting, and returns 4.
  EXPECT_EQ(take_data_id(ids, waiting), 2u);
  EXPECT_EQ(take_data_id(ids, waiting), 4u);

  // What one document can see of its own ids tells it nothing of the next: of a thousand
  // drawn, none follows the one before it, and none repeats while it waits.
  ChannelQueue queue;
  std::set<std::uint32_t> seen;
  std::uint32_t previous = queue.store("main", bridge::JsonAnswer{"[]"});
  seen.insert(previous);
  int successors = 0;
  for (int i = 0; i < 1000; ++i) {
    std::uint32_t id = queue.store("main", bridge::JsonAnswer{"[]"});
    // The comparison adds 0 or 1. If ids are spread evenly over 32 bits, a thousand draws hit a
    // successor by chance about once in four million runs.
    successors += id == previous + 1;
    // Nothing is taken from the queue in this test, so all earlier ids are still waiting and a
    // repeat would mean that one body replaced another.
    EXPECT_TRUE(seen.insert(id).second) << id;
    previous = id;
  }
  EXPECT_EQ(successors, 0);
}

// JSON text of exactly `size` bytes: {"a":"xxx…"}.
std::string json_of_size(std::size_t size) {
  // The fixed part is 8 bytes, six before the x's and two after, so a size of 8191 gets 8183 of
  // them. `size` must be at least 8, or the unsigned subtraction wraps to a huge length.
  return R"({"a":")" + std::string(size - 8, 'x') + "\"}";
}

TEST(ChannelSend, SmallBodiesAreEvaluatedAndLargeOnesParked) {
  struct Case {
    ChannelBody body;
    bool direct;
  };
  // The limits sit between neighbouring rows: JSON text goes direct up to 8191 bytes and is parked
  // from 8192, raw bytes go direct up to 1023 and are parked from 1024. Raw bytes get the lower
  // limit; as an array in the script each takes up to four characters.
  const std::vector<Case> cases = {
      {bridge::JsonAnswer{json_of_size(8191)}, true},
      {bridge::JsonAnswer{json_of_size(8192)}, false},
      {bridge::JsonAnswer{"\"" + std::string(9000, 's') + "\""}, false},
      {bridge::RawAnswer{bridge::Bytes(1023, 1)}, true},
      {bridge::RawAnswer{bridge::Bytes(1024, 1)}, false},
      {bridge::RawAnswer{{}}, true},
  };
  for (const auto& c : cases) {
    // A new queue and count for every row, so a parked body must have id 0 and take("main", 0)
    // tells whether it was parked.
    ChannelQueue queue{counting()};
    auto script = channel_script(queue, "main", 7, c.body);
    ASSERT_TRUE(script);
    bool parked = queue.take("main", 0).has_value();
    EXPECT_EQ(parked, !c.direct) << script->substr(0, 80);
    EXPECT_EQ(script->starts_with("window.__KITE_INTERNALS__.runCallback(7, "), c.direct);
  }

  ChannelQueue queue{counting()};
  EXPECT_EQ(*channel_script(queue, "main", 7, bridge::JsonAnswer{json_of_size(9000)}),
            "window.__KITE_INTERNALS__.invoke('plugin:__KITE_CHANNEL__|fetch', null, { headers: "
            "{ 'Kite-Channel-Id': '0' } }).then((response) => "
            "window.__KITE_INTERNALS__.runCallback(7, response)).catch(console.error)");
  EXPECT_EQ(*channel_script(queue, "main", 7, bridge::RawAnswer{{1, 255}}),
            "window.__KITE_INTERNALS__.runCallback(7, new Uint8Array([1,255]).buffer)");
  // With an index the value is wrapped as { message, index }; without one, as above, the callback
  // gets the bare value.
  EXPECT_EQ(*channel_script(queue, "main", 7, bridge::JsonAnswer{"{\"a\":1}"}, 2),
            "window.__KITE_INTERNALS__.runCallback(7, { message: {\"a\":1}, index: 2 })");
  EXPECT_EQ(channel_end_script(7, 3),
            "window.__KITE_INTERNALS__.runCallback(7, { end: true, index: 3 })");

  // Text that is not JSON is refused before anything is parked.
  auto bad = channel_script(queue, "main", 7, bridge::JsonAnswer{"{" + std::string(9000, 'x')});
  ASSERT_FALSE(bad);
  EXPECT_FALSE(queue.take("main", 1));
}

// A page with just the two internals the channel scripts call: runCallback records what it
// gets, invoke records the call and answers with whatever `answer` says.
constexpr std::string_view kChannelPage = R"js(
var window = globalThis;
var received = [];
var invoked = [];
var errors = [];
console.error = (e) => errors.push(String(e));
var answer = () => Promise.resolve(null);
window.__KITE_INTERNALS__ = {
  runCallback(id, value) { received.push({ id, value }); },
  invoke(cmd, payload, options) { invoked.push({ cmd, payload, options }); return answer(); },
};
function show(value) {
  if (value instanceof ArrayBuffer) return { bytes: Array.from(new Uint8Array(value)) };
  if (value && value.message instanceof ArrayBuffer) return Object.assign({}, value, show(value.message));
  return value;
}
)js";

// Each test runs in a JavaScript context of its own, with the page script evaluated first, so
// `received`, `invoked` and `errors` start empty.
class ChannelPage : public ::testing::Test {
 protected:
  ChannelPage() { eval(kChannelPage); }

  std::string eval(std::string_view code) { return js_.eval(code); }
  // Values pass through show() because JSON.stringify writes an ArrayBuffer as {}. For a wrapped
  // one the bytes are added beside it: {"message":{},"index":1,"bytes":[9]}.
  std::string received() {
    return eval("JSON.stringify(received.map((r) => [r.id, show(r.value)]))");
  }

 private:
  testing::JsContext js_;
};

// In a JavaScript object literal "__proto__": {...} sets the prototype, whereas JSON.parse makes
// an ordinary member. Pasting the JSON text into the script as it is would lose that member, so
// these values check that it arrives intact. The apostrophe in "it's" does the same for quoting.
TEST_F(ChannelPage, DirectValuesArriveAsThemselves) {
  ChannelQueue queue;
  eval(
      *channel_script(queue, "main", 5, bridge::JsonAnswer{R"({"__proto__":{"x":1},"s":"it's"})"}));
  eval(*channel_script(queue, "main", 5, bridge::RawAnswer{{0, 128, 255}}));
  eval(*channel_script(queue, "main", 6, bridge::JsonAnswer{"[1,2]"}, 0));
  eval(*channel_script(queue, "main", 6, bridge::RawAnswer{{9}}, 1));
  eval(channel_end_script(6, 2));
  EXPECT_EQ(received(),
            R"([[5,{"__proto__":{"x":1},"s":"it's"}],[5,{"bytes":[0,128,255]}],)"
            R"([6,{"message":[1,2],"index":0}],[6,{"message":{},"index":1,"bytes":[9]}],)"
            R"([6,{"end":true,"index":2}]])");
  // The member named __proto__ is an own member, not the object's prototype.
  EXPECT_EQ(eval("String(Object.getPrototypeOf(received[0].value) === Object.prototype)"), "true");

  // The same for our own serialiser's text, which is not parsed again on the way.
  ChannelQueue ours;
  auto value = Json::parse(R"({"a":[{"__proto__":{"x":1}}],"b":"__proto__"})");
  eval(*channel_script(ours, "main", 8, bridge::JsonAnswer::of(value)));
  // Index 5 is this message: two for callback 5 and three for callback 6 came before it.
  EXPECT_EQ(Json::parse(eval("JSON.stringify(received[5].value)")), value);
  EXPECT_EQ(eval("String(Object.getPrototypeOf(received[5].value.a[0]) === Object.prototype)"),
            "true");
}

// The page's invoke only records the call and answers { big: true }, so nothing really fetches.
// The bodies therefore stay parked, and the test takes them out itself to see that they match the
// ids in the headers.
TEST_F(ChannelPage, ParkedBodiesAreFetchedOnceByTheirId) {
  ChannelQueue queue{counting()};
  std::string big = json_of_size(9000);
  queue.store("main", bridge::JsonAnswer{"[0]"});  // id 0 is taken
  eval("answer = () => Promise.resolve({ big: true })");
  eval(*channel_script(queue, "main", 5, bridge::JsonAnswer{big}));
  eval(*channel_script(queue, "main", 6, bridge::RawAnswer{bridge::Bytes(2000, 3)}, 4));
  EXPECT_EQ(eval("JSON.stringify(invoked)"),
            R"([{"cmd":"plugin:__KITE_CHANNEL__|fetch","payload":null,)"
            R"("options":{"headers":{"Kite-Channel-Id":"1"}}},)"
            R"({"cmd":"plugin:__KITE_CHANNEL__|fetch","payload":null,)"
            R"("options":{"headers":{"Kite-Channel-Id":"2"}}}])");
  // The callbacks run in promise jobs, which are done by the time the next eval looks. The second
  // send had index 4, so the fetched answer is wrapped just as a direct value would be.
  EXPECT_EQ(received(), R"([[5,{"big":true}],[6,{"message":{"big":true},"index":4}]])");
  EXPECT_EQ(std::get<bridge::JsonAnswer>(*queue.take("main", 1)).text, big);
  EXPECT_EQ(std::get<bridge::RawAnswer>(*queue.take("main", 2)).bytes.size(), 2000u);

  // A refused fetch goes to console.error and runs no callback.
  eval("answer = () => Promise.reject('data not found')");
  eval(*channel_script(queue, "main", 7, bridge::JsonAnswer{big}));
  EXPECT_EQ(eval("JSON.stringify(errors)"), R"(["data not found"])");
  EXPECT_EQ(eval("String(received.length)"), "2");
}

// --- Channel arguments, page channels, fetch ---

TEST(ChannelArgument, ReadsTheChannelFormOnly) {
  // A leading plus sign is accepted, and the full u32 range. The rows below refuse a missing,
  // negative or too large number, a space before it, another case of the prefix, and a bare
  // number.
  EXPECT_EQ(parse_channel_value("__CHANNEL__:+12"), 12u);
  EXPECT_EQ(parse_channel_value("__CHANNEL__:4294967295"), 4294967295u);
  for (std::string value : {"__CHANNEL__:x", "12", "__CHANNEL__:", "__CHANNEL__:-1",
                            "__CHANNEL__:4294967296", "__channel__:1", "__CHANNEL__: 1"}) {
    auto id = parse_channel_value(value);
    ASSERT_FALSE(id) << value;
    EXPECT_EQ(id.error().message, "invalid channel value `" + value +
                                      "`, expected a string in the `__CHANNEL__:ID` format");
  }

  ChannelService service;
  auto channel =
      service.channel_argument(invoke_with("new", Json{{"handler", "__CHANNEL__:+12"}}), "handler");
  // The callback id comes from the argument, the label from the web view that made the call, so a
  // channel answers the page that passed it.
  ASSERT_TRUE(channel);
  EXPECT_EQ(channel->callback(), 12u);
  EXPECT_EQ(channel->webview_label(), "main");
  struct Case {
    Json body;
    std::string error;
  };
  // A string in the wrong form and a value that is not a string get different messages. The second
  // one gives the bare value, 12, without the word "integer" that the event arguments use.
  const std::vector<Case> cases = {
      {{{"handler", "12"}},
       "invalid args `handler` for command `new`: invalid channel value `12`, expected a string "
       "in the `__CHANNEL__:ID` format"},
      {{{"handler", 12}},
       "invalid args `handler` for command `new`: invalid type: 12, expected a string"},
      {Json::object(), "command new missing required key handler"},
  };
  for (const auto& c : cases) {
    auto failed = service.channel_argument(invoke_with("new", c.body), "handler");
    ASSERT_FALSE(failed);
    EXPECT_EQ(failed.error().message, c.error);
  }
}

// Copies of a channel share one index count: the original sends 0, the copy 1, the original 2.
// Both go out of scope at the closing brace, yet only the last one to go sends the end, with index
// 3, so the page can tell how many messages to expect.
TEST(PageChannel, IndexesCountEveryMessageAndTheLastCopySendsTheEnd) {
  auto hub = std::make_shared<ChannelHub>();
  std::vector<std::pair<std::string, std::string>> evaluated;
  hub->evaluate = [&](const std::string& label, std::string script) {
    evaluated.emplace_back(label, std::move(script));
  };
  {
    PageChannel channel(hub, "main", 9);
    channel.send(Json{{"n", 0}});
    PageChannel copy = channel;
    // As JSON this is 9002 bytes with its quotes, over the limit of 8192, so it is parked and the
    // page gets a fetch script instead.
    copy.send(Json(std::string(9000, 'x')));  // through the queue
    channel.send_bytes({1, 2});
  }
  // Three messages and a single end, although two channel objects were destroyed.
  ASSERT_EQ(evaluated.size(), 4u);
  for (const auto& [label, _] : evaluated) EXPECT_EQ(label, "main");
  EXPECT_EQ(evaluated[0].second,
            "window.__KITE_INTERNALS__.runCallback(9, { message: {\"n\":0}, index: 0 })");
  EXPECT_NE(evaluated[1].second.find("runCallback(9, { message: response, index: 1 })"),
            std::string::npos);
  // The id the body was parked under, in the script that fetches it.
  const std::string& fetch = evaluated[1].second;
  // The hub's queue draws its own ids instead of counted ones, so the test has to read the id out
  // of the script.
  const std::string id_key = "'Kite-Channel-Id': '";
  ASSERT_NE(fetch.find(id_key), std::string::npos) << fetch;
  const std::size_t id_at = fetch.find(id_key) + id_key.size();
  const std::size_t id_end = fetch.find('\'', id_at);
  ASSERT_NE(id_end, std::string::npos) << fetch;
  const std::string parked = fetch.substr(id_at, id_end - id_at);
  ASSERT_FALSE(parked.empty());
  // Digits only, so that std::stoul at the end of the test cannot throw.
  ASSERT_EQ(parked.find_first_not_of("0123456789"), std::string::npos) << fetch;
  EXPECT_EQ(evaluated[2].second,
            "window.__KITE_INTERNALS__.runCallback(9, { message: new Uint8Array([1,2]).buffer, "
            "index: 2 })");
  EXPECT_EQ(evaluated[3].second,
            "window.__KITE_INTERNALS__.runCallback(9, { end: true, index: 3 })");
  // No page ran the script, so the body is still waiting under the id it names.
  EXPECT_TRUE(hub->queue.take("main", std::stoul(parked)));
}

TEST(ChannelService, AnAnswerItRefusesStaysWithTheTransport) {
  // The transport then reports it to the page's error callback, so it must still be there.
  ChannelService service;
  shell::WebView view;
  view.label = "main";
  // 9001 bytes that are not JSON: long enough to be parked if the check for valid text did not
  // come first.
  const std::string invalid = "{" + std::string(9000, 'x');
  bridge::CommandResponse answer = bridge::JsonAnswer{invalid};
  // send may move the body out of `answer` only once it is sure to deliver it. On false the caller
  // still owns the full answer, which the next line checks by comparing the text.
  EXPECT_FALSE(service.send(view, 7, answer));
  EXPECT_EQ(std::get<bridge::JsonAnswer>(answer).text, invalid);
  // A failure is refused as well, and is left as it was; send passes on results, not errors.
  bridge::CommandResponse failure = bridge::FailureAnswer{"no"};
  EXPECT_FALSE(service.send(view, 7, failure));
  EXPECT_EQ(std::get<bridge::FailureAnswer>(failure).value, "no");
}

TEST(ChannelFetch, HandsOutEachParkedBodyOnceAsItWasStored) {
  ChannelService service;
  // Kept as text because that is how the ids come back, in a request header.
  const std::string first =
      std::to_string(service.hub().queue.store("main", bridge::JsonAnswer{"[1,2]"}));
  const std::string second =
      std::to_string(service.hub().queue.store("main", bridge::RawAnswer{{5, 6}}));

  // Plays the part of the page: sends one fetch and returns what the resolver was given. No value
  // for `header` means that the header is absent, which is not the same as an empty one.
  auto fetch = [&](std::optional<std::string> header, std::string webview = "main") {
    bridge::Invoke invoke = invoke_with("fetch", Json(nullptr));
    invoke.full_command = "plugin:__KITE_CHANNEL__|fetch";
    invoke.webview_label = std::move(webview);
    // The name is stored in lower case here, while the script that the page runs writes it as
    // Kite-Channel-Id.
    if (header) invoke.headers.emplace("kite-channel-id", *header);
    std::optional<bridge::CommandResponse> answer;
    invoke.resolver = bridge::Resolver([&](bridge::CommandResponse r) { answer = std::move(r); });
    EXPECT_TRUE(service.handle_command(invoke));
    // Dereferenced at once, so handle_command must have called the resolver before it returned;
    // the resolver also refers to a local of this lambda and must not run later.
    return *answer;
  };
  auto failure = [](const bridge::CommandResponse& r) {
    auto* f = std::get_if<bridge::FailureAnswer>(&r);
    return f ? f->value.get<std::string>() : std::string("(not a failure)");
  };

  // Another web view is told the same as for an id that does not exist, and its try leaves the
  // body in place for "main" on the next line.
  EXPECT_EQ(failure(fetch(first, "side")), "data not found");
  auto json = fetch(first);
  ASSERT_TRUE(std::holds_alternative<bridge::JsonAnswer>(json));
  EXPECT_EQ(std::get<bridge::JsonAnswer>(json).text, "[1,2]");
  // The first fetch took the body out of the queue, so a second one with the same id finds
  // nothing.
  EXPECT_EQ(failure(fetch(first)), "data not found");
  // The id in the header may carry a plus sign, as the number in a channel argument may.
  auto raw = fetch("+" + second);
  ASSERT_TRUE(std::holds_alternative<bridge::RawAnswer>(raw));
  EXPECT_EQ(std::get<bridge::RawAnswer>(raw).bytes, (bridge::Bytes{5, 6}));
  // No header, one that is not a number, a negative one and an empty one all give this one
  // message; "data not found" is kept for ids that can be read.
  for (auto header : {std::optional<std::string>(), std::optional<std::string>("x"),
                      std::optional<std::string>("-1"), std::optional<std::string>("")}) {
    EXPECT_EQ(failure(fetch(header)), "missing channel id header");
  }

  bridge::Invoke other = invoke_with("other", Json(nullptr));
  // False tells the caller that the command is not one the service handles.
  EXPECT_FALSE(service.handle_command(other));
}

}  // namespace
}  // namespace quizora::bridge
