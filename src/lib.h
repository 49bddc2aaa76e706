#pragma once

namespace quizora {

// The whole program: prepares the environment, builds the settings and the shell, runs the main
// loop and ends the process with the loop's exit code. Never returns.
[[noreturn]] void run(int argc, char** argv);

}  // namespace quizora
