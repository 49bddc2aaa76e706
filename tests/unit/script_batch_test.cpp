// The bridge's scripts for one web view batched into one evaluation, run in a bare
// JavaScriptCore context against a stand-in page: order, a throwing script and its report, the
// framing of each script, and the calls run by the page's runner.

#include "shell/script_batch.h"

#include <gtest/gtest.h>
#include <jsc/jsc.h>

#include <string>
#include <vector>

#include "bridge/channels.h"
#include "bridge/scripts.h"
#include "js_context.h"

namespace quizora::bridge {
namespace {

// runCallback and the fan-out function record what reaches them; a listener of "boom" throws,
// as a page's own listener may. reportError records what it is handed.
const std::string kPage = R"js(
var window = globalThis;
var ran = [];
var reported = [];
var reportError = (e) => { reported.push(String(e)); };
window.__KITE_INTERNALS__ = {
  runCallback(id, value) { ran.push(['callback', id, value]); },
};
window[')js" + std::string(scripts::kListenersFunction) +
                          R"js('] = function (message, ids) {
  if (message.event === 'boom') throw new Error('listener failed');
  ran.push(['event', message.event, message.payload, ids]);
};
)js";

class Batch : public ::testing::Test {
 protected:
  Batch() {
    eval(kPage);
    eval(std::string(shell::call_runner_script()));
  }

  // Runs `code` as one evaluation; returns its value as a string, or "threw: ..." when an
  // exception left it.
  std::string eval(const std::string& code) {
    testing::JsContext::Outcome outcome = js_.run(code);
    return outcome.exception ? "threw: " + *outcome.exception : outcome.value;
  }
  // Whether `code` ran to its end as one evaluation.
  bool runs(const std::string& code) { return !eval(code).starts_with("threw: "); }
  std::string ran() { return eval("JSON.stringify(ran)"); }
  std::string reported() { return eval("JSON.stringify(reported)"); }

  static shell::ScriptCall emit(const std::string& event, const std::string& payload) {
    return *scripts::emit_call(event, payload, {3});
  }
  static shell::ScriptCall answer(std::uint32_t id, const std::string& value) {
    return *scripts::callback_call(id, value);
  }

 private:
  testing::JsContext js_;
};

TEST_F(Batch, AThrowingScriptIsReportedAndTheRestRunInOrder) {
  // Calls and programs mixed, a call throwing in a run of calls and a program throwing between
  // two runs.
  ChannelQueue queue;
  std::vector<shell::QueuedScript> batch = {
      emit("tick", "1"),
      emit("boom", "2"),            // the listener throws
      answer(7, R"({"ok":true})"),  // the emit's answer
      "ran.push('program'); throw new Error('program failed')",
      emit("tick", "3"),
      *channel_script(queue, "main", 8, bridge::JsonAnswer{"[4]"}),
      answer(9, "null"),
  };
  EXPECT_TRUE(runs(shell::batch_script(batch)));
  EXPECT_EQ(ran(), R"([["event","tick",1,[3]],["callback",7,{"ok":true}],"program",)"
                   R"(["event","tick",3,[3]],["callback",8,[4]],["callback",9,null]])");
  EXPECT_EQ(reported(), R"(["Error: listener failed","Error: program failed"])");
}

TEST_F(Batch, CallsGoToTheRunnerWhichThePageCannotReplace) {
  // A page that replaces the runner or breaks reportError changes nothing of the calls; one
  // whose function is not there is skipped.
  eval("try { window.__quizoraRunCalls = () => ran.push('replaced'); } catch (_) {}");
  std::string text = shell::batch_script({
      answer(1, "1"),
      shell::ScriptCall{"window.notThere", "2"},
      "reportError = () => { throw 'broken'; }",
      emit("boom", "3"),
      answer(4, "4"),
  });
  EXPECT_TRUE(runs(text));
  EXPECT_EQ(ran(), R"([["callback",1,1],["callback",4,4]])");
  EXPECT_EQ(reported(), "[]");
}

TEST_F(Batch, TheLastScriptEndsTheEvaluationAsItWouldAlone) {
  EXPECT_EQ(eval(shell::batch_script({"ran.push('a')", "ran.push('b'); throw new Error('last')"})),
            "threw: last");
  EXPECT_EQ(ran(), R"(["a","b"])");
  EXPECT_EQ(reported(), "[]");
}

TEST_F(Batch, OneScriptIsEvaluatedAsItIs) {
  std::string script = shell::call_script(answer(7, "[1]"));
  EXPECT_EQ(shell::batch_script({script}), script);
  EXPECT_EQ(shell::batch_script({answer(7, "[1]")}), script);
  EXPECT_TRUE(runs(script));
  EXPECT_EQ(ran(), R"([["callback",7,[1]]])");
}

TEST_F(Batch, EachScriptKeepsToItsOwnBlock) {
  // A line comment at the end of one script ends with its block; names one script declares
  // are its own; a page whose reportError throws loses the report, not the scripts after it.
  EXPECT_TRUE(runs(shell::batch_script({
      std::string("ran.push('a') // no line break after this"),
      "let x = 'b'; ran.push(x)",
      "let x = 'c'; ran.push(x); throw 'first'",
      "reportError = () => { throw 'broken'; }; throw 'second'",
      "ran.push('d')",
  })));
  EXPECT_EQ(ran(), R"(["a","b","c","d"])");
  EXPECT_EQ(reported(), R"(["first"])");
}

}  // namespace
}  // namespace quizora::bridge
