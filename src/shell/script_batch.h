#pragma once

// The queued scripts of one web view (`queue_script`), run in one evaluation: every evaluation
// is a round trip to the engine and a program of its own to compile there, and a burst of events
// and answers makes many small ones.

#include <string>
#include <string_view>
#include <variant>
#include <vector>

namespace quizora::shell {

// A script that is one call of a page function. A batch hands its calls to one runner function
// as values, which costs the engine far less to compile than a try statement for each.
// `function`: an expression for the function, which must never throw; when its value is null or
// undefined nothing is called. `arguments`: the text of the argument list, of literals and
// expressions without side effects only, as a batch evaluates the arguments of consecutive calls
// before the first of them runs. The function must not rely on its `this`.
struct ScriptCall {
  std::string function;
  std::string arguments;
};

// A whole program, or a call.
using QueuedScript = std::variant<std::string, ScriptCall>;

// The program of `call` alone: "{function}?.({arguments})".
std::string call_script(const ScriptCall& call);

// The text one evaluation runs for `scripts` (at least one), in their order. A single script is
// its program as it is. Of several, each run of calls goes to the runner (`call_runner_script`)
// in one call of it: it calls each in turn, and one that throws goes to `reportError`. Every
// other script but the last is put in a block of its own behind a line break, so that a line
// comment ending one cannot reach the next, and in a try statement whose catch hands the
// exception to `reportError`. Either way a script that throws does not keep the following ones
// from running, and its exception is reported as uncaught (the window's "error" event and the
// console) at once, before the next script runs, as if the script had been evaluated on its own.
// A last script that is a program follows on a line of its own, as it is: its exception ends the
// evaluation, as it would alone. Every script must be a whole, valid program or call, as the
// callers' script builders make them; text from anywhere else must never be batched.
std::string batch_script(std::vector<QueuedScript> scripts);

// The page script, for the main world of every top-level document, that defines the runner of
// batched calls.
std::string_view call_runner_script();

}  // namespace quizora::shell
