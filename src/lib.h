#pragma once

// The application proper, built as the module libquizora-app.so that the executable loads
// (main.cpp). Its one exported symbol is this entry point.

extern "C" {
// The whole program: prepares the environment, builds the settings and the shell, runs the main
// loop and ends the process with the loop's exit code. Never returns.
[[noreturn]] void quizora_run(int argc, char** argv);
}
