#include "lib.h"

int main(int argc, char** argv) { quizora::run(argc, argv); }
