#pragma once

// The queued scripts of one web view (`queue_script`), run in one evaluation: every evaluation
// is a round trip to the engine and a program of its own to compile there, and a burst of events
// and answers makes many small ones.

#include <string>
#include <vector>

namespace quizora::shell {

// The text one evaluation runs for `scripts` (at least one), in their order. A single script is
// the text itself. Of several, all but the last are each put in a block of their own behind a
// line break, so that a line comment ending one cannot reach the next, and in a try statement: a
// script that throws does not keep the following ones from running, and its exception goes to
// `reportError`, which reports it as uncaught (the window's "error" event and the console) at
// once, before the next script runs, as if the script had been evaluated on its own. The last
// follows on a line of its own, as it is: its exception ends the evaluation, as it would alone.
// Every script must be a whole, valid program, as the callers' script builders make them; text
// from anywhere else must never be batched.
std::string batch_script(std::vector<std::string> scripts);

}  // namespace quizora::shell
